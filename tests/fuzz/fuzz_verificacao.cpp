// Forged command texts, window and web-view labels and page URLs reach the
// command-permission check and the bridge's routing: nothing may crash, and
// every call is answered exactly once.
//
// Input: command, window label, web-view label and page URL, each ended by
// a NUL byte; the rest is the arguments' JSON text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "config/capacidade.h"
#include "config/catalogo.h"
#include "shell/modulos/modulos.h"
#include "shell/modulos/modulos_notificacao.h"
#include "shell/ponte.h"
#include "shell/teste/teste.h"

namespace {

const vandrel::config::ResolvedCapability& capacidade() {
  static const auto cap = vandrel::config::capacidade_da_janela_principal(vandrel::config::construir_catalogo());
  return cap;
}

std::string campo(std::string_view& resto) {
  const auto fim = resto.find('\0');
  std::string valor(resto.substr(0, fim));
  resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
  return valor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
  const std::string comando = campo(resto);
  const std::string rotulo = campo(resto);
  const std::string rotulo_do_webview = campo(resto);
  const std::string url = campo(resto);
  // The origin as the back end judges it from the page's address.
  const shell::Origem origem{shell::eh_origem_local(url), url};

  // The check alone, with labels the bridge itself would not pass.
  const auto barra = comando.find(shell::kSeparadorDeModulo);
  const std::string_view modulo = std::string_view(comando).substr(0, barra);
  const std::string_view nome =
      barra == std::string::npos ? std::string_view(comando) : std::string_view(comando).substr(barra + 1);
  const shell::PedidoDeVerificacao pedido{modulo, nome, rotulo, rotulo_do_webview, &origem};
  const bool admitido = vandrel::config::verificar_chamada(capacidade(), pedido);
  // Only the window "main" on the local origin is ever admitted.
  if (admitido && (rotulo != "main" || !origem.local)) std::abort();
  (void)vandrel::config::url_admitida(capacidade(), url, !rotulo_do_webview.empty());

  // The bridge's routing into the module handlers on the in-memory back
  // end: the desktop back end's modules less start-with-login, which lives
  // there. The application is renewed now and then so that what the
  // handlers record (emitted events, toasts) stays small; the windows are
  // fresh every run.
  static std::unique_ptr<shell::teste::AplicacaoDeTeste> app;
  static unsigned execucoes = 0;
  if (!app || ++execucoes % 4096 == 0) app = std::make_unique<shell::teste::AplicacaoDeTeste>();
  static shell::Ponte ponte = [] {
    shell::Ponte p(nullptr, [](const shell::PedidoDeVerificacao& v) {
      return vandrel::config::verificar_chamada(capacidade(), v);
    });
    shell::registrar_modulos(p, [](std::string_view u, bool com_programa) {
      return vandrel::config::url_admitida(capacidade(), u, com_programa);
    });
    shell::registrar_modulo_de_notificacao(p);
    return p;
  }();
  for (const auto& j : app->janelas()) app->remover_janela(j->rotulo());
  app->urls_abertas.clear();
  auto janela = app->adicionar_janela(rotulo);
  if (rotulo != "main") app->adicionar_janela("main");

  int respostas = 0;
  {
    shell::Chamada c;
    c.comando = comando;
    auto args = shell::Json::parse(resto.begin(), resto.end(), nullptr, false);
    c.argumentos = args.is_discarded() ? shell::Json::object() : std::move(args);
    c.janela = janela;
    c.app = app.get();
    c.origem = origem;
    c.resposta = shell::Respondedor([&](bool, shell::Json) { ++respostas; });
    ponte.receber(std::move(c));
  }
  app->executar_pendentes();
  if (respostas != 1) std::abort();
  return 0;
}
