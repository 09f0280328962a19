// Keys grabbed for the whole desktop, whichever program has the focus.
// Every operation runs on the window thread; so does the event callback.
#pragma once

#include <functional>

#include "shell/acelerador.h"
#include "shell/resultado.h"

namespace shell {

class TeclasGlobais {
 public:
  using AoEvento = std::function<void(const Acelerador& acelerador, bool pressionada)>;

  virtual ~TeclasGlobais() = default;

  // An error when this desktop cannot grab keys at all.
  virtual Resultado<void> disponivel() = 0;
  // Grabs the combination whole (every lock-key state) or not at all; the
  // error says why, for example that another program holds it.
  virtual Resultado<void> capturar(const Acelerador& acelerador) = 0;
  virtual void liberar(const Acelerador& acelerador) = 0;
  // Each press and release of a grabbed combination, once (no key repeat).
  virtual void ao_evento(AoEvento tratador) = 0;
};

}  // namespace shell
