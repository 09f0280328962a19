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

}  // namespace

std::optional<shell::ImagemRgba> decodificar_png(const uint8_t* dados, size_t tamanho) {
  if (dados == nullptr || tamanho == 0) return std::nullopt;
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
