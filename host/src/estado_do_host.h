// Managed state of the host that the commands and handlers share.
#pragma once

#include <atomic>

namespace vandrel {

// Close requests hide the window to the tray while `fechar_na_bandeja` is true.
struct Preferencias {
  explicit Preferencias(bool fechar) : fechar_na_bandeja(fechar) {}
  std::atomic<bool> fechar_na_bandeja;
};

// True when the previous run ended without an orderly exit; the first
// query takes it.
struct SessaoAnterior {
  explicit SessaoAnterior(bool v) : encerrou_mal(v) {}
  std::atomic<bool> encerrou_mal;
};

}  // namespace vandrel
