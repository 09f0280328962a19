// Generation counter of the screen-sound capture: a capture is live while
// the counter holds its generation.
#pragma once

#include <atomic>
#include <cstdint>

namespace vandrel {

inline std::atomic<uint32_t> GERACAO_DO_SOM{0};

// Ends the capture of `geracao` if it is still the live one.
inline void parar_som_da_tela(uint32_t geracao) {
  uint32_t esperado = geracao;
  GERACAO_DO_SOM.compare_exchange_strong(esperado, geracao + 1u);  // wraps at 2^32
}

}  // namespace vandrel
