// Mini mode: the main window becomes a small always-on-top window in the
// bottom-right corner of its monitor, and back.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/aplicacao.h"

namespace vandrel {

inline constexpr std::string_view kSemJanela = "sem janela";
inline constexpr std::string_view kTravaEnvenenada = "poisoned lock: another task failed inside";

// The main window's geometry before mini mode, physical pixels.
struct GeometriaSalva {
  uint32_t largura = 0;  // inner size
  uint32_t altura = 0;
  int32_t x = 0;  // outer frame
  int32_t y = 0;
  bool maximizada = false;
  bool operator==(const GeometriaSalva&) const = default;
};

// A lock around the saved geometry: empty means the window is in its normal
// state. An exception that escapes while the lock is held poisons it for
// good, since the geometry may then be half updated.
class EstadoMini {
 public:
  class Trava {
   public:
    explicit Trava(EstadoMini& estado)
        : estado_(estado), trava_(estado.mutex_), excecoes_(std::uncaught_exceptions()) {}
    ~Trava() {
      if (std::uncaught_exceptions() > excecoes_) estado_.envenenado_ = true;
    }
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;

    bool envenenada() const { return estado_.envenenado_; }
    std::optional<GeometriaSalva>& geometria() { return estado_.geometria_; }

   private:
    EstadoMini& estado_;
    std::lock_guard<std::mutex> trava_;
    int excecoes_;
  };

  Trava travar() { return Trava(*this); }

 private:
  std::mutex mutex_;
  bool envenenado_ = false;
  std::optional<GeometriaSalva> geometria_;
};

// A product of pixels as a signed 32-bit value: saturated at the type's
// limits, and 0 for a value that is not a number.
int32_t para_i32(double v);

// First placement: 16 logical pixels from the right and bottom edges of the
// work area.
shell::PosicaoFisica posicao_no_canto(const shell::AreaFisica& area, shell::TamanhoLogico mini, double escala);
// Later calls: the bottom-right corner of (posicao, tamanho) stays put.
shell::PosicaoFisica posicao_mantendo_canto(shell::PosicaoFisica posicao, shell::TamanhoFisico tamanho,
                                            shell::TamanhoLogico mini, double escala);

// Enters (ativo) or leaves mini mode on the window labelled "main".
shell::Resultado<void> modo_mini(shell::Aplicacao& app, bool ativo, bool compacto);

}  // namespace vandrel
