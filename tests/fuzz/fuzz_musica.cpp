// Fuzz target: any text through the advertising-name match and the embed
// address builder. The first byte picks a listed name and where it goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "music/musica.h"
#include "shell/bloqueio.h"

namespace {

constexpr std::string_view kOrigem = "https://v.example";

int hexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the builder writes upper case only
}

void checar_embed(std::string_view id) {
  auto endereco = vandrel::endereco_do_embed(kOrigem, id);
  if (!endereco) {
    if (id != "." && id != "..") std::abort();
    return;
  }
  const std::string inicio = std::string(kOrigem) + "/embed/";
  const std::string_view fim = vandrel::kConsultaDoEmbed;
  const std::string_view e = *endereco;
  if (e.substr(0, inicio.size()) != inicio || e.size() < inicio.size() + fim.size() ||
      e.substr(e.size() - fim.size()) != fim) {
    std::abort();
  }
  // One segment: only unreserved characters and %XX, and it decodes back to the id.
  const std::string_view segmento = e.substr(inicio.size(), e.size() - inicio.size() - fim.size());
  std::string decodificado;
  for (size_t i = 0; i < segmento.size(); ++i) {
    const auto c = static_cast<unsigned char>(segmento[i]);
    if (c == '%') {
      if (i + 2 >= segmento.size()) std::abort();
      const int alto = hexadecimal(segmento[i + 1]), baixo = hexadecimal(segmento[i + 2]);
      if (alto < 0 || baixo < 0) std::abort();
      decodificado.push_back(static_cast<char>(alto * 16 + baixo));
      i += 2;
    } else if (shell::eh_nao_reservado(c)) {
      decodificado.push_back(static_cast<char>(c));
    } else {
      std::abort();
    }
  }
  if (decodificado != id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 1) return 0;
  const std::string texto(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
  checar_embed(texto);

  // A text the match refuses holds no listed name as it stands.
  if (!vandrel::eh_host_de_anuncio(texto)) {
    for (auto nome : vandrel::HOSTS_DE_ANUNCIO) {
      if (texto.find(nome) != std::string::npos) std::abort();
    }
  }
  // A listed name put anywhere is always found.
  const auto nome = vandrel::HOSTS_DE_ANUNCIO[dados[0] % vandrel::HOSTS_DE_ANUNCIO.size()];
  const size_t onde = texto.empty() ? 0 : dados[0] % (texto.size() + 1);
  std::string com_nome = texto;
  com_nome.insert(onde, nome);
  if (!vandrel::eh_host_de_anuncio(com_nome)) std::abort();
  return 0;
}
