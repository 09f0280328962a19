// Desktop toasts through the freedesktop notification service on D-Bus
// (GDBus only). Every toast is new (replaces_id 0); a click on it calls
// `ao_clicar`, its close `ao_fechar`. Show toasts from the thread whose
// main context dispatches the signals (the window thread).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "shell/aplicacao.h"

namespace shell::gtk {

class AvisosDbus {
 public:
  // `endereco`: a D-Bus address; empty: the session bus.
  explicit AvisosDbus(std::string nome_do_app = "Vandrel", std::string endereco = {});
  ~AvisosDbus();
  AvisosDbus(const AvisosDbus&) = delete;
  AvisosDbus& operator=(const AvisosDbus&) = delete;

  // An error text when there is no bus or no server, or the server refused.
  // `icone`: the toast's icon file (app_icon), none when empty.
  Resultado<void> mostrar(Aviso aviso, const std::string& icone = {});
  // Toasts shown whose close has not been reported yet (bounded).
  size_t abertos() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
};

// Text for a server that reads markup in the body: <, > and & shown as typed.
std::string escapar_markup(const std::string& texto);

}  // namespace shell::gtk
