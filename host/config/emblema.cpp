/*
 * Rasterises the emblem from signed-distance shapes, writes the same geometry as SVG, and encodes
 * images as PNG through libpng's simplified API. Each pixel centre is measured against a rounded
 * square and three stroke shapes. Those distances, in pixels, become coverage, and the strokes are
 * composited over the square and stored as straight RGBA. The geometry constants are fractions of
 * the side and are shared by the raster and the SVG, so the two outputs match.
 */
#include "config/emblema.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vandrel::config {
namespace {

struct Cor {
  double r, g, b;
};
constexpr Cor kFundo{27, 29, 36};
constexpr Cor kTraco{232, 236, 244};

// Geometry as fractions of the side, around the centre.
constexpr double kRaioDoCanto = 0.22;
constexpr double kRaioDoAnel = 0.25;
constexpr double kEspessuraDoAnel = 0.085;
constexpr double kDistanciaDaBarra = 0.39;
constexpr double kMeiaAlturaDaBarra = 0.08;
constexpr double kRaioDaBarra = 0.04;
constexpr double kDistanciaDoPonto = 0.09;
constexpr double kRaioDoPonto = 0.05;

// Signed distances (negative inside), with x taken as |x| so that the
// drawing is exactly mirror-symmetric.
double quadrado_arredondado(double x, double y, double meio, double raio) {
  // Rounded-box distance: shift into the corner's quarter; outside, take the distance to the inner
  // rectangle; inside, take the larger (less negative) axis gap; then subtract the radius.
  double qx = x - (meio - raio);
  double qy = std::abs(y) - (meio - raio);
  double fora = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return fora + std::min(std::max(qx, qy), 0.0) - raio;
}

double anel(double x, double y, double raio, double espessura) {
  // The distance from the circle of radius raio, minus half the thickness, so the band of width
  // espessura around that circle is negative.
  return std::abs(std::hypot(x, y) - raio) - espessura / 2;
}

double capsula_vertical(double x, double y, double cx, double meia_altura, double raio) {
  // This is a vertical segment at x = cx spanning ±meia_altura and thickened by raio; dy is zero
  // alongside the segment, which gives rounded ends.
  double dy = std::max(std::abs(y) - meia_altura, 0.0);
  return std::hypot(x - cx, dy) - raio;
}

double circulo(double x, double y, double cx, double raio) { return std::hypot(x - cx, y) - raio; }

// Area of the pixel inside a shape, from its distance in pixels.
double cobertura(double distancia) { return std::clamp(0.5 - distancia, 0.0, 1.0); }

// Clamps and then rounds to the nearest byte: 255.4 gives 255, and a slightly negative value gives
// 0.
uint8_t canal(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

shell::ImagemRgba desenhar_emblema(uint32_t lado) {
  // Zero becomes 1 and anything above 4096 becomes 4096, which bounds the buffer at 4096*4096*4
  // bytes.
  lado = std::clamp<uint32_t>(lado, 1, 4096);
  shell::ImagemRgba imagem{lado, lado, std::vector<uint8_t>(size_t{lado} * lado * 4)};
  const double s = lado;
  const double meio = s / 2;
  for (uint32_t py = 0; py < lado; ++py) {
    for (uint32_t px = 0; px < lado; ++px) {
      // This is the pixel centre relative to the image centre, with x folded to its absolute value
      // so the right half mirrors the left exactly; at lado 32, px 0 and px 31 both give x = 15.5.
      const double x = std::abs(px + 0.5 - meio);
      const double y = py + 0.5 - meio;
      // Coverage is 1 at a distance of -0.5 px or less and 0 at +0.5 px or more; an edge through
      // the pixel centre gives 0.5.
      const double fundo = cobertura(quadrado_arredondado(x, y, meio, kRaioDoCanto * s));
      // Overlapping strokes take only the largest coverage, so where the ring and a bar meet the
      // total never exceeds full.
      const double traco = std::max({
          cobertura(anel(x, y, kRaioDoAnel * s, kEspessuraDoAnel * s)),
          cobertura(capsula_vertical(x, y, kDistanciaDaBarra * s, kMeiaAlturaDaBarra * s, kRaioDaBarra * s)),
          cobertura(circulo(x, y, kDistanciaDoPonto * s, kRaioDoPonto * s)),
      });
      // The light strokes over the dark square, premultiplied, then back
      // to straight alpha.
      const double alfa = traco + fundo * (1 - traco);
      uint8_t* p = &imagem.pixels[(size_t{py} * lado + px) * 4];
      // Pixels with no coverage keep the zeros the vector was created with, which is transparent
      // black.
      if (alfa <= 0) continue;
      // The colour is the premultiplied sum divided by alpha; with traco 0 and fundo 0.5, alfa is
      // 0.5 and the colour comes out as exactly kFundo.
      p[0] = canal((kTraco.r * traco + kFundo.r * fundo * (1 - traco)) / alfa);
      p[1] = canal((kTraco.g * traco + kFundo.g * fundo * (1 - traco)) / alfa);
      p[2] = canal((kTraco.b * traco + kFundo.b * fundo * (1 - traco)) / alfa);
      p[3] = canal(alfa * 255);
    }
  }
  return imagem;
}

std::string emblema_svg() {
  // The SVG always uses a 256 side; n prints two decimals, so the corner radius 0.22*256 is
  // written as 56.32.
  constexpr double s = 256, m = s / 2;
  auto n = [](double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", v);
    return std::string(t);
  };
  auto cor = [](Cor c) {
    char t[8];
    // Each channel is truncated to an integer and printed as two hex digits.
    std::snprintf(t, sizeof t, "#%02x%02x%02x", static_cast<unsigned>(c.r), static_cast<unsigned>(c.g),
                  static_cast<unsigned>(c.b));
    return std::string(t);
  };
  const std::string traco = cor(kTraco);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  svg += "  <rect width=\"256\" height=\"256\" rx=\"" + n(kRaioDoCanto * s) + "\" fill=\"" + cor(kFundo) + "\"/>\n";
  svg += "  <circle cx=\"" + n(m) + "\" cy=\"" + n(m) + "\" r=\"" + n(kRaioDoAnel * s) + "\" fill=\"none\" stroke=\"" +
         traco + "\" stroke-width=\"" + n(kEspessuraDoAnel * s) + "\"/>\n";
  // The raster draws only the |x| half, so the SVG draws each side explicitly, left and then
  // right.
  for (double lado : {-1.0, 1.0}) {
    const double xb = m + lado * kDistanciaDaBarra * s;
    // A round-capped line of width 2*kRaioDaBarra over the same centre segment matches the
    // raster's capsule.
    svg += "  <line x1=\"" + n(xb) + "\" y1=\"" + n(m - kMeiaAlturaDaBarra * s) + "\" x2=\"" + n(xb) + "\" y2=\"" +
           n(m + kMeiaAlturaDaBarra * s) + "\" stroke=\"" + traco + "\" stroke-width=\"" + n(2 * kRaioDaBarra * s) +
           "\" stroke-linecap=\"round\"/>\n";
    svg += "  <circle cx=\"" + n(m + lado * kDistanciaDoPonto * s) + "\" cy=\"" + n(m) + "\" r=\"" +
           n(kRaioDoPonto * s) + "\" fill=\"" + traco + "\"/>\n";
  }
  return svg + "</svg>\n";
}

std::vector<uint8_t> codificar_png(const shell::ImagemRgba& imagem) {
  // The buffer must hold exactly four bytes per pixel; a zero dimension or a size mismatch returns
  // empty.
  if (imagem.largura == 0 || imagem.altura == 0 ||
      imagem.pixels.size() != size_t{imagem.largura} * imagem.altura * 4) {
    return {};
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = imagem.largura;
  png.height = imagem.altura;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t tamanho = 0;
  // With a null buffer this call only reports the needed size in tamanho; the second call writes
  // into a buffer of that size. A row stride of 0 means the rows are packed.
  if (!png_image_write_to_memory(&png, nullptr, &tamanho, 0, imagem.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  std::vector<uint8_t> bytes(tamanho);
  if (!png_image_write_to_memory(&png, bytes.data(), &tamanho, 0, imagem.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  // The second call reports the size actually written, and the vector is trimmed to it.
  bytes.resize(tamanho);
  return bytes;
}

}  // namespace vandrel::config
