#include "src/janela_principal.h"

#include <memory>
#include <utility>

namespace vandrel {

namespace {

// On the window thread.
void mostrar_agora(shell::Aplicacao& app) {
  auto janela = app.janela(kJanelaPrincipal);
  if (!janela) return;
  // Each step is tried even when an earlier one failed.
  (void)janela->mostrar();
  (void)janela->desminimizar();
  (void)janela->focar();
}

}  // namespace

void mostrar_janela_principal(shell::Aplicacao& app) { mostrar_janela_principal_e_depois(app, {}); }

void mostrar_janela_principal_e_depois(shell::Aplicacao& app, std::function<void()> depois) {
  auto* a = &app;
  // Shared so that the fallback below can still run `depois` when the
  // closure is refused (a refused closure may already have been moved from).
  auto continuacao = std::make_shared<std::function<void()>>(std::move(depois));
  auto entregue = app.na_thread_da_janela([a, continuacao] {
    mostrar_agora(*a);
    if (*continuacao) (*continuacao)();
  });
  if (!entregue && *continuacao) (*continuacao)();
}

}  // namespace vandrel
