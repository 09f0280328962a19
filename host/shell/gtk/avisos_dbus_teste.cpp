// The toast client against python-dbusmock's notification server, on a
// private bus of the test's own.
#include "shell/gtk/avisos_dbus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/lancador_unity.h"

namespace shell::gtk {
namespace {

// The service name and object path of the notification server, plus the mock's control interface,
// through which it is scripted and queried.
constexpr char kServico[] = "org.freedesktop.Notifications";
constexpr char kCaminho[] = "/org/freedesktop/Notifications";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";
constexpr gint64 kPrazo = 30 * G_TIME_SPAN_SECOND;  // only against a hang

// Each test gets a fresh main context and connection on a private bus shared by the suite. A test
// starts the mock server itself when it needs one, and TearDown stops it.
class AvisosNoBarramento : public ::testing::Test {
 protected:
  // The private bus needs the dbus-daemon program. Without it no bus is made and SetUp skips every
  // test of the suite.
  static void SetUpTestSuite() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool ha_daemon = daemon != nullptr;
    g_free(daemon);
    if (!ha_daemon) return;
    barramento_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(barramento_);
  }
  static void TearDownTestSuite() {
    if (!barramento_) return;
    g_test_dbus_down(barramento_);
    g_object_unref(barramento_);
    barramento_ = nullptr;
  }

  // The new context is pushed as thread default before any connection exists. Subscriptions made
  // later by the test and by AvisosDbus dispatch on it, so handlers run only during esperar's
  // iterations.
  void SetUp() override {
    if (!barramento_) GTEST_SKIP() << "dbus-daemon is not installed";
    endereco_ = g_test_dbus_get_bus_address(barramento_);
    contexto_ = g_main_context_new();
    g_main_context_push_thread_default(contexto_);
    GError* erro = nullptr;
    conexao_ = g_dbus_connection_new_for_address_sync(
        endereco_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
    ASSERT_NE(conexao_, nullptr) << (erro ? erro->message : "");
  }

  // The server is stopped first. Pending sources are drained before the context is popped so no
  // handler dispatches into a later test.
  void TearDown() override {
    parar_servidor();
    if (conexao_) {
      g_dbus_connection_close_sync(conexao_, nullptr, nullptr);
      g_object_unref(conexao_);
      conexao_ = nullptr;
    }
    if (contexto_) {
      while (g_main_context_iteration(contexto_, FALSE)) {
      }
      g_main_context_pop_thread_default(contexto_);
      g_main_context_unref(contexto_);
      contexto_ = nullptr;
    }
  }

  // Runs the context until `pronto` holds; false when the bound runs out.
  bool esperar(const std::function<bool()>& pronto) {
    // Iterations never block and sleep 1 ms when nothing is pending. The bound is only a guard, so
    // a passing wait returns as soon as `pronto` holds.
    const gint64 fim = g_get_monotonic_time() + kPrazo;
    while (!pronto()) {
      if (g_get_monotonic_time() > fim) return false;
      if (!g_main_context_iteration(contexto_, FALSE)) g_usleep(1000);
    }
    return true;
  }

  // A failed call counts as no owner, so esperar keeps polling while the mock is still starting.
  bool tem_dono(const char* nome) {
    GVariant* r = g_dbus_connection_call_sync(conexao_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", nome),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean tem = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &tem);
      g_variant_unref(r);
    }
    return tem;
  }

  void iniciar_servidor() {
    // The mock registers on the bus named by DBUS_SESSION_BUS_ADDRESS, so that variable points at
    // the private bus.
    gchar** ambiente = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", endereco_.c_str(), TRUE);
    const gchar* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
    GError* erro = nullptr;
    // DO_NOT_REAP keeps the child around for parar_servidor's waitpid; its standard output is
    // discarded.
    const gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), ambiente, static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                      nullptr, nullptr, &servidor_, &erro);
    g_strfreev(ambiente);
    ASSERT_TRUE(ok) << (erro ? erro->message : "");
    // Tests send Notify only once the service name has an owner, so the first call cannot race the
    // mock's start.
    ASSERT_TRUE(esperar([&] { return tem_dono(kServico); })) << "the mock notification server did not start";
  }

