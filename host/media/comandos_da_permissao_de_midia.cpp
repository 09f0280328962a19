// Commands of the web view's media permissions.
#include "media/redefinicao_de_midia.h"
#include "src/despacho.h"

namespace vandrel {

namespace {

void perguntar(shell::Chamada& c, Argumentos&) { c.resposta.responder(perguntar_midia_de_novo(*c.app, c.janela)); }

}  // namespace

std::vector<ComandoDoHost> comandos_da_permissao_de_midia() {
  return {
      // The calling window comes with the call; the page sends no arguments.
      {"perguntar_midia_de_novo", Execucao::Assincrona, {}, perguntar},
  };
}

}  // namespace vandrel
