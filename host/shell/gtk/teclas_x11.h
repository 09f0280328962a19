// Global shortcuts as X11 key grabs on the root window, through GDK's own
// X connection: a GDK filter on the root window sees the presses and the
// releases. Without an X display (Wayland only) nothing can be grabbed.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "shell/teclas_globais.h"

namespace shell::gtk {

class TeclasX11 : public TeclasGlobais {
 public:
  TeclasX11() = default;
  ~TeclasX11() override;
  TeclasX11(const TeclasX11&) = delete;
  TeclasX11& operator=(const TeclasX11&) = delete;

  Resultado<void> disponivel() override;
  Resultado<void> capturar(const Acelerador& acelerador) override;
  void liberar(const Acelerador& acelerador) override;
  void ao_evento(AoEvento tratador) override { tratador_ = std::move(tratador); }

 private:
  struct Captura {
    Acelerador acelerador;
    unsigned codigo = 0;   // X keycode
    unsigned mascara = 0;  // X modifier mask, without the lock keys
    bool pressionada = false;
  };
  static GdkFilterReturn filtrar(GdkXEvent* evento, GdkEvent*, gpointer dados);
  // The grab of every lock-key state of `c`; false with `erro` set when the
  // server refused one (the others are let go again).
  bool agarrar(const Captura& c, int& erro);
  void soltar(const Captura& c);

  std::vector<Captura> capturas_;
  AoEvento tratador_;
  bool filtrando_ = false;
};

}  // namespace shell::gtk