  void parar_servidor() {
    // SIGTERM ends the mock, and the bus then reports its name's loss with NameOwnerChanged, which
    // ServidorQueSaiLevaSeusAvisos relies on. waitpid reaps the child before its pid is closed.
    if (servidor_ == 0) return;
    ::kill(servidor_, SIGTERM);
    int estado = 0;
    ::waitpid(servidor_, &estado, 0);
    g_spawn_close_pid(servidor_);
    servidor_ = 0;
  }

  // A failure is recorded as a non-fatal expectation and yields null, so callers check before
  // unref.
  GVariant* chamar_mock(const char* metodo, GVariant* args, const char* tipo) {
    GError* erro = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conexao_, kServico, kCaminho, kMock, metodo, args,
                                              tipo ? G_VARIANT_TYPE(tipo) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                              nullptr, &erro);
    EXPECT_NE(r, nullptr) << metodo << ": " << (erro ? erro->message : "");
    if (erro) g_error_free(erro);
    return r;
  }

  void trocar_metodo(const char* nome, const char* entrada, const char* saida, const char* codigo) {
    // An empty interface name makes AddMethod act on the mock's main interface, replacing the
    // named method with the given Python code.
    GVariant* r = chamar_mock("AddMethod", g_variant_new("(sssss)", "", nome, entrada, saida, codigo), nullptr);
    if (r) g_variant_unref(r);
  }

  // Makes the mock server emit a signal of its interface.
  void emitir_do_servidor(const char* sinal, const char* assinatura, std::vector<GVariant*> args) {
    // Each argument is boxed as a variant. The server itself emits the signal, so its sender is
    // the mock's unique name, unlike the forgeries in SinalForjadoPorOutroClienteNaoClicaNemFecha.
    GVariantBuilder av;
    g_variant_builder_init(&av, G_VARIANT_TYPE("av"));
    for (GVariant* a : args) g_variant_builder_add(&av, "v", a);
    GVariant* r = chamar_mock("EmitSignal", g_variant_new("(sssav)", "", sinal, assinatura, &av), nullptr);
    if (r) g_variant_unref(r);
  }

  void clicar(uint32_t id, const char* acao) {
    emitir_do_servidor("ActionInvoked", "us", {g_variant_new_uint32(id), g_variant_new_string(acao)});
  }
  void fechar(uint32_t id) {
    // The client reads the close reason but does not act on it, so any value works here.
    emitir_do_servidor("NotificationClosed", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(2)});
  }

  // `substitui` starts non-zero so an expectation of 0 passes only if the argument was actually
  // read.
  struct ChamadaDeNotify {
    std::string app, icone, resumo, corpo;
    uint32_t substitui = 99;
    std::vector<std::string> acoes;
    bool sem_som = false;
    std::string entrada;
    int32_t expira = 0;
  };

  // The server's log of Notify calls, oldest first.
  std::vector<ChamadaDeNotify> chamadas_de_notify() {
    std::vector<ChamadaDeNotify> lista;
    // Each logged call is a timestamp and an array of arguments, each boxed in a variant. `arg`
    // unwraps argument k, whose position follows Notify's signature.
    GVariant* r = chamar_mock("GetMethodCalls", g_variant_new("(s)", "Notify"), "(a(tav))");
    if (!r) return lista;
    GVariant* calls = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* chamada = g_variant_get_child_value(calls, i);
      GVariant* args = g_variant_get_child_value(chamada, 1);
      auto arg = [&](gsize k) {
        GVariant* v = g_variant_get_child_value(args, k);
        GVariant* dentro = g_variant_get_variant(v);
        g_variant_unref(v);
        return dentro;
      };
      auto texto = [&](gsize k) {
        GVariant* v = arg(k);
        std::string s = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return s;
      };
      ChamadaDeNotify c;
      c.app = texto(0);
      GVariant* v = arg(1);
      c.substitui = g_variant_get_uint32(v);
      g_variant_unref(v);
      c.icone = texto(2);
      c.resumo = texto(3);
      c.corpo = texto(4);
      v = arg(5);
      for (gsize k = 0; k < g_variant_n_children(v); ++k) {
        GVariant* s = g_variant_get_child_value(v, k);
        c.acoes.emplace_back(g_variant_get_string(s, nullptr));
        g_variant_unref(s);
      }
      g_variant_unref(v);
      v = arg(6);
      gboolean sem_som = FALSE;
      const gchar* entrada = nullptr;
      // A hint missing from the dictionary leaves the default, false or empty.
      if (g_variant_lookup(v, "suppress-sound", "b", &sem_som)) c.sem_som = sem_som;
      if (g_variant_lookup(v, "desktop-entry", "&s", &entrada)) c.entrada = entrada;
      g_variant_unref(v);
      v = arg(7);
      c.expira = g_variant_get_int32(v);
      g_variant_unref(v);
      lista.push_back(std::move(c));
      g_variant_unref(args);
      g_variant_unref(chamada);
    }
    g_variant_unref(calls);
    g_variant_unref(r);
    return lista;
  }

  // ao_clicar is always set, so every toast built here carries the default action. A null counter
  // just makes its callback do nothing.
  static Aviso aviso(std::string titulo, std::string corpo, int* cliques = nullptr, int* fechados = nullptr) {
    Aviso a;
    a.identidade = "com.vandrel.app";
    a.titulo = std::move(titulo);
    a.corpo = std::move(corpo);
    a.silencioso = true;
    a.ao_clicar = [cliques] {
      if (cliques) ++*cliques;
    };
    a.ao_fechar = [fechados] {
      if (fechados) ++*fechados;
    };
    return a;
  }

  // One bus for the whole suite, created in SetUpTestSuite and torn down in TearDownTestSuite.
  static inline GTestDBus* barramento_ = nullptr;
  std::string endereco_;
  GMainContext* contexto_ = nullptr;
  GDBusConnection* conexao_ = nullptr;
  GPid servidor_ = 0;
};

