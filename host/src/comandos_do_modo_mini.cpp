/*
 * Exposes modo_mini as a synchronous host command. ativo is required, compacto is false when
 * absent or null, and the call answers with what modo_mini returns.
 */
#include "src/despacho.h"
#include "src/modo_mini.h"

namespace vandrel {

namespace {

void comando_modo_mini(shell::Chamada& c, Argumentos& a) {
  const bool ativo = a.obter<bool>("ativo");
  const bool compacto = a.opcional<bool>("compacto").value_or(false);
  c.resposta.responder(modo_mini(*c.app, ativo, compacto));
}

}  // namespace

std::vector<ComandoDoHost> comandos_do_modo_mini() {
  using T = TipoDeArgumento;
  return {
      {"modo_mini", Execucao::Sincrona, {{"ativo", T::Booleano}, {"compacto", T::Booleano, true}}, comando_modo_mini},
  };
}

}  // namespace vandrel
