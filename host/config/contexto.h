// The application context, assembled once at start-up: the configuration,
// the embedded files, the permission catalogue and the main window's grants.
#pragma once

#include <memory>

#include "config/capacidade.h"
#include "config/catalogo.h"
#include "shell/aplicacao.h"

namespace vandrel::config {

struct ContextoGerado {
  shell::ContextoDaAplicacao aplicacao;
  std::shared_ptr<const ModulePermissionTable> catalogo;
  std::shared_ptr<const ResolvedCapability> capacidade;
};

// The context of this executable; the check and the opener's scope read
// the resolved grants it holds.
ContextoGerado contexto_gerado();

}  // namespace vandrel::config