TEST(EscaparMarkup, MenorMaiorEEComercialAparecemComoDigitados) {
  // An existing entity is escaped again, and quotes are left alone.
  EXPECT_EQ(escapar_markup("a<b>&c"), "a&lt;b&gt;&amp;c");
  EXPECT_EQ(escapar_markup("&amp; já"), "&amp;amp; já");
  EXPECT_EQ(escapar_markup("sem nada \"'"), "sem nada \"'");
}

TEST_F(AvisosNoBarramento, NotifyLevaOsCamposDeUmAvisoNovoESilencioso) {
  iniciar_servidor();
  AvisosDbus avisos("Vandrel", endereco_);
  // Markup characters appear in both title and body; only the body should come back escaped.
  auto r = avisos.mostrar(aviso("Ana <b> & Bia", "1 < 2 & 3 > 2"));
  ASSERT_TRUE(r.ok()) << r.erro();
  ASSERT_TRUE(avisos.mostrar(aviso("Ana <b> & Bia", "outro")).ok());

  const auto chamadas = chamadas_de_notify();
  ASSERT_EQ(chamadas.size(), 2u);
  const auto& c = chamadas[0];
  EXPECT_EQ(c.app, "Vandrel");
  EXPECT_EQ(c.substitui, 0u);
  EXPECT_EQ(c.icone, "");
  EXPECT_EQ(c.resumo, "Ana <b> & Bia");  // the summary is never markup
  // The mock lists "body-markup": the body is escaped to show as typed.
  EXPECT_EQ(c.corpo, "1 &lt; 2 &amp; 3 &gt; 2");
  EXPECT_EQ(c.acoes, (std::vector<std::string>{"default", "Abrir"}));
  EXPECT_TRUE(c.sem_som);
  EXPECT_EQ(c.entrada, "com.vandrel.app");
  // -1 is the expire timeout mostrar always sends.
  EXPECT_EQ(c.expira, -1);
  EXPECT_EQ(chamadas[1].substitui, 0u);
  // Neither toast has been closed yet, so both stay recorded.
  EXPECT_EQ(avisos.abertos(), 2u);
}

TEST_F(AvisosNoBarramento, SemMarkupNoServidorOCorpoVaiComoDigitado) {
  iniciar_servidor();
  // Capabilities without 'body-markup' make mostrar send the body unescaped.
  trocar_metodo("GetCapabilities", "", "as", "ret = ['body', 'actions']");
  AvisosDbus avisos("Vandrel", endereco_);
  ASSERT_TRUE(avisos.mostrar(aviso("t", "1 < 2 & 3")).ok());
  const auto chamadas = chamadas_de_notify();
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_EQ(chamadas[0].corpo, "1 < 2 & 3");
}

