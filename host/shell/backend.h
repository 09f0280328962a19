// The back end chosen by the build provides this entry.
#pragma once

#include <string>
#include <vector>

#include "shell/aplicacao.h"

namespace shell {

// Builds the application and runs its event loop until it ends. Answers the
// exit code, or an error when the application could not be built.
Resultado<int> executar(Montagem montagem, std::vector<std::string> argumentos);

}  // namespace shell
