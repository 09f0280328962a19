// The back end chosen by the build provides this entry.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "shell/aplicacao.h"
#include "shell/identidade_de_avisos.h"

namespace shell {

// Builds the application and runs its event loop until it ends. Answers the
// exit code, or an error when the application could not be built.
Resultado<int> executar(Montagem montagem, std::vector<std::string> argumentos);

// Where this desktop keeps the identity of the program's toasts.
std::shared_ptr<IdentidadeDeAvisos> nova_identidade_de_avisos();

}  // namespace shell
