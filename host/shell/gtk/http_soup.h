// The updater's downloads over libsoup 3, on the calling (worker) thread.
#pragma once

#include "shell/atualizador/http.h"

namespace shell::gtk {

class ClienteHttpSoup : public ClienteHttp {
 public:
  Resultado<void> obter(const std::string& url, const RecepcaoHttp& recepcao) override;
};

}  // namespace shell::gtk
