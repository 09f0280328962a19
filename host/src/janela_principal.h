// Brings the main window back: show, unminimise, focus.
#pragma once

#include <functional>

#include "config/configuracao.h"
#include "shell/aplicacao.h"

namespace vandrel {

inline constexpr std::string_view kJanelaPrincipal = config::kRotuloDaJanelaPrincipal;

// Callable from any thread: the work is handed to the window thread. Every
// failure (no window "main", a failed step, a closed event loop) is ignored.
void mostrar_janela_principal(shell::Aplicacao& app);

// The same, then `depois` on the window thread once the window is shown, so
// whatever follows is ordered after the show. When the event loop takes no
// more work, `depois` runs at once on the calling thread.
void mostrar_janela_principal_e_depois(shell::Aplicacao& app, std::function<void()> depois);

}  // namespace vandrel
