// Fuzz target: any bytes through the media decisions file's decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/decisoes_de_midia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  auto mapa = vandrel::decodificar_decisoes(texto);
  if (mapa) {
    // What was read is written back the same, or the next start loses it.
    if (vandrel::decodificar_decisoes(vandrel::codificar_decisoes(*mapa)) != mapa) std::abort();
  }
  return 0;
}
