/*
 * Checks the emblem raster at fixed sample points, for exact mirror symmetry and for anti-aliased
 * edges, at the window icon's size and at larger sizes. Also checks that drawing and PNG encoding
 * give identical bytes on every run, that the notice PNG decodes back to the 128-pixel raster, and
 * that malformed images are not encoded.
 */
#include "config/emblema.h"

#include <gtest/gtest.h>
#include <png.h>

#include "config/configuracao.h"

namespace vandrel::config {
namespace {

struct Pixel {
  uint8_t r, g, b, a;
};

Pixel pixel(const shell::ImagemRgba& img, uint32_t x, uint32_t y) {
  // This indexes straight into the RGBA buffer with no bounds check, so callers keep x and y below
  // the side.
  const uint8_t* p = &img.pixels[(size_t{y} * img.largura + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Both tests require full opacity; their bounds sit well apart from kTraco's channels (232 to 244)
// and kFundo's (27 to 36).
bool claro(Pixel p) { return p.a == 255 && p.r > 200 && p.g > 200 && p.b > 200; }
bool escuro(Pixel p) { return p.a == 255 && p.r < 60 && p.g < 60 && p.b < 60; }
bool transparente(Pixel p) { return p.a == 0; }

// The drawing at any size, at points given as fractions of the side.
void confere_desenho(const shell::ImagemRgba& img) {
  const uint32_t s = img.largura;
  auto em = [&](double fx, double fy) {
    // Each fraction is truncated to a pixel index; at side 32, 0.11 maps to pixel 3.
    return pixel(img, static_cast<uint32_t>(fx * s), static_cast<uint32_t>(fy * s));
  };
  SCOPED_TRACE(s);
  // Outside the rounded corners.
  EXPECT_TRUE(transparente(pixel(img, 0, 0)));
  EXPECT_TRUE(transparente(pixel(img, s - 1, 0)));
  EXPECT_TRUE(transparente(pixel(img, 0, s - 1)));
  EXPECT_TRUE(transparente(pixel(img, s - 1, s - 1)));
  // The dark square: the middle of each edge, the centre between the dots.
  EXPECT_TRUE(escuro(pixel(img, 0, s / 2)));
  EXPECT_TRUE(escuro(pixel(img, s / 2, 0)));
  EXPECT_TRUE(escuro(pixel(img, s / 2, s - 1)));
  EXPECT_TRUE(escuro(em(0.5, 0.5)));
  // The ring, top and bottom.
  EXPECT_TRUE(claro(em(0.5, 0.25)));
  EXPECT_TRUE(claro(em(0.5, 0.75)));
  // Dark between the ring and a side bar, then the bar.
  EXPECT_TRUE(escuro(em(0.18, 0.5)));
  // 0.11 lies on the bar centred at 0.5 - 0.39 of the side; 0.89 is its mirror.
  EXPECT_TRUE(claro(em(0.11, 0.5)));
  EXPECT_TRUE(claro(em(0.89, 0.5)));
  // The bars are short: dark above them.
  EXPECT_TRUE(escuro(em(0.11, 0.35)));
  // The two dots.
  EXPECT_TRUE(claro(em(0.41, 0.5)));
  EXPECT_TRUE(claro(em(0.59, 0.5)));
  // Mirror-symmetric, and the edges are anti-aliased.
  bool tem_meio_tom = false;
  for (uint32_t y = 0; y < s; ++y) {
    for (uint32_t x = 0; x < s; ++x) {
      Pixel p = pixel(img, x, y), q = pixel(img, s - 1 - x, y);
      // Compares every pixel with its mirror; ASSERT stops the scan at the first mismatch.
      ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) << x << "," << y;
      // A half-tone is either partial alpha, or an opaque pixel whose red lies between the two
      // palette colours.
      if ((p.a > 0 && p.a < 255) || (p.a == 255 && p.r > 60 && p.r < 200)) tem_meio_tom = true;
    }
  }
  EXPECT_TRUE(tem_meio_tom);
}

TEST(Emblema, IconeDaJanelaTem32Por32RgbaDesenhado) {
  const shell::ImagemRgba& icone = icone_da_janela();
  EXPECT_EQ(icone.largura, 32u);
  EXPECT_EQ(icone.altura, 32u);
  EXPECT_EQ(icone.pixels.size(), 4096u);
  confere_desenho(icone);
}

TEST(Emblema, MesmoDesenhoEmOutrosTamanhos) {
  for (uint32_t lado : {64u, 128u, 256u}) {
    auto img = desenhar_emblema(lado);
    ASSERT_EQ(img.largura, lado);
    ASSERT_EQ(img.pixels.size(), size_t{lado} * lado * 4);
    confere_desenho(img);
  }
  // Zero clamps up to a 1x1 image.
  EXPECT_EQ(desenhar_emblema(0).largura, 1u);
}

TEST(Emblema, DeterministicoACadaDesenho) {
  EXPECT_EQ(desenhar_emblema(32).pixels, icone_da_janela().pixels);
  EXPECT_EQ(desenhar_emblema(128).pixels, desenhar_emblema(128).pixels);
  // Encoding is deterministic too: a fresh 128-pixel PNG must equal the stored notice icon byte
  // for byte.
  EXPECT_EQ(codificar_png(desenhar_emblema(128)), icone_do_aviso_png());
}

TEST(Emblema, IconeDoAvisoEhPngQueVoltaA128Por128Rgba) {
  const std::vector<uint8_t>& png = icone_do_aviso_png();
  ASSERT_FALSE(png.empty());
  png_image lida{};
  lida.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&lida, png.data(), png.size())) << lida.message;
  EXPECT_EQ(lida.width, 128u);
  EXPECT_EQ(lida.height, 128u);
  EXPECT_TRUE(lida.format & PNG_FORMAT_FLAG_ALPHA);
  EXPECT_TRUE(lida.format & PNG_FORMAT_FLAG_COLOR);
  // Asks libpng to convert the stored format to RGBA, so the decoded bytes can be compared raw
  // with the raster.
  lida.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(lida));
  ASSERT_TRUE(png_image_finish_read(&lida, nullptr, pixels.data(), 0, nullptr)) << lida.message;
  EXPECT_EQ(pixels, desenhar_emblema(128).pixels);
}

TEST(Emblema, ImagemMalformadaNaoViraPng) {
  EXPECT_TRUE(codificar_png(shell::ImagemRgba{}).empty());
  // Fifteen bytes for a 2x2 image is one short of the 16 required, so the image must be rejected.
  EXPECT_TRUE(codificar_png(shell::ImagemRgba{2, 2, std::vector<uint8_t>(15)}).empty());
}

}  // namespace
}  // namespace vandrel::config
