/*
 * Round-trips images through libpng's own writer and decodificar_png. It also feeds the decoder
 * non-PNG bytes, every truncated prefix, images at and past kLadoMaximoDoPng, and a header edited
 * to claim a huge size. codificar produces the input bytes. crc32 and escrever_be let the
 * forged-header test change IHDR fields and keep the chunk's checksum valid.
 */
#include "src/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace vandrel {
namespace {

// Encodes with libpng's writer, so the decoder is checked against it.
std::vector<uint8_t> codificar(uint32_t largura, uint32_t altura, uint32_t formato, const std::vector<uint8_t>& pixels) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = largura;
  img.height = altura;
  img.format = formato;
  png_alloc_size_t tamanho = 0;
  // The first call, with a null buffer, only stores the needed size in tamanho. The second call
  // writes and leaves tamanho at the bytes written, so the vector is trimmed to it.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &tamanho, 0, pixels.data(), 0, nullptr));
  std::vector<uint8_t> saida(tamanho);
  EXPECT_TRUE(png_image_write_to_memory(&img, saida.data(), &tamanho, 0, pixels.data(), 0, nullptr));
  saida.resize(tamanho);
  return saida;
}

// Bitwise CRC-32, as PNG chunks carry it over their type and data.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Big-endian, the byte order of PNG lengths and IHDR fields.
void escrever_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

TEST(Png, DecodificaRgbaLinhaPorLinhaDeCimaParaBaixo) {
  // 2 × 2: red, green / blue, half-transparent white.
  const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  const auto bytes = codificar(2, 2, PNG_FORMAT_RGBA, pixels);
  auto img = decodificar_png(bytes.data(), bytes.size());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->largura, 2u);
  EXPECT_EQ(img->altura, 2u);
  EXPECT_EQ(img->pixels, pixels);
}

TEST(Png, CinzaEhConvertidoParaRgbaOpaco) {
  const auto bytes = codificar(3, 1, PNG_FORMAT_GRAY, {0, 100, 255});
  auto img = decodificar_png(bytes.data(), bytes.size());
  ASSERT_TRUE(img);
  // Each grey value is copied to R, G and B, with alpha 255.
  EXPECT_EQ(img->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}));
}

TEST(Png, BytesQueNaoSaoPngNaoDecodificam) {
  const std::vector<uint8_t> texto = {'n', 'a', 'o', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(decodificar_png(texto.data(), texto.size()));
  EXPECT_FALSE(decodificar_png(nullptr, 0));
  // The signature alone, or a JPEG start.
  const std::vector<uint8_t> assinatura = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_FALSE(decodificar_png(assinatura.data(), assinatura.size()));
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  EXPECT_FALSE(decodificar_png(jpeg.data(), jpeg.size()));
}

TEST(Png, TodoPrefixoTruncadoEhRecusado) {
  std::vector<uint8_t> pixels(8 * 8 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
  const auto bytes = codificar(8, 8, PNG_FORMAT_RGBA, pixels);
  // The last 12 bytes are the end chunk: without it libpng still has every
  // row, and may give the whole image, never a part of it.
  const size_t fim = bytes.size() - 12;
  ASSERT_EQ(std::memcmp(&bytes[fim + 4], "IEND", 4), 0);
  // Prefixes shorter than fim lack image data or fail cabecalho_cabe, so they must be refused.
  // From fim on, any image returned must equal the full one.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto img = decodificar_png(bytes.data(), n);
    if (n < fim) {
      EXPECT_FALSE(img) << "prefix of " << n << " of " << bytes.size() << " bytes";
    } else if (img) {
      EXPECT_EQ(img->pixels, pixels) << "prefix of " << n << " bytes";
    }
  }
  auto inteira = decodificar_png(bytes.data(), bytes.size());
  ASSERT_TRUE(inteira);
  EXPECT_EQ(inteira->pixels, pixels);
}

TEST(Png, ImagemAcimaDoLadoMaximoEhRecusada) {
  // Exactly kLadoMaximoDoPng wide is accepted, giving 4096 × 4 bytes of RGBA.
  const auto no_limite = codificar(kLadoMaximoDoPng, 1, PNG_FORMAT_GRAY, std::vector<uint8_t>(kLadoMaximoDoPng, 7));
  auto img = decodificar_png(no_limite.data(), no_limite.size());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels.size(), size_t{kLadoMaximoDoPng} * 4);

  // One pixel more on either side is refused.
  const auto larga = codificar(kLadoMaximoDoPng + 1, 1, PNG_FORMAT_GRAY, std::vector<uint8_t>(kLadoMaximoDoPng + 1, 7));
  EXPECT_FALSE(decodificar_png(larga.data(), larga.size()));
  const auto alta = codificar(1, kLadoMaximoDoPng + 1, PNG_FORMAT_GRAY, std::vector<uint8_t>(kLadoMaximoDoPng + 1, 7));
  EXPECT_FALSE(decodificar_png(alta.data(), alta.size()));
}

TEST(Png, CabecalhoForjadoEnormeNaoReservaMemoria) {
  // A 1 × 1 file whose header claims 60000 × 60000 (14 GB of RGBA), with a
  // valid checksum so that only the size check can stop it.
  auto bytes = codificar(1, 1, PNG_FORMAT_GRAY, {9});
  ASSERT_GT(bytes.size(), 33u);
  // The signature takes 8 bytes and the length 4, so the type is at 12, width at 16 and height at
  // 20. The CRC follows the 13 data bytes at 29 and covers type plus data, 17 bytes.
  ASSERT_EQ(std::memcmp(&bytes[12], "IHDR", 4), 0);
  escrever_be(&bytes[16], 60000);
  escrever_be(&bytes[20], 60000);
  escrever_be(&bytes[29], crc32(&bytes[12], 17));
  EXPECT_FALSE(decodificar_png(bytes.data(), bytes.size()));
}

}  // namespace
}  // namespace vandrel
