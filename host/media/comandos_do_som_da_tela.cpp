// Commands of the screen-sound capture.
#include "media/geracao.h"
#include "src/despacho.h"

namespace vandrel {

namespace {

void parar(shell::Chamada& c, Argumentos& a) {
  parar_som_da_tela(a.obter<uint32_t>("geracao"));
  c.resposta.resolver(nullptr);
}

}  // namespace

std::vector<ComandoDoHost> comandos_do_som_da_tela() {
  using T = TipoDeArgumento;
  return {
      {"parar_som_da_tela", Execucao::Sincrona, {{"geracao", T::U32}}, parar},
  };
}

}  // namespace vandrel
