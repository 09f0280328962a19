/*
 * Draws a badge image over the bottom-right corner of an icon, scaling it to fit a box half the
 * icon's width and height while keeping its aspect ratio. Pixels are converted to premultiplied
 * RGBA in 0..1. The badge is resized per axis from precomputed weight tables: area averaging when
 * shrinking, bilinear when enlarging. It is then blended source-over onto a copy of the icon and
 * converted back to straight 8-bit RGBA. If either image has a bad size, the other is returned
 * unchanged.
 */
#include "shell/selo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace shell {

namespace {

// Nonzero size and exactly four bytes per pixel.
bool valida(const ImagemRgba& img) {
  return img.largura > 0 && img.altura > 0 &&
         img.pixels.size() == static_cast<size_t>(img.largura) * img.altura * 4;
}

// Premultiplied RGBA in 0..1: averaging and blending are only correct there.
using Cor = std::array<double, 4>;

Cor ler(const ImagemRgba& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.largura + x) * 4];
  // For example, a byte of 255 with alpha 128 reads as 1.0 × 0.502.
  const double a = p[3] / 255.0;
  return {p[0] / 255.0 * a, p[1] / 255.0 * a, p[2] / 255.0 * a, a};
}

// Area average when shrinking, bilinear when enlarging, per axis.
std::vector<Cor> redimensionar(const ImagemRgba& src, uint32_t dl, uint32_t da) {
  std::vector<Cor> saida(static_cast<size_t>(dl) * da, Cor{});
  // A ratio above 1 means shrinking on that axis.
  const double ex = static_cast<double>(src.largura) / dl;
  const double ey = static_cast<double>(src.altura) / da;

  // Per destination index, the source indices and their weights.
  auto pesos = [](uint32_t n_dst, uint32_t n_src, double e) {
    std::vector<std::vector<std::pair<uint32_t, double>>> tabela(n_dst);
    for (uint32_t d = 0; d < n_dst; ++d) {
      if (e >= 1.0) {
        // Area average: destination d covers the source span [d·e, (d+1)·e). Each source pixel is
        // weighted by its overlap divided by e, so the weights sum to 1. With e = 2.5 and d = 1,
        // the span [2.5, 5) gives s = 2 at 0.2, s = 3 at 0.4 and s = 4 at 0.4.
        const double ini = d * e, fim = (d + 1) * e;
        for (auto s = static_cast<uint32_t>(ini); s < n_src && s < fim; ++s) {
          const double w = std::min<double>(s + 1, fim) - std::max<double>(s, ini);
          if (w > 0) tabela[d].push_back({s, w / e});
        }
      } else {
        // Bilinear: the destination center maps back into the source and is clamped to the edges.
        // With e = 0.5, d = 0 gives −0.25, clamped to 0; d = 1 gives 0.25, so s0 = 0 at weight
        // 0.75 and s1 = 1 at 0.25.
        const double centro = std::clamp((d + 0.5) * e - 0.5, 0.0, static_cast<double>(n_src - 1));
        const auto s0 = static_cast<uint32_t>(centro);
        const uint32_t s1 = std::min(s0 + 1, n_src - 1);
        const double f = centro - s0;
        tabela[d].push_back({s0, 1.0 - f});
        // At the last source pixel s1 equals s0, so only one weight is stored.
        if (s1 != s0) tabela[d].push_back({s1, f});
      }
    }
    return tabela;
  };
  const auto px = pesos(dl, src.largura, ex);
  const auto py = pesos(da, src.altura, ey);
  for (uint32_t y = 0; y < da; ++y) {
    for (uint32_t x = 0; x < dl; ++x) {
      Cor soma{};
      // The axis weights multiply, so each destination pixel is a weighted sum over a small source
      // rectangle.
      for (auto [sy, wy] : py[y]) {
        for (auto [sx, wx] : px[x]) {
          const Cor c = ler(src, sx, sy);
          for (int k = 0; k < 4; ++k) soma[k] += c[k] * wx * wy;
        }
      }
      saida[static_cast<size_t>(y) * dl + x] = soma;
    }
  }
  return saida;
}

// Clamped before scaling, so rounding can never leave 0..255.
uint8_t byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

ImagemRgba compor_selo(const ImagemRgba& icone, const ImagemRgba& selo) {
  if (!valida(selo)) return icone;
  if (!valida(icone)) return selo;

  // For example, a 64×64 icon and a 100×50 badge give a 32×32 box, scale min(0.32, 0.64) = 0.32,
  // and a 32×16 badge.
  const uint32_t caixa_l = std::max<uint32_t>(1, icone.largura / 2);
  const uint32_t caixa_a = std::max<uint32_t>(1, icone.altura / 2);
  const double escala = std::min(static_cast<double>(caixa_l) / selo.largura, static_cast<double>(caixa_a) / selo.altura);
  const auto dl = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(selo.largura * escala)), 1, caixa_l);
  const auto da = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(selo.altura * escala)), 1, caixa_a);
  const auto badge = redimensionar(selo, dl, da);

  ImagemRgba saida = icone;
  // dl and da never exceed half the icon, so the corner offsets cannot go negative.
  const uint32_t x0 = icone.largura - dl;
  const uint32_t y0 = icone.altura - da;
  for (uint32_t y = 0; y < da; ++y) {
    for (uint32_t x = 0; x < dl; ++x) {
      const Cor s = badge[static_cast<size_t>(y) * dl + x];
      const Cor d = ler(icone, x0 + x, y0 + y);
      Cor o;
      // Source over in premultiplied form: the badge's alpha decides how much of the icon shows
      // through.
      for (int k = 0; k < 4; ++k) o[k] = s[k] + d[k] * (1.0 - s[3]);  // source over
      uint8_t* p = &saida.pixels[(static_cast<size_t>(y0 + y) * icone.largura + x0 + x) * 4];
      // Color is divided back by alpha to get straight 8-bit values; a fully transparent result
      // stores zero color.
      for (int k = 0; k < 3; ++k) p[k] = o[3] > 0 ? byte(o[k] / o[3]) : 0;
      p[3] = byte(o[3]);
    }
  }
  return saida;
}

}  // namespace shell
