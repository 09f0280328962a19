// The toast identity on the Linux desktop: a per-user desktop entry named
// after the identifier (Name, Icon) in the XDG data home's applications
// folder; the icon under the XDG data home joined with the identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/identidade_de_avisos.h"
#include "shell/pastas_xdg.h"

namespace shell::gtk {

class IdentidadeDeAvisosXdg : public IdentidadeDeAvisos {
 public:
  // `executavel`: the program the entry names in its Exec key.
  explicit IdentidadeDeAvisosXdg(std::string executavel);

  // Fails when the applications folder cannot be created or written.
  Resultado<void> abrir(const std::string& identificador) override;
  Resultado<void> definir_nome(const std::string& nome) override;
  Resultado<void> definir_icone(const std::string& caminho) override;
  std::optional<std::filesystem::path> pasta_do_icone(const std::string& identificador) override;
  // Writes the entry (whole, through a renamed temporary file).
  void fechar() override;

  // The entry of `identificador`; nothing without a data home.
  static std::optional<std::filesystem::path> caminho_da_entrada(const std::string& identificador);
  // The icon file that the entry of `identificador` names, when it is an
  // absolute path to a file that exists; nothing otherwise.
  static std::optional<std::filesystem::path> icone_da_entrada(const std::string& identificador);

 private:
  std::string executavel_;
  std::optional<std::filesystem::path> entrada_;
  std::optional<std::string> nome_;
  std::optional<std::string> icone_;
};

}  // namespace shell::gtk
