// A window of the application with its web view, as the host sees it.
// Every operation runs on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/permissoes.h"
#include "shell/resultado.h"

namespace shell {

struct TamanhoFisico {
  uint32_t largura = 0;
  uint32_t altura = 0;
  bool operator==(const TamanhoFisico&) const = default;
};

struct TamanhoLogico {
  double largura = 0;
  double altura = 0;
  bool operator==(const TamanhoLogico&) const = default;
};

using Tamanho = std::variant<TamanhoLogico, TamanhoFisico>;

struct PosicaoFisica {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PosicaoFisica&) const = default;
};

// A rectangle of the desktop, in physical pixels.
struct AreaFisica {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t largura = 0;
  uint32_t altura = 0;
  bool operator==(const AreaFisica&) const = default;
};

struct Monitor {
  std::string nome;
  AreaFisica area;
  AreaFisica area_de_trabalho;
  double escala = 1.0;
};

// 8-bit RGBA, rows top to bottom, no padding.
struct ImagemRgba {
  uint32_t largura = 0;
  uint32_t altura = 0;
  std::vector<uint8_t> pixels;
};

class Janela {
 public:
  virtual ~Janela() = default;

  virtual const std::string& rotulo() const = 0;

  virtual Resultado<TamanhoFisico> tamanho_interno() = 0;
  virtual Resultado<TamanhoFisico> tamanho_externo() = 0;
  virtual Resultado<PosicaoFisica> posicao_interna() = 0;
  virtual Resultado<PosicaoFisica> posicao_externa() = 0;
  virtual Resultado<double> fator_de_escala() = 0;
  // The monitor that holds the window; nothing when none is found.
  virtual Resultado<std::optional<Monitor>> monitor_atual() = 0;
  virtual Resultado<std::optional<Monitor>> monitor_primario() = 0;
  virtual Resultado<std::vector<Monitor>> monitores() = 0;
  virtual Resultado<bool> maximizada() = 0;
  virtual Resultado<bool> minimizada() = 0;
  virtual Resultado<bool> visivel() = 0;
  virtual Resultado<bool> focada() = 0;
  virtual Resultado<bool> decorada() = 0;
  virtual Resultado<bool> redimensionavel() = 0;
  virtual Resultado<bool> sempre_no_topo() = 0;
  virtual Resultado<std::string> titulo() = 0;

  virtual Resultado<void> mostrar() = 0;
  virtual Resultado<void> esconder() = 0;
  virtual Resultado<void> minimizar() = 0;
  virtual Resultado<void> desminimizar() = 0;
  virtual Resultado<void> maximizar() = 0;
  virtual Resultado<void> desmaximizar() = 0;
  virtual Resultado<void> focar() = 0;
  // Asks to close, exactly as the window manager's close button does: the
  // application's window-event handler sees it and may prevent it.
  virtual Resultado<void> pedir_fechamento() = 0;
  virtual Resultado<void> definir_tamanho(Tamanho tamanho) = 0;
  // Nothing removes the minimum size.
  virtual Resultado<void> definir_tamanho_minimo(std::optional<TamanhoLogico> minimo) = 0;
  virtual Resultado<void> definir_posicao(PosicaoFisica posicao) = 0;
  virtual Resultado<void> definir_sempre_no_topo(bool ativo) = 0;
  // Starts a window move driven by the pointer button that is held now.
  virtual Resultado<void> iniciar_arrasto() = 0;
  // Informational attention request (never the critical kind).
  virtual Resultado<void> pedir_atencao() = 0;
  // Badge over the window's icon; nothing removes it.
  virtual Resultado<void> definir_sobreposicao(std::optional<ImagemRgba> imagem) = 0;

  // The web view's current address.
  virtual Resultado<std::string> endereco() = 0;
  virtual Resultado<void> navegar(const std::string& endereco) = 0;
  // Process id of the web view's browser process; nothing when the web
  // view cannot be reached.
  virtual std::optional<uint32_t> processo_do_navegador() = 0;
  // Whether the request blocker the window's definition asked for is in
  // place; the error says why not (also when none was asked for).
  virtual Resultado<void> estado_do_bloqueio() = 0;
  // Sets the web view's remembered decisions of `origem` on every kind of
  // `tipos` back to "ask", in one step, so that the next page load of that
  // origin asks again. `ao_concluir` runs later on the window thread, once
  // per kind, with whether that kind was done; an error (and no call) when
  // the request itself is refused.
  virtual Resultado<void> redefinir_permissoes(const std::vector<TipoDeMidia>& tipos, const std::string& origem,
                                               std::function<void(bool feito)> ao_concluir) = 0;
};

}  // namespace shell
