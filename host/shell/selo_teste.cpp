#include "shell/selo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace shell {
namespace {

using Rgba = std::array<uint8_t, 4>;

ImagemRgba liso(uint32_t l, uint32_t a, Rgba cor) {
  ImagemRgba img{l, a, {}};
  for (uint32_t i = 0; i < l * a; ++i) img.pixels.insert(img.pixels.end(), cor.begin(), cor.end());
  return img;
}

Rgba pixel(const ImagemRgba& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(y * img.largura + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void perto(Rgba obtido, Rgba esperado, const char* onde) {
  for (int k = 0; k < 4; ++k) EXPECT_LE(std::abs(obtido[k] - esperado[k]), 1) << onde << " channel " << k;
}

TEST(Selo, SeloOpacoCobreOQuadranteInferiorDireito) {
  const auto saida = compor_selo(liso(8, 8, {0, 0, 255, 255}), liso(2, 2, {255, 0, 0, 255}));
  ASSERT_EQ(saida.largura, 8u);
  ASSERT_EQ(saida.altura, 8u);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const Rgba esperado = (x >= 4 && y >= 4) ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
      EXPECT_EQ(pixel(saida, x, y), esperado) << x << "," << y;
    }
  }
}

TEST(Selo, MisturaPeloAlfa) {
  // Half-transparent white over opaque black: mid grey, opaque.
  auto saida = compor_selo(liso(2, 2, {0, 0, 0, 255}), liso(1, 1, {255, 255, 255, 128}));
  perto(pixel(saida, 1, 1), {128, 128, 128, 255}, "over opaque");
  // Over a transparent icon the badge keeps its own colour and alpha, not
  // darkened by the empty pixels under it.
  saida = compor_selo(liso(2, 2, {0, 0, 0, 0}), liso(1, 1, {200, 40, 10, 128}));
  perto(pixel(saida, 1, 1), {200, 40, 10, 128}, "over transparent");
  EXPECT_EQ(pixel(saida, 0, 0), (Rgba{0, 0, 0, 0}));
  // A fully transparent badge changes nothing.
  const auto icone = liso(4, 4, {10, 20, 30, 255});
  EXPECT_EQ(compor_selo(icone, liso(2, 2, {255, 255, 255, 0})).pixels, icone.pixels);
}

TEST(Selo, ReduzPelaMediaDaArea) {
  // A 4 × 4 black and white checkerboard into a 2 × 2 corner: every pixel is
  // the average, grey; picking one source pixel would give black or white.
  ImagemRgba xadrez{4, 4, {}};
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t v = ((x + y) % 2) ? 255 : 0;
      xadrez.pixels.insert(xadrez.pixels.end(), {v, v, v, 255});
    }
  }
  const auto saida = compor_selo(liso(4, 4, {0, 0, 255, 255}), xadrez);
  for (uint32_t y = 2; y < 4; ++y) {
    for (uint32_t x = 2; x < 4; ++x) perto(pixel(saida, x, y), {128, 128, 128, 255}, "average");
  }
}

TEST(Selo, MantemAProporcaoNoCanto) {
  // A 4 × 2 badge in the 4 × 4 corner of an 8 × 8 icon: 4 × 2, at the bottom.
  const auto saida = compor_selo(liso(8, 8, {0, 0, 0, 255}), liso(4, 2, {255, 255, 255, 255}));
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool selo = x >= 4 && y >= 6;
      EXPECT_EQ(pixel(saida, x, y)[0], selo ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(Selo, AmpliaSemSairDoCanto) {
  // A 1 × 1 badge over a 64 × 64 icon fills the 32 × 32 corner exactly.
  const auto saida = compor_selo(liso(64, 64, {0, 0, 0, 255}), liso(1, 1, {0, 255, 0, 255}));
  EXPECT_EQ(pixel(saida, 31, 31), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(pixel(saida, 32, 32), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(saida, 63, 63), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(saida, 31, 63), (Rgba{0, 0, 0, 255}));
}

TEST(Selo, ImagensMalformadas) {
  const auto icone = liso(4, 4, {1, 2, 3, 255});
  const auto selo = liso(2, 2, {9, 9, 9, 255});
  ImagemRgba curta{2, 2, {1, 2, 3}};  // fewer bytes than its size says
  EXPECT_EQ(compor_selo(icone, curta).pixels, icone.pixels);
  EXPECT_EQ(compor_selo(icone, ImagemRgba{}).pixels, icone.pixels);
  // No icon to draw on: the badge itself.
  const auto so_selo = compor_selo(ImagemRgba{}, selo);
  EXPECT_EQ(so_selo.largura, 2u);
  EXPECT_EQ(so_selo.pixels, selo.pixels);
  // A 1 × 1 icon still gets the badge.
  EXPECT_EQ(pixel(compor_selo(liso(1, 1, {0, 0, 0, 255}), selo), 0, 0), (Rgba{9, 9, 9, 255}));
}

}  // namespace
}  // namespace shell
