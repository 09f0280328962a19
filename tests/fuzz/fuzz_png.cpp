// Any bytes as the page's badge: decoded as `definir_selo` does, then
// composited onto the window icon as the desktop back end draws it.
// libpng itself is not instrumented; the edges here are the host's own.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/configuracao.h"
#include "shell/selo.h"
#include "shell/teste/teste.h"
#include "src/png.h"
#include "src/selo_e_avisos.h"

using namespace vandrel;

namespace {

bool inteira(const shell::ImagemRgba& img) {
  return img.largura > 0 && img.altura > 0 && img.pixels.size() == static_cast<size_t>(img.largura) * img.altura * 4;
}

uint32_t ler_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Every whole chunk's CRC made right again: libpng refuses a chunk whose
// CRC does not match, so a mutated header or palette would otherwise never
// reach the decoder, let alone the badge.
void corrigir_crcs(uint8_t* dados, size_t tamanho) {
  constexpr size_t kAssinatura = 8;
  size_t pos = kAssinatura;
  while (pos + 12 <= tamanho) {
    const uint32_t comprimento = ler_be32(dados + pos);
    if (comprimento > tamanho - pos - 12) break;
    const uint8_t* tipo = dados + pos + 4;
    const auto crc = static_cast<uint32_t>(crc32(0, tipo, 4 + comprimento));
    uint8_t* destino = dados + pos + 8 + comprimento;
    for (int i = 0; i < 4; ++i) destino[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + comprimento;
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* dados, size_t tamanho, size_t maximo);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* dados, size_t tamanho, size_t maximo, unsigned int) {
  tamanho = LLVMFuzzerMutate(dados, tamanho, maximo);
  corrigir_crcs(dados, tamanho);
  return tamanho;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  static shell::teste::AplicacaoDeTeste* app = [] {
    auto* a = new shell::teste::AplicacaoDeTeste();
    a->contexto_.icone = config::icone_da_janela();
    return a;
  }();
  static std::shared_ptr<shell::teste::JanelaDeTeste> janela = app->adicionar_janela("main");
  janela->registro.clear();
  janela->sobreposicao.reset();

  definir_selo(*app, std::vector<uint8_t>(dados, dados + tamanho), 1);
  if (!janela->sobreposicao) return 0;
  const shell::ImagemRgba& selo = *janela->sobreposicao;
  // A decoded image is whole and within the bound, or the decoder lies.
  if (!inteira(selo) || selo.largura > kLadoMaximoDoPng || selo.altura > kLadoMaximoDoPng) std::abort();

  const shell::ImagemRgba& icone = app->contexto().icone;
  const shell::ImagemRgba composto = shell::compor_selo(icone, selo);
  if (composto.largura != icone.largura || composto.altura != icone.altura || !inteira(composto)) std::abort();
  // The badge stays in the bottom-right quarter: the top rows are the icon's.
  const size_t linha = static_cast<size_t>(icone.largura) * 4;
  const size_t topo = linha * ((icone.altura - 1) / 2);
  for (size_t i = 0; i < topo; ++i) {
    if (composto.pixels[i] != icone.pixels[i]) std::abort();
  }
  return 0;
}
