#include "src/despacho.h"

namespace vandrel {

std::vector<ComandoDoHost> comandos_de_avisos() { return {}; }

}  // namespace vandrel