TEST_F(AvisosNoBarramento, CliqueChamaSoOAvisoDaAcaoPadraoEFecharEsquece) {
  iniciar_servidor();
  AvisosDbus avisos("Vandrel", endereco_);
  int cliques1 = 0, fechados1 = 0, cliques2 = 0, fechados2 = 0, fechados3 = 0;
  ASSERT_TRUE(avisos.mostrar(aviso("um", "", &cliques1, &fechados1)).ok());   // id 1 on the mock
  ASSERT_TRUE(avisos.mostrar(aviso("dois", "", &cliques2, &fechados2)).ok());  // id 2

  // The click arrives as a signal; only iterating the context delivers it to ao_acao.
  clicar(1, "default");
  ASSERT_TRUE(esperar([&] { return cliques1 == 1; }));

  // Another action is not the click; its close forgets the toast.
  clicar(2, "outra");
  // The mock emits these in order, so once the close of 2 is seen, the 'outra' action was already
  // handled and ignored.
  fechar(2);
  ASSERT_TRUE(esperar([&] { return fechados2 == 1; }));
  EXPECT_EQ(cliques2, 0);
  EXPECT_EQ(avisos.abertos(), 1u);

  // This close removes the last recorded toast.
  fechar(1);
  ASSERT_TRUE(esperar([&] { return fechados1 == 1; }));
  EXPECT_EQ(avisos.abertos(), 0u);

  // A click for a forgotten toast does nothing; a later close is the barrier.
  clicar(1, "default");
  // Toast 3's close is emitted after the stale click. By the time fechados3 moves, the click for 1
  // has been dispatched and has matched nothing.
  ASSERT_TRUE(avisos.mostrar(aviso("três", "", nullptr, &fechados3)).ok());  // id 3
  fechar(3);
  ASSERT_TRUE(esperar([&] { return fechados3 == 1; }));
  EXPECT_EQ(cliques1, 1);
  EXPECT_EQ(fechados1, 1);
}

TEST_F(AvisosNoBarramento, SinalForjadoPorOutroClienteNaoClicaNemFecha) {
  iniciar_servidor();
  AvisosDbus avisos("Vandrel", endereco_);
  int cliques = 0, fechados = 0, fechados2 = 0;
  ASSERT_TRUE(avisos.mostrar(aviso("um", "", &cliques, &fechados)).ok());  // id 1
  ASSERT_TRUE(avisos.mostrar(aviso("dois", "", nullptr, &fechados2)).ok());  // id 2

  // Any client may broadcast look-alike signals; only the server's count.
  ASSERT_TRUE(g_dbus_connection_emit_signal(conexao_, nullptr, kCaminho, kServico, "ActionInvoked",
                                            g_variant_new("(us)", 1u, "default"), nullptr));
  // The forged close also names toast 1. Both forgeries fail the owner check because their sender
  // is the test's connection, not the server's unique name.
  ASSERT_TRUE(g_dbus_connection_emit_signal(conexao_, nullptr, kCaminho, kServico, "NotificationClosed",
                                            g_variant_new("(uu)", 1u, 2u), nullptr));
  // Asked for after the forgeries on the same connection: arrives after them.
  fechar(2);
  ASSERT_TRUE(esperar([&] { return fechados2 == 1; }));
  // Toast 1 got neither a click nor a close and is still recorded. Toast 2's genuine close removed
  // that one.
  EXPECT_EQ(cliques, 0);
  EXPECT_EQ(fechados, 0);
  EXPECT_EQ(avisos.abertos(), 1u);
}

TEST_F(AvisosNoBarramento, ServidorQueSaiLevaSeusAvisos) {
  iniciar_servidor();
  AvisosDbus avisos("Vandrel", endereco_);
  int fechados = 0;
  ASSERT_TRUE(avisos.mostrar(aviso("um", "", nullptr, &fechados)).ok());
  // Stopping the server makes the bus emit NameOwnerChanged for the service. ao_trocar_dono then
  // drops the toast and calls its ao_fechar.
  parar_servidor();
  ASSERT_TRUE(esperar([&] { return fechados == 1; }));
  EXPECT_EQ(avisos.abertos(), 0u);
}

TEST_F(AvisosNoBarramento, AvisosQueNuncaFechamNaoCrescemSemLimite) {
  iniciar_servidor();
  AvisosDbus avisos("Vandrel", endereco_);
  // The mock gives each toast a new id and none is closed, so the deque is trimmed to
  // kMaximoAbertos.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(avisos.mostrar(aviso(std::to_string(i), "")).ok());
  EXPECT_GT(avisos.abertos(), 0u);
  EXPECT_LE(avisos.abertos(), 256u);
}

