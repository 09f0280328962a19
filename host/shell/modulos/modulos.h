// The shell's module commands ("window|minimize", "event|listen", ...),
// written against the Aplicacao and Janela interfaces only. The bridge
// checks every call before a handler here runs.
#pragma once

#include <functional>
#include <string_view>

#include "shell/ponte.h"

namespace shell {

// The application module's command that reports the shell's own version.
inline constexpr std::string_view kComandoDaVersaoDoShell = "toolkit_version";
// This shell layer is versioned with the project.
inline constexpr std::string_view kVersaoDoShell = "0.31.6";

// The opener's scope test: may `url` be opened, and does the page name a
// particular program to open it with?
using UrlAdmitida = std::function<bool(std::string_view url, bool com_programa)>;

// Registers the handlers of the window, event, app, opener and process
// commands. Commands of other modules have no handler here: the bridge
// answers them with its "does not provide" refusal. Without `url_admitida`
// the opener opens nothing.
void registrar_modulos(Ponte& ponte, UrlAdmitida url_admitida);

}  // namespace shell
