// The per-user identity under which the desktop shows the host's toasts:
// a display name and an icon file, kept where the desktop looks them up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/resultado.h"

namespace shell {

class IdentidadeDeAvisos {
 public:
  virtual ~IdentidadeDeAvisos() = default;

  // Opens or creates the identity's record; an error skips the whole step.
  virtual Resultado<void> abrir(const std::string& identificador) = 0;
  virtual Resultado<void> definir_nome(const std::string& nome) = 0;
  // Full path of the icon file, as text.
  virtual Resultado<void> definir_icone(const std::string& caminho) = 0;
  // The per-user folder of the identity's files; nothing when it cannot be
  // resolved. Not created here.
  virtual std::optional<std::filesystem::path> pasta_do_icone(const std::string& identificador) = 0;
  // Ends the record opened by `abrir`; failures are the back end's to ignore.
  virtual void fechar() = 0;
};

}  // namespace shell
