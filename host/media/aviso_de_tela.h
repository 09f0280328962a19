// Hides the notice bar that the web view opens as a top-level window of its
// own while the page captures the screen: a sweep over the desktop's
// top-level windows, on a thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/janelas_do_desktop.h"

namespace vandrel {

inline constexpr int kPassesDaVarredura = 20;
inline constexpr std::chrono::milliseconds kIntervaloDaVarredura{250};
// What the window test reads of a class and of a title, in UTF-16 units.
inline constexpr std::size_t kUnidadesDaClasse = 63;
inline constexpr std::size_t kUnidadesDoTitulo = 255;
inline constexpr std::string_view kClasseDaBarra = "Chrome_WidgetWin_1";
// The web view's developer-tools windows have the bar's class and name the
// host as well.
inline constexpr std::string_view kInicioDasFerramentas = "DevTools";

using Pausa = std::function<void(std::chrono::milliseconds)>;

void dormir(std::chrono::milliseconds tempo);

// Managed state: how a sweep reaches the desktop and waits between passes.
// Without it, or without a desktop, a sweep ends at once.
struct VarreduraDeJanelas {
  shell::AbridorDeJanelas abrir;
  Pausa pausa = dormir;
};

// `texto` read as UTF-16 and cut to its first `unidades` units, back as
// UTF-8: invalid bytes, and the half of a pair that the cut leaves
// unpaired, become U+FFFD.
std::string cortar_em_utf16(std::string_view texto, std::size_t unidades);

// The window test of one top-level window: hides it when it is the bar.
void esconder_barra_de_compartilhamento(shell::JanelasDoDesktop& desktop, shell::IdDeJanela janela);

// The sweep thread's body: 20 passes, each followed by a 250 ms pause, over
// a connection of its own, closed at the end.
void varredura_de_janelas(const VarreduraDeJanelas& varredura);

// Starts a sweep on a new detached thread and returns at once.
void iniciar_varredura(VarreduraDeJanelas varredura);

}  // namespace vandrel
