/*
 * Checks the main window's resolved capability against the catalogue data and against the bridge.
 * One test pins the exact 125 allowed addresses, each with a single local grant for "main", plus
 * the opener's four URL scope entries. Other tests are table-driven over verificar_chamada,
 * casa_curinga and url_admitida, and build small capabilities to reach remote origins, label
 * wildcards, web-view labels and denials. The PonteComCapacidade fixture wires a test application,
 * two windows, a bridge whose check is verificar_chamada and module handlers whose URL check is
 * url_admitida; it then sends calls through ponte.receber and records each reply.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/capacidade.h"
#include "shell/modulos/modulos.h"
#include "shell/ponte.h"
#include "shell/teste/teste.h"

namespace vandrel::config {
namespace {

// Built once on first use and shared by every test; a test that needs a changed capability copies
// it rather than altering it.
const ResolvedCapability& capacidade() {
  static const ResolvedCapability cap = capacidade_da_janela_principal(construir_catalogo());
  return cap;
}

// Origins in the shape the back end reports them: a local content page and a remote one.
const shell::Origem kLocal{true, "vandrel://localhost/index.html"};
const shell::Origem kRemota{false, "https://vandrel.app/index.html"};

TEST(Capacidade, CentoEVinteECincoEnderecosComUmaConcessaoLocalParaMain) {
  const std::map<std::string, std::vector<std::string>> esperado = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        std::string(shell::kComandoDaVersaoDoShell), "version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register", "unregister_all"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize"}},
  };
  // The expected list, flattened in the same byte order the map must keep.
  std::vector<std::string> esperados;
  for (const auto& [modulo, comandos] : esperado) {
    for (const auto& c : comandos) esperados.push_back(modulo + "|" + c);
  }
  std::vector<std::string> obtidos;
  for (const auto& [endereco, grants] : capacidade().permitidas) {
    obtidos.push_back(endereco.modulo + "|" + endereco.comando);
    // Each address must be reached by exactly one reference in the main window's lines; a second
    // reference to the same command would add a second grant and stop the test here.
    ASSERT_EQ(grants.size(), 1u) << obtidos.back();
    const CommandGrant& g = grants[0];
    EXPECT_TRUE(g.origem.local);
    EXPECT_EQ(g.padroes_de_janela, std::vector<std::string>{"main"});
    EXPECT_TRUE(g.padroes_de_webview.empty());
    EXPECT_FALSE(g.numero_de_escopo);
  }
  // 125 is the sum of the expected lists: 8 app, 3 autostart, 4 event, 2 global-shortcut, 5 image,
  // 22 menu, 16 notification, 1 opener, 8 path, 1 process, 1 resources, 12 tray, 4 updater, 4
  // webview and 34 window.
  EXPECT_EQ(obtidos.size(), 125u);
  // Guards the literal itself. If the expected lists were out of byte order, the comparison with
  // the map's iteration order would fail for ordering alone.
  EXPECT_TRUE(std::is_sorted(esperados.begin(), esperados.end()));
  EXPECT_EQ(obtidos, esperados);

  EXPECT_TRUE(capacidade().negadas.empty());
  EXPECT_TRUE(capacidade().escopos_de_comando.empty());
  EXPECT_FALSE(capacidade().verificar_comandos_proprios);
  // Only the opener has module scope. allow-default-urls is referenced once and opener's default
  // set is not, so each of its four URL patterns appears once, in the permission's order.
  ASSERT_EQ(capacidade().escopos_de_modulo.size(), 1u);
  const ModuleScope& opener = capacidade().escopos_de_modulo.at("opener");
  EXPECT_EQ(opener.permitidas,
            (std::vector<ScopeEntry>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.negadas.empty());
}

TEST(Capacidade, VerificacaoDaJanelaPrincipal) {
  struct Caso {
    const char* modulo;
    const char* comando;
    const char* janela;
    const shell::Origem* origem;
    bool admitido;
  };
  // A remote origin for the music window, distinct from kRemota.
  const shell::Origem musica{false, "https://music.example.com/"};
  const Caso casos[] = {
      {"window", "minimize", "main", &kLocal, true},
      {"window", "toggle_maximize", "main", &kLocal, true},
      {"window", "close", "main", &kLocal, true},
      {"window", "start_dragging", "main", &kLocal, true},
      {"window", "is_maximized", "main", &kLocal, true},
      {"event", "listen", "main", &kLocal, true},
      {"window", "set_focus", "main", &kLocal, false},
      {"window", "show", "main", &kLocal, false},
      {"window", "set_size", "main", &kLocal, false},
      {"window", "unminimize", "main", &kLocal, false},
      {"process", "exit", "main", &kLocal, false},
      {"opener", "open_path", "main", &kLocal, false},
      {"opener", "reveal_item_in_dir", "main", &kLocal, false},
      {"global-shortcut", "unregister", "main", &kLocal, false},
      {"webview", "print", "main", &kLocal, false},
      {"window", "nada", "main", &kLocal, false},
      // Catalogue keys are not addresses.
      {"core:window", "minimize", "main", &kLocal, false},
      // The music window: neither its label nor its origin is granted.
      {"window", "minimize", "musica", &musica, false},
      {"window", "minimize", "musica", &kLocal, false},
      // The main window after leaving the local content origin.
      {"window", "minimize", "main", &kRemota, false},
      {"event", "listen", "main", &kRemota, false},
      // Labels match whole, not by prefix.
      {"window", "minimize", "mainx", &kLocal, false},
      {"window", "minimize", "", &kLocal, false},
      {"window", "minimize", "main", nullptr, false},
  };
  for (const Caso& c : casos) {
    // Each case passes the same label as window and web view. The main window's grants have no
    // web-view patterns, so only the window label decides.
    shell::PedidoDeVerificacao pedido{c.modulo, c.comando, c.janela, c.janela, c.origem};
    EXPECT_EQ(verificar_chamada(capacidade(), pedido), c.admitido)
        << c.modulo << "|" << c.comando << " from " << c.janela;
  }
}

// Paths the main window's table does not exercise: remote grants, label
// wildcards, web-view labels and denied grants.
TEST(Capacidade, ConcessoesRemotasCuringasENegadas) {
  const ModulePermissionTable catalogo = construir_catalogo();
  auto r = resolver_capacidade(catalogo,
                               {{"core:window", {"allow-minimize"}, {false, "https://*.example.org/*"}, {"mus*"}, {}},
                                {"core:window", {"allow-show"}, {true, {}}, {}, {"painel"}},
                                {"core:window", {"allow-close", "deny-close"}, {true, {}}, {"main"}, {}}});
  ASSERT_TRUE(r.ok()) << r.erro();
  const ResolvedCapability& cap = r.valor();
  auto admite = [&](const char* cmd, const char* janela, const char* webview, const shell::Origem& o) {
    return verificar_chamada(cap, shell::PedidoDeVerificacao{"window", cmd, janela, webview, &o});
  };
  const shell::Origem certa{false, "https://a.example.org/x"};
  const shell::Origem errada{false, "https://a.example.com/x"};
  // certa matches the URL pattern and "musica" matches "mus*". The .com origin fails the pattern,
  // the local origin fails because the grant is remote, and "main" fails the label pattern.
  EXPECT_TRUE(admite("minimize", "musica", "musica", certa));
  EXPECT_FALSE(admite("minimize", "musica", "musica", errada));
  EXPECT_FALSE(admite("minimize", "musica", "musica", kLocal));
  EXPECT_FALSE(admite("minimize", "main", "main", certa));
  // With no window patterns, the web-view label alone admits: any window label passes when the web
  // view is "painel", and none passes otherwise.
  EXPECT_TRUE(admite("show", "qualquer", "painel", kLocal));
  EXPECT_FALSE(admite("show", "painel", "outro", kLocal));
  // A denied address is refused although a grant allows it.
  EXPECT_EQ(cap.permitidas.count({"window", "close"}), 1u);
  EXPECT_FALSE(admite("close", "main", "main", kLocal));

  // An identifier the core:window manifest lacks makes resolution fail, and the message carries
  // the full reference.
  auto falha = resolver_capacidade(catalogo, {{"core:window", {"allow-voar"}, {true, {}}, {"main"}, {}}});
  ASSERT_FALSE(falha.ok());
  EXPECT_NE(falha.erro().find("core:window:allow-voar"), std::string::npos);
}

TEST(Capacidade, Curinga) {
  struct Caso {
    const char* padrao;
    const char* texto;
    bool casa;
  };
  const Caso casos[] = {
      {"main", "main", true},          {"main", "mai", false},   {"main", "main2", false}, {"*", "", true},
      {"*", "qualquer", true},         {"a*b", "ab", true},      {"a*b", "axxb", true},    {"a*b", "axxbc", false},
      {"*b*b", "abxbb", true},         {"a**", "a", true},       {"", "", true},           {"", "x", false},
      {"https://*", "https://", true}, {"x*y*z", "xyyyz", true}, {"x*y*z", "xzy", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(casa_curinga(c.padrao, c.texto), c.casa) << c.padrao << " ~ " << c.texto;
}

TEST(Capacidade, UrlAdmitidaPeloEscopoDoOpener) {
  struct Caso {
    const char* url;
    bool com_programa;
    bool admitida;
  };
  // Matching is byte-exact and anchored. An upper-case scheme, a missing "//" or a leading space
  // fails every allowed pattern; ftp:, file: and javascript: have no allow entry; an empty URL
  // matches none, since each pattern starts with fixed text.
  const Caso casos[] = {
      {"https://vandrel.app/convite/abc", false, true},
      {"http://example.com", false, true},
      {"mailto:alguem@example.com", false, true},
      {"tel:+5511999999999", false, true},
      {"https://vandrel.app", true, false},
      {"ftp://example.com/arquivo", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"HTTPS://example.com", false, false},
      {"https:example.com", false, false},
      {" https://example.com", false, false},
      {"", false, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(url_admitida(capacidade(), c.url, c.com_programa), c.admitida) << c.url << " " << c.com_programa;
  }
  // A default-constructed capability has no opener scope at all, so every URL is refused.
  ResolvedCapability sem_escopo;
  EXPECT_FALSE(url_admitida(sem_escopo, "https://example.com", false));
  // A copy of the shared capability with one deny entry added. The deny refuses its host while
  // other https URLs still pass the allow list.
  ResolvedCapability com_negada = capacidade();
  com_negada.escopos_de_modulo["opener"].negadas.push_back({{"url", "https://mau.example/*"}});
  EXPECT_FALSE(url_admitida(com_negada, "https://mau.example/x", false));
  EXPECT_TRUE(url_admitida(com_negada, "https://bom.example/x", false));
}

// The bridge, the module handlers and this table together, as the host
// wires them.
struct PonteComCapacidade : ::testing::Test {
  // Members initialize in declaration order: the app exists before its windows are added, and the
  // bridge exists before the constructor registers module handlers on it.
  shell::teste::AplicacaoDeTeste app;
  std::shared_ptr<shell::teste::JanelaDeTeste> principal = app.adicionar_janela("main");
  std::shared_ptr<shell::teste::JanelaDeTeste> musica = app.adicionar_janela("musica");
  // The bridge's permission check is verificar_chamada over the main window's capability.
  shell::Ponte ponte{nullptr, [](const shell::PedidoDeVerificacao& p) { return verificar_chamada(capacidade(), p); }};

  PonteComCapacidade() {
    // The module handlers get url_admitida as their URL check, so opener|open_url faces both the
    // command check and the opener's URL scope.
    shell::registrar_modulos(ponte,
                             [](std::string_view url, bool com) { return url_admitida(capacidade(), url, com); });
  }

  struct Resposta {
    int vezes = 0;
    bool ok = false;
    shell::Json valor;
  };

  Resposta chamar(std::string comando, shell::Json args, std::shared_ptr<shell::Janela> janela,
                  shell::Origem origem = kLocal) {
    // The reply state sits behind a shared_ptr, so the Respondedor's copy stays valid however long
    // the bridge holds it. The returned value is a copy taken when receber returns, and vezes
    // shows whether the reply had arrived by then.
    auto resposta = std::make_shared<Resposta>();
    shell::Chamada c;
    c.comando = std::move(comando);
    c.argumentos = std::move(args);
    c.janela = std::move(janela);
    c.app = &app;
    c.origem = std::move(origem);
    c.resposta = shell::Respondedor([resposta](bool ok, shell::Json v) {
      ++resposta->vezes;
      resposta->ok = ok;
      resposta->valor = std::move(v);
    });
    ponte.receber(std::move(c));
    return *resposta;
  }
};

TEST_F(PonteComCapacidade, AdmitidosChegamAJanelaERecusadosNomeiamOComando) {
  int pedidos = 0;
  // The hook counts close requests from "main" and prevents them, so an admitted close reaches the
  // window without actually closing it.
  app.ao_evento_da_janela = [&](shell::Aplicacao&, shell::Janela& j, shell::EventoDeJanela& e) {
    if (std::holds_alternative<shell::PedidoDeFechamento>(e) && j.rotulo() == "main") {
      ++pedidos;
      std::get<shell::PedidoDeFechamento>(e).prevenir();
    }
  };
  auto fechar = chamar("window|close", shell::Json::object(), principal);
  EXPECT_EQ(fechar.vezes, 1);
  EXPECT_TRUE(fechar.ok);
  EXPECT_EQ(pedidos, 1);

  auto foco = chamar("window|set_focus", shell::Json::object(), principal);
  EXPECT_EQ(foco.vezes, 1);
  EXPECT_FALSE(foco.ok);
  EXPECT_EQ(foco.valor, "window.set_focus not allowed");
  // Only the admitted close left a trace on the window; the refused set_focus recorded nothing.
  EXPECT_TRUE(principal->registro == std::vector<std::string>{"pedir_fechamento"});

  // The music window on a remote origin matches no grant, and the refusal reply names the command
  // as "module.command".
  auto de_musica = chamar("window|minimize", shell::Json::object(), musica, {false, "https://music.example.com/"});
  EXPECT_FALSE(de_musica.ok);
  EXPECT_EQ(de_musica.valor, "window.minimize not allowed");
  EXPECT_FALSE(musica->minimizada_);

  // menu.new passes the capability check but gets a different reply, saying the shell does not
  // provide it, so a refusal and a missing handler stay distinguishable.
  auto menu = chamar("menu|new", shell::Json::object(), principal);
  EXPECT_EQ(menu.vezes, 1);
  EXPECT_EQ(menu.valor, "this shell does not provide the command menu.new");

  // Both calls pass the command check. ftp fails the opener's URL scope, and only the https URL
  // reaches the application's list of opened URLs.
  auto ftp = chamar("opener|open_url", {{"url", "ftp://example.com"}}, principal);
  EXPECT_FALSE(ftp.ok);
  auto web = chamar("opener|open_url", {{"url", "https://example.com"}}, principal);
  EXPECT_TRUE(web.ok);
  EXPECT_EQ(app.urls_abertas, std::vector<std::string>{"https://example.com"});
}

}  // namespace
}  // namespace vandrel::config
