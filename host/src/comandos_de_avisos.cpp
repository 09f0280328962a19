// Badge, taskbar flash and toasts.
#include "src/despacho.h"
#include "src/selo_e_avisos.h"

namespace vandrel {

namespace {

using shell::Chamada;

void cmd_definir_selo(Chamada& c, Argumentos& a) {
  // png is declared optional, so when it is missing or null it arrives here as nullopt. total has
  // already been range-checked to fit uint32_t, or the call was rejected before this handler ran.
  definir_selo(*c.app, a.opcional<std::vector<uint8_t>>("png"), a.obter<uint32_t>("total"));
  c.resposta.resolver(nullptr);
}

void cmd_piscar_na_barra(Chamada& c, Argumentos&) {
  piscar_na_barra(*c.app);
  c.resposta.resolver(nullptr);
}

// Answers with whatever notificar returns, whereas the other two handlers always resolve with
// null.
void cmd_notificar_windows(Chamada& c, Argumentos& a) {
  c.resposta.responder(notificar(*c.app, a.obter<std::string>("titulo"), a.obter<std::string>("corpo"),
                                 a.opcional<std::string>("canal")));
}

}  // namespace

std::vector<ComandoDoHost> comandos_de_avisos() {
  using T = TipoDeArgumento;
  // All three run synchronously, so the call is answered before despachar_comando returns.
  return {
      {"definir_selo", Execucao::Sincrona, {{"png", T::Bytes, true}, {"total", T::U32}}, cmd_definir_selo},
      {"piscar_na_barra", Execucao::Sincrona, {}, cmd_piscar_na_barra},
      {"notificar_windows",
       Execucao::Sincrona,
       {{"titulo", T::Texto}, {"corpo", T::Texto}, {"canal", T::Texto, true}},
       cmd_notificar_windows},
  };
}

}  // namespace vandrel
