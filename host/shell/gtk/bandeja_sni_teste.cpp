/*
 * Tests the StatusNotifierItem tray back end on a private session bus. Each fixture test creates a
 * tray on one connection and reads or calls it from a second client connection, while esperar
 * iterates the default main context so the tray's handlers, which run on this thread, can answer.
 * A local Vigia plays the StatusNotifierWatcher on a third connection, to check registration with
 * a watcher that comes before the tray, after it, or after another one leaves. The tests cover
 * pixel and shortcut conversion, item properties, tooltip changes, activation events, the dbusmenu
 * layout and events, failure on a closed or null connection, and an external Python module that
 * reads and clicks the way a panel does.
 */
#include "shell/gtk/bandeja_sni.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/gtk/bandeja_sni_barramento_de_teste.h"
#include "shell/teste/teste.h"

namespace shell::gtk {
namespace {

using teste::BarramentoDeTeste;
using E = EventoDaBandeja;

// A StatusNotifierWatcher of the test's own: owns the name on a
// connection of its own and records every registration.
class Vigia {
 public:
  // The object is exported before the name is requested, so a tray that reacts to the name's new
  // owner finds RegisterStatusNotifierItem already served when it calls it.
  Vigia() : conexao_(BarramentoDeTeste::conectar()) {
    static const char xml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>";
    // The registered interface info points into this node, so the node is released only after the
    // object is unregistered in the destructor.
    no_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Only a method handler is set; the interface declares no properties, so the get and set slots
    // stay null.
    static const GDBusInterfaceVTable tabela = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
           GDBusMethodInvocation* inv, gpointer d) {
          const gchar* s = nullptr;
          // "&s" borrows the string from the parameters; emplace_back copies it into the vector
          // before the call returns.
          g_variant_get(p, "(&s)", &s);
          static_cast<Vigia*>(d)->registros.emplace_back(s);
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {nullptr}};
    registro_ = g_dbus_connection_register_object(conexao_, "/StatusNotifierWatcher", no_->interfaces[0], &tabela,
                                                  this, nullptr, nullptr);
    // Synchronous, so the bus has handled the request before the constructor returns. Only the
    // arrival of a reply is checked, not its result code.
    GVariant* r = g_dbus_connection_call_sync(
        conexao_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    EXPECT_NE(r, nullptr);
    if (r) g_variant_unref(r);
  }
  // Closing the connection drops its bus name, which is how a test makes the watcher leave.
  ~Vigia() {
    g_dbus_connection_unregister_object(conexao_, registro_);
    BarramentoDeTeste::fechar(conexao_);
    g_dbus_node_info_unref(no_);
  }
  // Every registered item name, in arrival order. It grows only while the main context is
  // iterated, because the handler is dispatched from it.
  std::vector<std::string> registros;

 private:
  GDBusConnection* conexao_;
  GDBusNodeInfo* no_ = nullptr;
  guint registro_ = 0;
};

// Two connections per test: `conexao` serves the tray and `cliente` plays the panel, so every call
// crosses the bus between separate peers.
class BandejaSniTeste : public BarramentoDeTeste {
 protected:
  void SetUp() override {
    conexao = conectar();
    cliente = conectar();
    app.contexto_.nome = "Vandrel";
  }
  // The tray goes first, while the connection it is exported on is still open; only then are the
  // connections closed.
  void TearDown() override {
    bandeja.reset();
    fechar(cliente);
    fechar(conexao);
  }

