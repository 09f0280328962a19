#include "src/despacho.h"

namespace vandrel {

std::vector<ComandoDoHost> comandos_do_modo_mini() { return {}; }

}  // namespace vandrel
