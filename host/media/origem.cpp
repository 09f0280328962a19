#include "media/origem.h"

#include <cstdint>
#include <optional>

namespace vandrel {

namespace {

bool letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digito(char c) { return c >= '0' && c <= '9'; }
char minuscula(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minusculas(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) r += minuscula(c);
  return r;
}

// Blanks and control characters around an address are not part of it.
std::string_view aparar(std::string_view s) {
  auto lixo = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && lixo(s.front())) s.remove_prefix(1);
  while (!s.empty() && lixo(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint32_t> porta_padrao(std::string_view esquema) {
  if (esquema == "http" || esquema == "ws") return 80;
  if (esquema == "https" || esquema == "wss") return 443;
  if (esquema == "ftp") return 21;
  return std::nullopt;
}

// A host name or an IPv4 address: letters, digits, '-', '.', '_', '~'.
bool nome_de_host(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h) {
    if (!letra(c) && !digito(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

// "[...]" with hexadecimal digits, ':' and '.' inside.
bool ipv6(std::string_view h) {
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  for (char c : h.substr(1, h.size() - 2)) {
    if (!digito(c) && !(minuscula(c) >= 'a' && minuscula(c) <= 'f') && c != ':' && c != '.') return false;
  }
  return true;
}

std::string origem_de(std::string_view url, int profundidade) {
  url = aparar(url);
  const auto dois_pontos = url.find(':');
  if (dois_pontos == std::string_view::npos || dois_pontos == 0 || !letra(url[0])) return std::string(kOrigemOpaca);
  for (char c : url.substr(0, dois_pontos)) {
    if (!letra(c) && !digito(c) && c != '+' && c != '-' && c != '.') return std::string(kOrigemOpaca);
  }
  const std::string esquema = minusculas(url.substr(0, dois_pontos));
  std::string_view resto = url.substr(dois_pontos + 1);

  // A blob's origin is that of the address it was made under, when that is http(s).
  if (esquema == "blob") {
    if (profundidade > 0) return std::string(kOrigemOpaca);
    const std::string dentro = origem_de(resto, profundidade + 1);
    return dentro.starts_with("http://") || dentro.starts_with("https://") ? dentro : std::string(kOrigemOpaca);
  }
  // Files, and addresses without an authority (data:, about:, javascript:),
  // have opaque origins.
  if (esquema == "file" || !resto.starts_with("//")) return std::string(kOrigemOpaca);
  resto.remove_prefix(2);

  std::string_view autoridade = resto.substr(0, resto.find_first_of("/?#\\"));
  if (const auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade.remove_prefix(arroba + 1);
  }
  std::string_view host = autoridade;
  std::string_view porta;
  const auto fim_do_host = autoridade.starts_with("[") ? autoridade.find(']') : autoridade.find(':');
  if (autoridade.starts_with("[")) {
    if (fim_do_host == std::string_view::npos) return std::string(kOrigemOpaca);
    host = autoridade.substr(0, fim_do_host + 1);
    std::string_view depois = autoridade.substr(fim_do_host + 1);
    if (!depois.empty()) {
      if (depois.front() != ':') return std::string(kOrigemOpaca);
      porta = depois.substr(1);
    }
    if (!ipv6(host)) return std::string(kOrigemOpaca);
  } else {
    if (fim_do_host != std::string_view::npos) {
      host = autoridade.substr(0, fim_do_host);
      porta = autoridade.substr(fim_do_host + 1);
    }
    if (!nome_de_host(host)) return std::string(kOrigemOpaca);
  }

  std::optional<uint32_t> numero;
  if (!porta.empty()) {
    uint32_t n = 0;
    for (char c : porta) {
      if (!digito(c)) return std::string(kOrigemOpaca);
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (n > 65535) return std::string(kOrigemOpaca);
    }
    numero = n;
  }
  std::string origem = esquema + "://" + minusculas(host);
  if (numero && numero != porta_padrao(esquema)) origem += ":" + std::to_string(*numero);
  return origem;
}

}  // namespace

std::string serializar_origem(std::string_view url) { return origem_de(url, 0); }

}  // namespace vandrel
