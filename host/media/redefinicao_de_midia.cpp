#include "media/redefinicao_de_midia.h"

#include <utility>

#include "media/origem.h"

namespace vandrel {

void redefinir_permissoes_de_midia(shell::Janela* janela, const std::string& origem, shell::Remetente<bool> remetente) {
  if (janela == nullptr) {
    remetente.enviar(false);
    return;
  }
  // Both kinds in one request: the web view keeps them in one step. Each
  // completion holds a sender of its own; a failed send (the command no
  // longer listens) is ignored.
  auto pedido = janela->redefinir_permissoes({shell::TipoDeMidia::Microfone, shell::TipoDeMidia::Camera}, origem,
                                             [r = remetente](bool feito) mutable { (void)r.enviar(feito); });
  if (!pedido) remetente.enviar(false);
}

shell::Resultado<void> perguntar_midia_de_novo(shell::Aplicacao& app, std::shared_ptr<shell::Janela> janela) {
  if (!janela) return shell::falha("sem janela");

  // 1. The calling window's address, read on the window thread.
  auto [remetente_do_endereco, receptor_do_endereco] = shell::canal_unico<shell::Resultado<std::string>>();
  auto lido = app.na_thread_da_janela([janela, r = std::move(remetente_do_endereco)]() mutable {
    r.enviar(janela->endereco());
  });
  if (!lido) return shell::falha(lido.erro());
  auto endereco = receptor_do_endereco.receber();
  if (!endereco) return shell::falha(endereco.erro());
  if (!endereco.valor()) return shell::falha(endereco.valor().erro());
  const std::string origem = serializar_origem(endereco.valor().valor());

  // 2. The resets, on the window thread; the closure holds one sender.
  auto [remetente, receptor] = shell::canal_unico<bool>();
  auto entregue = app.na_thread_da_janela([janela, origem, r = std::move(remetente)]() mutable {
    redefinir_permissoes_de_midia(janela.get(), origem, std::move(r));
  });
  if (!entregue) return shell::falha(entregue.erro());

  // 3. Two answers of true, each within the wait.
  for (int i = 0; i < 2; ++i) {
    auto resposta = receptor.receber_por(kEsperaPorResposta);
    if (!resposta || !resposta.valor()) return shell::falha(kRecusaNaoDesfeita);
  }
  return {};
}

}  // namespace vandrel