  // The entries become dbusmenu ids 1, 2 and 3 in this order, with id 0 as the root (see
  // LayoutDoMenu). The third is disabled and has an underscore and a shortcut, to check label
  // escaping and the shortcut property.
  DefinicaoDeBandeja definicao() {
    DefinicaoDeBandeja d;
    d.id = "principal";
    // Two pixels: opaque red, half-transparent blue.
    d.icone = ImagemRgba{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    d.dica = "Vandrel";
    d.menu = {{"abrir", "Abrir Vandrel", true, std::nullopt},
              {"sair", "Sair", true, std::nullopt},
              {"outro", "Com_sublinhado", false, std::string("Ctrl+Q")}};
    // With this false, Activate is delivered to ao_evento as a left-button release (see
    // ActivateEhOCliqueEsquerdoSolto).
    d.menu_no_clique_esquerdo = false;
    d.ao_menu = [this](Aplicacao& a, const std::string& id) {
      EXPECT_EQ(&a, &app);
      menus.push_back(id);
    };
    // Runs only after criar has assigned `bandeja`, so the pointer compared here is the tray under
    // test.
    d.ao_evento = [this](Bandeja& b, const EventoDaBandeja& e) {
      EXPECT_EQ(&b, bandeja.get());
      eventos.push_back(e);
    };
    return d;
  }

  // The tray is served on this thread's default main context, so its replies arrive only while a
  // helper such as chamar or esperar iterates it.
  void criar() {
    auto r = BandejaSni::criar(app, definicao(), conexao);
    ASSERT_TRUE(r.ok()) << r.erro();
    bandeja = r.valor();
  }

  // These helpers address the tray by its well-known name from the client connection, as a panel
  // would.
  GVariant* item(const char* metodo, GVariant* p, std::string* erro = nullptr) {
    return chamar(cliente, bandeja->nome_no_barramento().c_str(), "/StatusNotifierItem",
                  "org.kde.StatusNotifierItem", metodo, p, erro);
  }
  GVariant* menu(const char* metodo, GVariant* p, std::string* erro = nullptr) {
    return chamar(cliente, bandeja->nome_no_barramento().c_str(), "/MenuBar", "com.canonical.dbusmenu", metodo, p,
                  erro);
  }
  GVariant* prop(const char* nome) {
    return propriedade(cliente, bandeja->nome_no_barramento().c_str(), "/StatusNotifierItem",
                       "org.kde.StatusNotifierItem", nome);
  }

  GDBusConnection* conexao = nullptr;
  GDBusConnection* cliente = nullptr;
  shell::teste::AplicacaoDeTeste app;
  std::shared_ptr<BandejaSni> bandeja;
  std::vector<std::string> menus;
  std::vector<EventoDaBandeja> eventos;
};

// Each pixel's four bytes rotate right by one: {1,2,3,4} becomes {4,1,2,3}. A 2x2 image needs 16
// bytes, so four give an empty result.
TEST(BandejaSniConversao, RgbaViraArgbEmOrdemDeRede) {
  EXPECT_EQ(para_argb32(ImagemRgba{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}), (std::vector<uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  EXPECT_TRUE(para_argb32(ImagemRgba{2, 2, {1, 2, 3, 4}}).empty());  // fewer pixels than the size says
  EXPECT_TRUE(para_argb32(ImagemRgba{}).empty());
  EXPECT_EQ(teclas_do_atalho("Ctrl+Shift+Q"), (std::vector<std::string>{"Control", "Shift", "Q"}));
  // The final "+" is the key itself, not a separator, so "CmdOrCtrl++" splits into the modifier
  // and "+".
  EXPECT_EQ(teclas_do_atalho("CmdOrCtrl++"), (std::vector<std::string>{"Control", "+"}));
}

TEST_F(BandejaSniTeste, SemVigiaNaoFalhaERegistraComCadaNovoVigia) {
  criar();
  // The trailing counter after the pid is not checked; rfind(prefixo, 0) == 0 is a starts-with
  // test.
  const std::string prefixo = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(bandeja->nome_no_barramento().rfind(prefixo, 0), 0u) << bandeja->nome_no_barramento();
  // The item is on the bus before any watcher.
  EXPECT_EQ(texto(prop("Id")), "principal");

  auto primeiro = std::make_unique<Vigia>();
  ASSERT_TRUE(esperar([&] { return !primeiro->registros.empty(); }));
  EXPECT_EQ(primeiro->registros, std::vector<std::string>{bandeja->nome_no_barramento()});

  // The second watcher is also registered with, so the tray keeps following the watcher name
  // instead of registering only once.
  primeiro.reset();  // the panel goes away and another takes its place
  Vigia segundo;
  ASSERT_TRUE(esperar([&] { return !segundo.registros.empty(); }));
  EXPECT_EQ(segundo.registros, std::vector<std::string>{bandeja->nome_no_barramento()});
}

// The reverse order of SemVigiaNaoFalha...: here the watcher owns its name before the tray exists.
TEST_F(BandejaSniTeste, VigiaQueJaEstaLaRecebeORegistro) {
  Vigia vigia;
  criar();
  ASSERT_TRUE(esperar([&] { return !vigia.registros.empty(); }));
  EXPECT_EQ(vigia.registros, std::vector<std::string>{bandeja->nome_no_barramento()});
}

TEST_F(BandejaSniTeste, PropriedadesDoItem) {
  criar();
  EXPECT_EQ(texto(prop("Category")), "ApplicationStatus");
  EXPECT_EQ(texto(prop("Title")), "Vandrel");
  EXPECT_EQ(texto(prop("Status")), "Active");
  EXPECT_EQ(texto(prop("Menu")), "/MenuBar");
  GVariant* menu_e_item = prop("ItemIsMenu");
  ASSERT_NE(menu_e_item, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(menu_e_item));
  g_variant_unref(menu_e_item);

  // One (width, height, bytes) entry. Red 255,0,0,255 becomes 255,255,0,0 and blue 0,0,255,128
  // becomes 128,0,0,255.
  GVariant* pix = prop("IconPixmap");
  ASSERT_NE(pix, nullptr);
  ASSERT_EQ(g_variant_n_children(pix), 1u);
  gint32 l = 0, a = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pix, 0, "(ii@ay)", &l, &a, &bytes);
  gsize n = 0;
  // The element size is 1 because the array is "ay".
  const auto* dados = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(l, 2);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(std::vector<uint8_t>(dados, dados + n), (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(bytes);
  g_variant_unref(pix);

  GVariant* dica = prop("ToolTip");
  ASSERT_NE(dica, nullptr);
  EXPECT_STREQ(g_variant_get_type_string(dica), "(sa(iiay)ss)");
  const gchar *icone = nullptr, *titulo = nullptr, *descricao = nullptr;
  // A null pointer for the pixmap array skips it. Only the title comes from the definition's
  // tooltip text; the icon name and description are empty.
  g_variant_get(dica, "(&sa(iiay)&s&s)", &icone, nullptr, &titulo, &descricao);
  EXPECT_STREQ(icone, "");
  EXPECT_STREQ(titulo, "Vandrel");
  EXPECT_STREQ(descricao, "");
  g_variant_unref(dica);
}

TEST_F(BandejaSniTeste, NovaDicaMudaOToolTipEAvisa) {
  criar();
  int avisos = 0;
  // The subscription is filtered by sender, interface, member and path, so only this item's
  // NewToolTip signals are counted.
  guint assinatura = g_dbus_connection_signal_subscribe(
      cliente, bandeja->nome_no_barramento().c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
      "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer d) {
        ++*static_cast<int*>(d);
      },
      &avisos, nullptr);
  // The subscription is in place once a round trip has been made.
  texto(prop("Id"));
  ASSERT_TRUE(bandeja->definir_dica("Vandrel — 3 mensagens").ok());
  // Waits for exactly one signal; a second emission for the same change would make the count miss
  // 1.
  ASSERT_TRUE(esperar([&] { return avisos == 1; }));
  GVariant* dica = prop("ToolTip");
  const gchar* titulo = nullptr;
  g_variant_get(dica, "(sa(iiay)&ss)", nullptr, nullptr, &titulo, nullptr);
  EXPECT_STREQ(titulo, "Vandrel — 3 mensagens");
  g_variant_unref(dica);
  g_dbus_connection_signal_unsubscribe(cliente, assinatura);
}

// Four calls yield four events, and only the first is a left-button release. `menus` stays empty
// because none of these calls chooses a menu entry.
TEST_F(BandejaSniTeste, ActivateEhOCliqueEsquerdoSolto) {
  criar();
  for (const char* m : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    GVariant* r = item(m, g_variant_new("(ii)", 10, 20));
    ASSERT_NE(r, nullptr) << m;
    g_variant_unref(r);
  }
  GVariant* r = item("Scroll", g_variant_new("(is)", 1, "vertical"));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_EQ(eventos.size(), 4u);
  EXPECT_EQ(eventos[0].tipo, E::Tipo::Clique);
  EXPECT_EQ(eventos[0].botao, E::Botao::Esquerdo);
  EXPECT_EQ(eventos[0].estado, E::EstadoDoBotao::Solto);
  // None of the others is a left click.
  for (size_t i = 1; i < eventos.size(); ++i) {
    EXPECT_FALSE(eventos[i].tipo == E::Tipo::Clique && eventos[i].botao == E::Botao::Esquerdo) << i;
  }
  EXPECT_TRUE(menus.empty());
}

TEST_F(BandejaSniTeste, LayoutDoMenu) {
  criar();
  // Parent 0 is the root, depth -1 means the whole tree, and an empty property list means every
  // property. Each child comes wrapped in a variant of (i a{sv} av).
  GVariant* r = menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(r, nullptr);
  guint32 revisao = 0;
  gint32 raiz = -1;
  GVariant* props = nullptr;
  GVariant* filhos = nullptr;
  g_variant_get(r, "(u(i@a{sv}@av))", &revisao, &raiz, &props, &filhos);
  EXPECT_EQ(raiz, 0);
  const gchar* exibicao = nullptr;
  ASSERT_TRUE(g_variant_lookup(props, "children-display", "&s", &exibicao));
  EXPECT_STREQ(exibicao, "submenu");
  ASSERT_EQ(g_variant_n_children(filhos), 3u);
  struct Esperado {
    int id;
    const char* rotulo;
    bool habilitado;
  } esperados[] = {{1, "Abrir Vandrel", true}, {2, "Sair", true}, {3, "Com__sublinhado", false}};
  for (size_t i = 0; i < 3; ++i) {
    GVariant* v = g_variant_get_child_value(filhos, i);
    GVariant* filho = g_variant_get_variant(v);
    gint32 id = 0;
    GVariant* p = nullptr;
    g_variant_get(filho, "(i@a{sv}av)", &id, &p, nullptr);
    EXPECT_EQ(id, esperados[i].id);
    const gchar* rotulo = nullptr;
    gboolean habilitado = FALSE, visivel = FALSE;
    EXPECT_TRUE(g_variant_lookup(p, "label", "&s", &rotulo));
    EXPECT_TRUE(g_variant_lookup(p, "enabled", "b", &habilitado));
    EXPECT_TRUE(g_variant_lookup(p, "visible", "b", &visivel));
    EXPECT_STREQ(rotulo, esperados[i].rotulo);
    EXPECT_EQ(static_cast<bool>(habilitado), esperados[i].habilitado);
    EXPECT_TRUE(visivel);
    // Only the third entry, the one defined with "Ctrl+Q", carries "shortcut".
    EXPECT_EQ(g_variant_lookup_value(p, "shortcut", nullptr) != nullptr, i == 2);
    g_variant_unref(p);
    g_variant_unref(filho);
    g_variant_unref(v);
  }
  g_variant_unref(props);
  g_variant_unref(filhos);
  g_variant_unref(r);

  // Depth 0: the root alone; a property filter keeps only what was asked.
  const gchar* so_rotulo[] = {"label", nullptr};
  r = menu("GetLayout", g_variant_new("(ii^as)", 0, 0, so_rotulo));
  ASSERT_NE(r, nullptr);
  g_variant_get(r, "(u(i@a{sv}@av))", &revisao, &raiz, &props, &filhos);
  EXPECT_EQ(g_variant_n_children(filhos), 0u);
  // The root has no "label", and "children-display" is filtered out, so nothing is left.
  EXPECT_EQ(g_variant_n_children(props), 0u);
  g_variant_unref(props);
  g_variant_unref(filhos);
  g_variant_unref(r);

  std::string erro;
  // There are only three entries, so id 9 is unknown; the error text has to name the id.
  EXPECT_EQ(menu("GetLayout", g_variant_new("(ii@as)", 9, -1, g_variant_new_strv(nullptr, 0)), &erro), nullptr);
  EXPECT_NE(erro.find("9"), std::string::npos) << erro;

  GVariant* versao = propriedade(cliente, bandeja->nome_no_barramento().c_str(), "/MenuBar",
                                 "com.canonical.dbusmenu", "Version");
  ASSERT_NE(versao, nullptr);
  EXPECT_EQ(g_variant_get_uint32(versao), 3u);
  g_variant_unref(versao);
}

// Of the single events only the click on id 2 reaches ao_menu. The hover, the disabled entry and
// the root are accepted but ignored, and the unknown id 7 is an error. EventGroup handles id 1 and
// returns the unknown id 8 in its error list, and AboutToShow on the root reports that no update
// is needed.
TEST_F(BandejaSniTeste, CliqueNoMenuEntregaOIdDoItem) {
  criar();
  auto evento = [&](int id, const char* tipo, std::string* erro = nullptr) {
    GVariant* r = menu("Event", g_variant_new("(isvu)", id, tipo, g_variant_new_int32(0), 0u), erro);
    if (r) g_variant_unref(r);
    return r != nullptr;
  };
  EXPECT_TRUE(evento(2, "clicked"));
  EXPECT_TRUE(evento(1, "hovered"));
  EXPECT_TRUE(evento(3, "clicked"));  // disabled: nothing
  EXPECT_TRUE(evento(0, "clicked"));  // the root: nothing
  std::string erro;
  EXPECT_FALSE(evento(7, "clicked", &erro));
  EXPECT_FALSE(erro.empty());
  EXPECT_EQ(menus, std::vector<std::string>{"sair"});

  GVariantBuilder grupo;
  g_variant_builder_init(&grupo, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&grupo, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&grupo, "(isvu)", 8, "clicked", g_variant_new_int32(0), 0u);
  GVariant* r = menu("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&grupo)));
  ASSERT_NE(r, nullptr);
  GVariant* erros = g_variant_get_child_value(r, 0);
  ASSERT_EQ(g_variant_n_children(erros), 1u);
  gint32 id_errado = 0;
  g_variant_get_child(erros, 0, "i", &id_errado);
  EXPECT_EQ(id_errado, 8);
  g_variant_unref(erros);
  g_variant_unref(r);
  EXPECT_EQ(menus, (std::vector<std::string>{"sair", "abrir"}));

  r = menu("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_NE(r, nullptr);
  gboolean precisa = TRUE;
  g_variant_get(r, "(b)", &precisa);
  EXPECT_FALSE(precisa);
  g_variant_unref(r);
  EXPECT_TRUE(eventos.empty());
}

// A closed connection and a null connection both make criar fail instead of yielding a tray.
TEST_F(BandejaSniTeste, SemBarramentoNaoHaBandeja) {
  GDBusConnection* morta = conectar();
  g_dbus_connection_close_sync(morta, nullptr, nullptr);
  auto r = BandejaSni::criar(app, definicao(), morta);
  EXPECT_FALSE(r.ok());
  g_object_unref(morta);
  EXPECT_FALSE(BandejaSni::criar(app, definicao(), nullptr).ok());
}

// The end-to-end tests' tray module against this item: its watcher mock
// registers the item, its helpers read what a panel reads and click.
TEST_F(BandejaSniTeste, ModuloDeTesteDaBandejaLeEClica) {
  // From the build's source folder: __FILE__ is relative where a compiler
  // cache rewrites the paths it is given.
  const std::filesystem::path script = std::filesystem::path(VANDREL_RAIZ) / "tests" / "e2e" / "bandeja.py";
  // Only the system package path is checked for dbusmock.
  if (!std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock")) {
    GTEST_SKIP() << "python3-dbusmock is not installed";
  }
  criar();
  GError* erro = nullptr;
  GSubprocessLauncher* lancador = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  // Points the script at the private test bus instead of the user's session bus.
  g_subprocess_launcher_setenv(lancador, "DBUS_SESSION_BUS_ADDRESS", endereco().c_str(), TRUE);
  GSubprocess* p = g_subprocess_launcher_spawn(lancador, &erro, "/usr/bin/python3", script.c_str(), "verificar",
                                               bandeja->nome_no_barramento().c_str(), nullptr);
  g_object_unref(lancador);
  ASSERT_NE(p, nullptr) << (erro ? erro->message : "");
  struct Saida {
    bool pronto = false;
    std::string texto;
  } saida;
  // The reply is read asynchronously while esperar iterates the main context. The script's calls
  // are served on this thread, so blocking here would leave them unanswered.
  g_subprocess_communicate_utf8_async(
      p, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* s = static_cast<Saida*>(d);
        gchar* out = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(o), r, &out, nullptr, nullptr);
        s->texto = out ? out : "";
        g_free(out);
        s->pronto = true;
      },
      &saida);
  ASSERT_TRUE(esperar([&] { return saida.pronto; }));
  // Output ends at end of file, so by now the process has exited or is about to, and this wait
  // returns promptly.
  ASSERT_TRUE(g_subprocess_wait(p, nullptr, nullptr));
  const int status = g_subprocess_get_exit_status(p);
  g_object_unref(p);
  ASSERT_EQ(status, 0) << saida.texto;

  // Only the first line of output is the JSON report; stderr is merged, so later lines may hold
  // other text. Parsing without exceptions marks a bad line as discarded.
  const auto linha = saida.texto.substr(0, saida.texto.find('\n'));
  auto relato = nlohmann::json::parse(linha, nullptr, false);
  ASSERT_FALSE(relato.is_discarded()) << saida.texto;
  EXPECT_EQ(relato["itens"], nlohmann::json::array({bandeja->nome_no_barramento()}));
  EXPECT_EQ(relato["Id"], "principal");
  EXPECT_EQ(relato["Title"], "Vandrel");
  EXPECT_EQ(relato["Status"], "Active");
  EXPECT_EQ(relato["Category"], "ApplicationStatus");
  EXPECT_EQ(relato["ItemIsMenu"], false);
  EXPECT_EQ(relato["Menu"], "/MenuBar");
  EXPECT_EQ(relato["dica"], "Vandrel");
  // Back to RGBA by the module: the very pixels the item was given.
  EXPECT_EQ(relato["icone"], nlohmann::json::array({2, 1, "ff0000ff0000ff80"}));
  // Each row is [label, enabled, visible].
  EXPECT_EQ(relato["menu"], nlohmann::json::parse(R"([["Abrir Vandrel",true,true],["Sair",true,true],
                                                      ["Com__sublinhado",false,true]])"));
  // Its clicks reached the item on this thread's loop.
  ASSERT_TRUE(esperar([&] { return !eventos.empty() && !menus.empty(); }));
  EXPECT_EQ(eventos[0].botao, E::Botao::Esquerdo);
  EXPECT_EQ(menus, std::vector<std::string>{"sair"});
}

}  // namespace
}  // namespace shell::gtk
