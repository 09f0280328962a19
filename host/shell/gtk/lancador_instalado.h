// The launcher entry of an install folder (share/applications/<id>.desktop)
// names the executable by its absolute path; an update's tree was built for
// another folder, so its entry is pointed at this one before the swap.
#pragma once

#include <filesystem>
#include <string>

#include "shell/atualizador/instalacao.h"
#include "shell/resultado.h"

namespace shell::gtk {

Resultado<void> apontar_lancador(const std::filesystem::path& nova, const PastaDeInstalacao& destino,
                                 const std::string& identificador);

}  // namespace shell::gtk
