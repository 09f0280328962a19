#include "src/png.h"

#include <png.h>

#include <cstring>

namespace vandrel {

namespace {

// Frees libpng's read state on every path.
struct Leitura {
  png_image imagem;
  Leitura() {
    std::memset(&imagem, 0, sizeof imagem);
    imagem.version = PNG_IMAGE_VERSION;
  }
  ~Leitura() { png_image_free(&imagem); }
  Leitura(const Leitura&) = delete;
  Leitura& operator=(const Leitura&) = delete;
};

// libpng takes the memory of a chunk before the image data as its length
// field says, before reading it: a few forged bytes could make it reserve
// gigabytes. Such a chunk running past the end leaves no image anyway. From
// the image data on, libpng reads in small steps.
bool cabecalho_cabe(const uint8_t* dados, size_t tamanho) {
  constexpr size_t kAssinatura = 8, kMoldura = 12;  // length, type, CRC
  for (size_t pos = kAssinatura; pos + 8 <= tamanho;) {
    const uint32_t comprimento = static_cast<uint32_t>(dados[pos]) << 24 | static_cast<uint32_t>(dados[pos + 1]) << 16 |
                                 static_cast<uint32_t>(dados[pos + 2]) << 8 | dados[pos + 3];
    if (std::memcmp(dados + pos + 4, "IDAT", 4) == 0) break;
    if (tamanho - pos < kMoldura || comprimento > tamanho - pos - kMoldura) return false;
    pos += kMoldura + comprimento;
  }
  return true;
}

}  // namespace

std::optional<shell::ImagemRgba> decodificar_png(const uint8_t* dados, size_t tamanho) {
  if (dados == nullptr || tamanho == 0 || !cabecalho_cabe(dados, tamanho)) return std::nullopt;
  Leitura leitura;
  png_image& img = leitura.imagem;
  if (!png_image_begin_read_from_memory(&img, dados, tamanho)) return std::nullopt;
  if (img.width == 0 || img.height == 0 || img.width > kLadoMaximoDoPng || img.height > kLadoMaximoDoPng) {
    return std::nullopt;
  }
  img.format = PNG_FORMAT_RGBA;
  shell::ImagemRgba saida;
  saida.largura = img.width;
  saida.altura = img.height;
  saida.pixels.resize(PNG_IMAGE_SIZE(img));
  // Row stride 0: rows packed top to bottom, as ImagemRgba wants.
  if (!png_image_finish_read(&img, nullptr, saida.pixels.data(), 0, nullptr)) return std::nullopt;
  return saida;
}

}  // namespace vandrel