TEST_F(AvisosNoBarramento, FalhasViramTextoClaro) {
  {
    // No server is running at this point, so the capability query fails with a bus error whose
    // text names the service.
    AvisosDbus avisos("Vandrel", endereco_);
    auto r = avisos.mostrar(aviso("t", "c"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().rfind("could not show the notification: ", 0), 0u) << r.erro();
    EXPECT_NE(r.erro().find(kServico), std::string::npos) << r.erro();
  }
  iniciar_servidor();
  // Notify is replaced by one that raises while GetCapabilities still works. The error therefore
  // comes from the Notify reply, and texto_do_erro strips it down to the bare message.
  trocar_metodo("Notify", "susssasa{sv}i", "u",
                "raise dbus.exceptions.DBusException('fila cheia', name='org.freedesktop.Notifications.Error.Full')");
  {
    AvisosDbus avisos("Vandrel", endereco_);
    auto r = avisos.mostrar(aviso("t", "c"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "could not show the notification: fila cheia");
    // A refused toast is not recorded.
    EXPECT_EQ(avisos.abertos(), 0u);
  }
  {
    // An address that cannot be reached fails while connecting, before any method call.
    AvisosDbus avisos("Vandrel", "unix:path=/nonexistent/vandrel-bus");
    auto r = avisos.mostrar(aviso("t", "c"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().rfind("no D-Bus session bus for notifications: ", 0), 0u) << r.erro();
  }
}

// Checks the launcher-entry client on the same private bus by listening for the signals it emits.
TEST_F(AvisosNoBarramento, LancadorUnityEmiteAContagem) {
  struct Recebido {
    std::string caminho, uri;
    int64_t contagem = -1;
    bool visivel = false;
  };
  std::vector<Recebido> recebidos;
  // The subscription matches any sender and path, so it sees every Update signal on the bus.
  const guint inscricao = g_dbus_connection_signal_subscribe(
      conexao_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* caminho, const gchar*, const gchar*, GVariant* p, gpointer d) {
        Recebido r;
        r.caminho = caminho;
        const gchar* uri = nullptr;
        GVariant* props = nullptr;
        g_variant_get(p, "(&s@a{sv})", &uri, &props);
        r.uri = uri;
        gint64 n = -1;
        gboolean vis = FALSE;
        g_variant_lookup(props, "count", "x", &n);
        g_variant_lookup(props, "count-visible", "b", &vis);
        r.contagem = n;
        r.visivel = vis;
        g_variant_unref(props);
        static_cast<std::vector<Recebido>*>(d)->push_back(r);
      },
      &recebidos, nullptr);
  // A round trip on the same connection: the match rule is in place after it.
  ASSERT_TRUE(tem_dono("org.freedesktop.DBus"));

  // The test expects a URI built from the app id with a .desktop suffix, an object path derived
  // from the id, a visible count for 7 and a hidden one for 0.
  LancadorUnity lancador("com.vandrel.app", endereco_);
  EXPECT_EQ(lancador.uri(), "application://com.vandrel.app.desktop");
  ASSERT_TRUE(lancador.definir_contagem(7).ok());
  ASSERT_TRUE(lancador.definir_contagem(0).ok());
  // Both signals are awaited before unsubscribing, since they are delivered only while the context
  // is iterated.
  ASSERT_TRUE(esperar([&] { return recebidos.size() == 2; }));
  g_dbus_connection_signal_unsubscribe(conexao_, inscricao);
  EXPECT_EQ(recebidos[0].uri, "application://com.vandrel.app.desktop");
  EXPECT_EQ(recebidos[0].caminho, "/com/vandrel/app");
  EXPECT_EQ(recebidos[0].contagem, 7);
  EXPECT_TRUE(recebidos[0].visivel);
  EXPECT_EQ(recebidos[1].contagem, 0);
  EXPECT_FALSE(recebidos[1].visivel);

  // An unreachable bus makes definir_contagem report failure.
  LancadorUnity sem_barramento("com.vandrel.app", "unix:path=/nonexistent/vandrel-bus");
  EXPECT_FALSE(sem_barramento.definir_contagem(1).ok());
}

}  // namespace
}  // namespace shell::gtk
