// Unread badge, tray tooltip, taskbar flash and desktop toasts of the main
// window, on the shell interface only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/aplicacao.h"
#include "src/inicio.h"

namespace vandrel {

inline constexpr const char* kEventoAvisoClicado = "notificacao-clicada";

// The tray tooltip for `total` unread messages.
std::string dica_de_nao_lidas(uint32_t total);

// Overlay of window "main" from the PNG bytes (none when absent or not a
// PNG) and the tooltip of tray "principal"; each step on its own, every
// failure ignored.
void definir_selo(shell::Aplicacao& app, const std::optional<std::vector<uint8_t>>& png, uint32_t total);

// Informational attention request for window "main" unless it has the focus.
void piscar_na_barra(shell::Aplicacao& app);

// A new silent toast under the application identity; its click runs
// `ao_clicar_no_aviso` with `canal`. The error is the toast facility's text.
shell::Resultado<void> notificar(shell::Aplicacao& app, const std::string& titulo, const std::string& corpo,
                                 std::optional<std::string> canal);

// A toast's click, from any thread: shows the main window, then emits
// "notificacao-clicada" with `canal` when there is one.
void ao_clicar_no_aviso(shell::Aplicacao& app, const std::optional<std::string>& canal);

}  // namespace vandrel
