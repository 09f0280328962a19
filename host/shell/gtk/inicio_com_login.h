// Start with the user's login: an XDG autostart entry whose command starts
// the executable with the extra arguments, and the page's commands
// `autostart|enable`, `autostart|disable` and `autostart|is_enabled`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/pastas_xdg.h"
#include "shell/ponte.h"
#include "shell/resultado.h"

namespace shell::gtk {

// One argument of a desktop entry's Exec value: quoted when it holds a
// reserved character, "%" doubled.
std::string citar_para_exec(const std::string& argumento);
// The Exec value of `argumentos` (the program first).
std::string linha_de_exec(const std::vector<std::string>& argumentos);

class InicioComLogin {
 public:
  InicioComLogin(std::string identificador, std::string nome, std::string executavel,
                 std::vector<std::string> argumentos_extras);

  // <config>/autostart/<identificador>.desktop, resolved at every call.
  std::optional<std::filesystem::path> caminho() const;
  Resultado<void> ativar() const;
  // An absent entry is no error.
  Resultado<void> desativar() const;
  // The entry exists and is not switched off (Hidden, or the GNOME key).
  Resultado<bool> ativo() const;

 private:
  std::string identificador_;
  std::string nome_;
  std::string executavel_;
  std::vector<std::string> argumentos_extras_;
};

// Registers the three commands; the identifier and the name come from the
// calling application's context.
void registrar_modulo_de_inicio(Ponte& ponte, std::string executavel, std::vector<std::string> argumentos_extras);

}  // namespace shell::gtk
