// Command of the sharing-bar hider.
#include "media/aviso_de_tela.h"
#include "src/despacho.h"

namespace vandrel {

namespace {

void esconder_aviso_de_tela(shell::Chamada& c, Argumentos&) {
  // The answer goes first, so it never waits on the desktop. Without a
  // way to the desktop there is nothing to sweep.
  c.resposta.resolver(nullptr);
  if (const auto* varredura = c.app->estado().obter<VarreduraDeJanelas>()) iniciar_varredura(*varredura);
}

}  // namespace

std::vector<ComandoDoHost> comandos_do_aviso_de_tela() {
  return {
      {"esconder_aviso_de_tela", Execucao::Sincrona, {}, esconder_aviso_de_tela},
  };
}

}  // namespace vandrel
