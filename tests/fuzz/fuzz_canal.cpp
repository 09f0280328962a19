// Forged channel names from a page's arguments, forged channel stream
// paths from its requests and forged consumption reports: nothing may
// crash, and each is taken only when it is exactly what the page interface
// writes for those numbers.
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/canal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  if (auto id = shell::canal_do_valor(texto)) {
    if (std::string(shell::kPrefixoDoValorDoCanal) + std::to_string(*id) != texto) std::abort();
  }
  if (auto id = shell::canal_do_caminho(texto)) {
    if (std::string(shell::kPrefixoDoCaminhoDoCanal) + std::to_string(*id) != texto) std::abort();
  }
  if (auto r = shell::relato_de_consumo(texto)) {
    if (std::to_string(r->canal) + ":" + std::to_string(r->fluxo) + ":" + std::to_string(r->consumido) != texto) {
      std::abort();
    }
  }
  return 0;
}
