// Fuzz target: any bytes through the badge's PNG decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  auto imagem = vandrel::decodificar_png(dados, tamanho);
  if (imagem) {
    // A decoded image is whole and within the bound, or the decoder lies.
    if (imagem->largura == 0 || imagem->altura == 0 || imagem->largura > vandrel::kLadoMaximoDoPng ||
        imagem->altura > vandrel::kLadoMaximoDoPng ||
        imagem->pixels.size() != static_cast<size_t>(imagem->largura) * imagem->altura * 4) {
      std::abort();
    }
  }
  return 0;
}
