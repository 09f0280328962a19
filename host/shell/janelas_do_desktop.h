// The desktop's top-level windows, as a sweep over them sees them: list
// them, ask each one's visibility, class and title, hide it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/resultado.h"

namespace shell {

using IdDeJanela = uint64_t;

// A connection of its own to the desktop. One thread opens it and alone
// calls it; destroying it closes the connection.
class JanelasDoDesktop {
 public:
  virtual ~JanelasDoDesktop() = default;

  // Every top-level client window of the desktop, other programs' too.
  virtual Resultado<std::vector<IdDeJanela>> listar() = 0;
  // Shown on screen (itself and everything it sits in mapped).
  virtual Resultado<bool> visivel(IdDeJanela janela) = 0;
  // The window's class name, its bytes as the program stored them.
  virtual Resultado<std::string> classe(IdDeJanela janela) = 0;
  // The window's title as UTF-8 (invalid sequences left as they came).
  virtual Resultado<std::string> titulo(IdDeJanela janela) = 0;
  // Hides the window for good: window managers let go of it as well.
  virtual Resultado<void> esconder(IdDeJanela janela) = 0;
};

// Opens a connection; nothing when there is no desktop to connect to.
using AbridorDeJanelas = std::function<std::unique_ptr<JanelasDoDesktop>()>;

// --- the Linux back end (shell/gtk) --------------------------------------

// The X server named by DISPLAY.
std::unique_ptr<JanelasDoDesktop> abrir_janelas_x11();

}  // namespace shell
