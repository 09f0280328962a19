// Any bytes through the update manifest's decoder: nothing may crash, and
// an accepted manifest is one the updater can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/atualizador/manifesto_de_atualizacao.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto m = shell::ler_manifesto(texto, shell::kAlvoDaAtualizacao);
  if (m) {
    const auto& v = m.valor();
    if (v.url.empty() || v.assinatura.empty() || !shell::analisar_versao(v.texto_da_versao)) std::abort();
    if (!v.data.empty() && !shell::data_rfc3339_valida(v.data)) std::abort();
  }
  return 0;
}
