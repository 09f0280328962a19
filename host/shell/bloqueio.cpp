/*
 * Decides whether a URI mentions any blocked name. It first searches the URI as written. Only when
 * the URI holds a "%" does it search again, after decoding the escapes of unreserved characters,
 * so a name spelled with such escapes is still found. Any other escape stays as written.
 */
#include "shell/bloqueio.h"

namespace shell {

namespace {

// Returns the value of one hex digit in either case, or -1 for any other character; -1 makes the
// caller keep the "%" as written.
int valor_hexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool contem_algum(std::string_view texto, std::span<const std::string_view> nomes) {
  for (auto nome : nomes) {
    if (texto.find(nome) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool eh_nao_reservado(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string decodificar_nao_reservados(std::string_view uri) {
  std::string saida;
  saida.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    // Both digits must exist. "%2E" gives 2*16+14 = 46, which is '.', so it is decoded; "%2F"
    // gives '/', which is reserved, so the three characters stay.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int alto = valor_hexadecimal(uri[i + 1]);
      const int baixo = valor_hexadecimal(uri[i + 2]);
      if (alto >= 0 && baixo >= 0) {
        const auto c = static_cast<unsigned char>(alto * 16 + baixo);
        if (eh_nao_reservado(c)) {
          saida.push_back(static_cast<char>(c));
          i += 2;
          continue;
        }
      }
    }
    saida.push_back(uri[i]);
  }
  return saida;
}

bool contem_nome_bloqueado(std::string_view uri, std::span<const std::string_view> nomes) {
  if (contem_algum(uri, nomes)) return true;
  if (uri.find('%') == std::string_view::npos) return false;
  return contem_algum(decodificar_nao_reservados(uri), nomes);
}

}  // namespace shell
