/*
 * Routes each page call: names without '|' go to the host's own handler and only from local pages.
 * Names with '|' are checked by the verifier and then sent to the handler registered under the
 * full "modulo|comando" name. Every branch of receber either answers through the Chamada's
 * responder or hands the Chamada to a handler.
 */
#include "shell/ponte.h"

#include "shell/janela.h"

namespace shell {

bool eh_origem_local(std::string_view url) {
  // First the local-origin prefix must match; then the next character must be the end, '/', '?' or
  // '#'.
  if (url.substr(0, kOrigemLocal.size()) != kOrigemLocal) return false;
  std::string_view resto = url.substr(kOrigemLocal.size());
  // "vandrel://localhost.evil" or "vandrel://localhost:1@x" are not ours.
  return resto.empty() || resto.front() == '/' || resto.front() == '?' || resto.front() == '#';
}

Ponte::Ponte(TratadorDeComando ao_comando, std::function<bool(const PedidoDeVerificacao&)> verificar)
    : ao_comando_(std::move(ao_comando)), verificar_(std::move(verificar)) {}

void Ponte::registrar(std::string modulo, std::string comando, ComandoDeModulo tratador) {
  // The key is the joined name the page sends. Registering the same pair again replaces the
  // earlier handler.
  modulos_[modulo + kSeparadorDeModulo + comando] = std::move(tratador);
}

void Ponte::receber(Chamada chamada) {
  const std::string nome = chamada.comando;
  // Non-object arguments are refused before any routing, host commands included.
  if (!chamada.argumentos.is_object()) {
    chamada.resposta.rejeitar("invalid args for command " + nome + ": expected a JSON object");
    return;
  }
  const auto barra = nome.find(kSeparadorDeModulo);

  if (barra == std::string::npos) {
    // The host's own commands: only pages of the local content origin.
    if (!chamada.origem.local) {
      chamada.resposta.rejeitar("Command " + nome + " not allowed from this origin");
      return;
    }
    // ao_comando_ returning false means it did not take the call, which then gets "not found".
    if (ao_comando_ && ao_comando_(chamada)) return;
    chamada.resposta.rejeitar("Command " + nome + " not found");
    return;
  }

  const std::string_view modulo = std::string_view(nome).substr(0, barra);
  // The split is at the first '|', so any later '|' stays in the command part.
  const std::string_view comando = std::string_view(nome).substr(barra + 1);
  const std::string rotulo = chamada.janela ? chamada.janela->rotulo() : std::string();
  PedidoDeVerificacao pedido{modulo, comando, rotulo, rotulo, &chamada.origem};
  // With no verifier, every module call is refused.
  if (!verificar_ || !verificar_(pedido)) {
    chamada.resposta.rejeitar(std::string(modulo) + "." + std::string(comando) + " not allowed");
    return;
  }
  // The lookup happens only after the verifier admits the call; an unknown name gets the "does not
  // provide" text, with a dot joining module and command.
  auto it = modulos_.find(nome);
  if (it == modulos_.end()) {
    chamada.resposta.rejeitar("this shell does not provide the command " + std::string(modulo) + "." +
                              std::string(comando));
    return;
  }
  it->second(chamada);
}

}  // namespace shell
