/*
 * Switches window "main" in and out of a mini mode. `modo_mini` holds the `EstadoMini` lock for
 * the whole switch. On entry it saves the window's size, position and maximised flag once, shrinks
 * the window to a fixed logical size, places it and keeps it on top. On exit it drops
 * always-on-top, restores the normal minimum size and the saved geometry, and focuses the window.
 * The first entry places the window in the bottom-right corner of the monitor's work area with a
 * margin, while entering again keeps the current bottom-right corner fixed.
 */
#include "src/modo_mini.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vandrel {

namespace {

using shell::PosicaoFisica;
using shell::TamanhoFisico;
using shell::TamanhoLogico;

constexpr TamanhoLogico kCompacto{320, 160};
constexpr TamanhoLogico kNormal{400, 250};
constexpr double kMargem = 16;
constexpr TamanhoLogico kMinimoNormal{620, 460};

// The sums are taken in 64 bits so that extreme coordinates cannot overflow.
int32_t limitar(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

shell::Resultado<void> entrar(shell::Janela& janela, EstadoMini::Trava& trava, bool compacto) {
  const TamanhoLogico mini = compacto ? kCompacto : kNormal;

  auto tamanho = janela.tamanho_interno();
  if (!tamanho) return shell::falha(tamanho.erro());
  auto posicao = janela.posicao_externa();
  if (!posicao) return shell::falha(posicao.erro());
  const TamanhoFisico t0 = tamanho.valor();
  const PosicaoFisica p0 = posicao.valor();

  // Saved before the resize: a failed resize still counts as mini mode, so
  // leaving afterwards restores this geometry.
  const bool primeira = !trava.geometria().has_value();
  if (primeira) {
    // Saved only when nothing is saved yet, so switching between compact and normal keeps the
    // geometry from before mini mode.
    trava.geometria() = GeometriaSalva{t0.largura, t0.altura, p0.x, p0.y, janela.maximizada().valor_ou(false)};
  }

  (void)janela.desmaximizar();
  (void)janela.desminimizar();
  (void)janela.mostrar();
  (void)janela.definir_tamanho_minimo(std::nullopt);

  // A missing scale counts as 1.0; it is read after the unmaximise and show steps.
  const double escala = janela.fator_de_escala().valor_ou(1.0);
  // A failed resize is returned at once: the geometry stays saved and always-on-top is not set.
  if (auto r = janela.definir_tamanho(mini); !r) return r;

  if (primeira) {
    auto monitor = janela.monitor_atual();
    if (monitor && monitor.valor()) {
      (void)janela.definir_posicao(posicao_no_canto(monitor.valor()->area_de_trabalho, mini, escala));
    }
  } else {
    // For example, p0 (1000, 600), t0 400 x 250 and compact at scale 1 give (1080, 690), keeping
    // the bottom-right corner at (1400, 850).
    const PosicaoFisica p = posicao_mantendo_canto(p0, t0, mini, escala);
    if (p != p0) (void)janela.definir_posicao(p);
  }

  (void)janela.definir_sempre_no_topo(true);
  return {};
}

void sair(shell::Janela& janela, EstadoMini::Trava& trava) {
  (void)janela.definir_sempre_no_topo(false);
  (void)janela.definir_tamanho_minimo(kMinimoNormal);
  // The exchange empties the saved geometry, so a second exit with no entry in between restores
  // nothing.
  if (auto g = std::exchange(trava.geometria(), std::nullopt)) {
    (void)janela.definir_tamanho(TamanhoFisico{g->largura, g->altura});
    (void)janela.definir_posicao(PosicaoFisica{g->x, g->y});
    if (g->maximizada) (void)janela.maximizar();
  }
  (void)janela.focar();
}

}  // namespace

int32_t para_i32(double v) {
  // NaN maps to 0, and values at or beyond the int32 limits saturate.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);  // truncates toward zero
}

PosicaoFisica posicao_no_canto(const shell::AreaFisica& area, TamanhoLogico mini, double escala) {
  // For example, a work area at x 0 and 1920 wide, compact at scale 1.5: (320 + 16) × 1.5 = 504,
  // so x is 1920 − 504 = 1416.
  const int64_t direita = int64_t{area.x} + area.largura;
  const int64_t baixo = int64_t{area.y} + area.altura;
  return {limitar(direita - para_i32((mini.largura + kMargem) * escala)),
          limitar(baixo - para_i32((mini.altura + kMargem) * escala))};
}

PosicaoFisica posicao_mantendo_canto(PosicaoFisica posicao, TamanhoFisico tamanho, TamanhoLogico mini,
                                     double escala) {
  // std::round: halves away from zero.
  return {limitar(int64_t{posicao.x} + tamanho.largura - para_i32(std::round(mini.largura * escala))),
          limitar(int64_t{posicao.y} + tamanho.altura - para_i32(std::round(mini.altura * escala)))};
}

shell::Resultado<void> modo_mini(shell::Aplicacao& app, bool ativo, bool compacto) {
  auto janela = app.janela("main");
  if (!janela) return shell::falha(std::string(kSemJanela));
  auto* estado = app.estado().obter<EstadoMini>();
  // When the state has not been placed, an error is returned and nothing is created.
  if (estado == nullptr) return shell::falha("o estado do modo mini não foi colocado");

  auto trava = estado->travar();
  // A poisoned lock returns the `kTravaEnvenenada` error without touching the window.
  if (trava.envenenada()) return shell::falha(std::string(kTravaEnvenenada));
  if (ativo) return entrar(*janela, trava, compacto);
  sair(*janela, trava);
  return {};
}

}  // namespace vandrel
