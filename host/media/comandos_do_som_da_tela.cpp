// Commands of the screen-sound capture.
#include "media/geracao.h"
#include "media/som_da_tela.h"
#include "src/despacho.h"

namespace vandrel {

namespace {

// Stops by the generation number the page sends, then answers null.
void parar(shell::Chamada& c, Argumentos& a) {
  parar_som_da_tela(a.obter<uint32_t>("geracao"));
  c.resposta.resolver(nullptr);
}

// The capture starter comes from the app's CapturaDoSistema when the state manages one. Otherwise
// an empty IniciadorDeCaptura is passed on, and iniciar_som_da_tela's answer goes back to the
// page.
void som_da_tela_sem_vandrel(shell::Chamada& c, Argumentos& a) {
  shell::IniciadorDeCaptura iniciar;
  if (const auto* sistema = c.app->estado().obter<shell::CapturaDoSistema>()) iniciar = sistema->iniciar;
  c.resposta.responder(
      iniciar_som_da_tela(*c.app, c.janela, a.obter<std::shared_ptr<shell::CanalDaPagina>>("canal"), std::move(iniciar)));
}

}  // namespace

std::vector<ComandoDoHost> comandos_do_som_da_tela() {
  using T = TipoDeArgumento;
  return {
      {"parar_som_da_tela", Execucao::Sincrona, {{"geracao", T::U32}}, parar},
      {"som_da_tela_sem_vandrel", Execucao::Assincrona, {{"canal", T::Canal}}, som_da_tela_sem_vandrel},
  };
}

}  // namespace vandrel
