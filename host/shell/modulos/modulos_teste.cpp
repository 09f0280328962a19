/*
 * Tests the module command handlers installed by registrar_modulos by driving each one through a
 * Ponte whose verifier admits every call, so only the handlers decide the outcome. The fixture
 * builds a test application with a "main" window and sets its name, version and identifier. It
 * also hands the handlers a URL check that records every URL it is asked about and answers with
 * admitir_url. chamar builds a Chamada from a local page and reads back the single answer. The
 * tests then compare the answer with what the test window recorded (registro, maximizada_, falhas)
 * and with the app's emitted events, opened URLs and restart flag.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/modulos/modulos.h"
#include "shell/teste/teste.h"

namespace shell {
namespace {

// Module handlers behind a bridge that admits every module call, so the
// handlers themselves are what is tested.
struct Modulos : ::testing::Test {
  teste::AplicacaoDeTeste app;
  std::shared_ptr<teste::JanelaDeTeste> principal = app.adicionar_janela("main");
  // Every URL the opener check is asked about, with the flag it came with. admitir_url is read at
  // call time, so a test can flip it between calls.
  std::vector<std::pair<std::string, bool>> urls_consultadas;
  bool admitir_url = true;
  // No host command handler is given. The verifier returns true for every request, so a refusal
  // can only come from a module handler or from a command that was never registered.
  Ponte ponte{nullptr, [](const PedidoDeVerificacao&) { return true; }};

  Modulos() {
    app.contexto_.nome = "Vandrel";
    app.contexto_.versao = "0.31.6";
    app.contexto_.identificador = "com.vandrel.app";
    // The check captures this and returns admitir_url as it stands when called, not as it stood at
    // registration.
    registrar_modulos(ponte, [this](std::string_view url, bool com) {
      urls_consultadas.emplace_back(std::string(url), com);
      return admitir_url;
    });
  }

  // vezes counts how many times the responder fired, so both a missing answer and a duplicate
  // answer show up in the check inside chamar.
  struct Resposta {
    int vezes = 0;
    bool ok = false;
    Json valor;
  };

  Resposta chamar(std::string comando, Json args = Json::object(), std::shared_ptr<Janela> janela = nullptr) {
    // Held by shared_ptr because the responder is moved into the Chamada and then into the bridge;
    // this way it writes to the same object the test reads after receber returns.
    auto resposta = std::make_shared<Resposta>();
    Chamada c;
    c.comando = std::move(comando);
    c.argumentos = std::move(args);
    // With no window given, the call comes from the main window.
    c.janela = janela ? std::move(janela) : principal;
    c.app = &app;
    // Every fixture call is marked as coming from a local page, so origin checks never refuse it.
    c.origem = {true, "vandrel://localhost/index.html"};
    c.resposta = Respondedor([resposta](bool ok, Json v) {
      ++resposta->vezes;
      resposta->ok = ok;
      resposta->valor = std::move(v);
    });
    ponte.receber(std::move(c));
    // EXPECT rather than ASSERT: the test goes on and gets whatever the last answer held.
    EXPECT_EQ(resposta->vezes, 1) << "answered " << resposta->vezes << " times";
    return *resposta;
  }
};

// window|close turns into a PedidoDeFechamento event for the host. The call succeeds with a null
// value even when the host prevents the close. Only the second, unprevented request removes
// "main", and the window counts both requests.
TEST_F(Modulos, FecharEhUmPedidoDeFechamentoQueOHostPodeImpedir) {
  std::vector<std::string> vistos;
  bool impedir = true;
  app.ao_evento_da_janela = [&](Aplicacao&, Janela& j, EventoDeJanela& e) {
    if (auto* pedido = std::get_if<PedidoDeFechamento>(&e)) {
      vistos.push_back(j.rotulo());
      if (impedir) pedido->prevenir();
    }
  };
  auto r = chamar("window|close");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, nullptr);
  EXPECT_EQ(vistos, std::vector<std::string>{"main"});
  EXPECT_NE(app.janela("main"), nullptr);

  impedir = false;
  EXPECT_TRUE(chamar("window|close").ok);
  EXPECT_EQ(vistos.size(), 2u);
  EXPECT_EQ(app.janela("main"), nullptr);
  EXPECT_EQ(principal->pedidos_de_fechamento, 2);
}

TEST_F(Modulos, AcoesDaBarraDeTitulo) {
  EXPECT_TRUE(chamar("window|toggle_maximize").ok);
  EXPECT_TRUE(principal->maximizada_);
  EXPECT_TRUE(chamar("window|toggle_maximize").ok);
  EXPECT_FALSE(principal->maximizada_);
  EXPECT_TRUE(chamar("window|internal_toggle_maximize").ok);
  EXPECT_TRUE(principal->maximizada_);
  EXPECT_TRUE(chamar("window|unmaximize").ok);
  EXPECT_TRUE(chamar("window|maximize").ok);
  EXPECT_TRUE(chamar("window|minimize").ok);
  EXPECT_TRUE(chamar("window|start_dragging").ok);
  // The trace: toggle from unmaximized maximizes, toggle again unmaximizes,
  // internal_toggle_maximize maximizes, then unmaximize, maximize, minimize and start_dragging,
  // giving seven platform calls in order.
  EXPECT_EQ(principal->registro, (std::vector<std::string>{"maximizar", "desmaximizar", "maximizar", "desmaximizar",
                                                           "maximizar", "minimizar", "iniciar_arrasto"}));

  // A failing platform call is the call's error, named after the command.
  principal->falhas.insert("maximizada");
  // The simulated failure of the "maximizada" query makes the toggle fail. Its text carries the
  // "window.toggle_maximize: " prefix, with the dot in place of the bar.
  auto r = chamar("window|toggle_maximize");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "window.toggle_maximize: falha simulada: maximizada");
  principal->falhas = {"iniciar_arrasto"};
  EXPECT_FALSE(chamar("window|start_dragging").ok);
  // Replacing falhas makes only the drag fail. arrastos stays at 1 after the failed drag.
  EXPECT_EQ(principal->arrastos, 1);
}

// The "label" argument sends the call to another window. An unknown label is reported by name, and
// a non-string label is reported with an error naming `label`. None of these calls touches the
// main window's registro.
TEST_F(Modulos, OutraJanelaPeloRotulo) {
  auto musica = app.adicionar_janela("musica");
  EXPECT_TRUE(chamar("window|minimize", {{"label", "musica"}}).ok);
  EXPECT_TRUE(musica->minimizada_);
  EXPECT_FALSE(principal->minimizada_);

  auto ninguem = chamar("window|minimize", {{"label", "nenhuma"}});
  EXPECT_FALSE(ninguem.ok);
  EXPECT_EQ(ninguem.valor, "window.minimize: no window labelled nenhuma");
  auto numero = chamar("window|is_maximized", {{"label", 3}});
  EXPECT_FALSE(numero.ok);
  EXPECT_NE(numero.valor.get<std::string>().find("`label`"), std::string::npos);
  EXPECT_TRUE(principal->registro.empty());
}

TEST_F(Modulos, ConsultasDeEstado) {
  principal->tamanho = {1650, 1125};
  principal->posicao = {10, 20};
  principal->moldura = {0, 30};
  principal->escala = 1.5;
  principal->maximizada_ = true;
  principal->titulo_ = "Vandrel — sala";
  principal->monitor = Monitor{"HDMI-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5};

  EXPECT_EQ(chamar("window|is_maximized").valor, true);
  EXPECT_EQ(chamar("window|is_minimized").valor, false);
  EXPECT_EQ(chamar("window|is_resizable").valor, true);
  EXPECT_EQ(chamar("window|title").valor, "Vandrel — sala");
  EXPECT_EQ(chamar("window|inner_size").valor, (Json{{"width", 1650}, {"height", 1125}}));
  // The inner position is the outer position plus the frame offset: (10 + 0, 20 + 30) = (10, 50).
  EXPECT_EQ(chamar("window|inner_position").valor, (Json{{"x", 10}, {"y", 50}}));
  EXPECT_EQ(chamar("window|outer_position").valor, (Json{{"x", 10}, {"y", 20}}));
  EXPECT_EQ(chamar("window|scale_factor").valor, 1.5);
  const Json monitor = chamar("window|current_monitor").valor;
  EXPECT_EQ(monitor["name"], "HDMI-1");
  EXPECT_EQ(monitor["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitor["workArea"]["size"], (Json{{"width", 1920}, {"height", 1040}}));
  EXPECT_EQ(chamar("window|available_monitors").valor.size(), 1u);
  // The monitor's bounds are half-open: x = 1919 falls inside a width of 1920 starting at 0, while
  // x = 1920 falls outside and yields null.
  EXPECT_EQ(chamar("window|monitor_from_point", {{"x", 1919}, {"y", 0}}).valor["name"], "HDMI-1");
  EXPECT_EQ(chamar("window|monitor_from_point", {{"x", 1920}, {"y", 0}}).valor, nullptr);
  // A coordinate given as a string is rejected rather than converted.
  EXPECT_FALSE(chamar("window|monitor_from_point", {{"x", "1"}, {"y", 0}}).ok);

  app.adicionar_janela("musica");
  // Window labels come back as an array, "main" first and then "musica".
  EXPECT_EQ(chamar("window|get_all_windows").valor, (Json{"main", "musica"}));

  principal->monitor.reset();
  EXPECT_EQ(chamar("window|primary_monitor").valor, nullptr);
  principal->falhas.insert("tamanho_interno");
  // A failing size query answers with the error text under the command's prefix.
  EXPECT_EQ(chamar("window|inner_size").valor, "window.inner_size: falha simulada: tamanho_interno");
}

TEST_F(Modulos, EstadosQueEsteShellNaoSabeSaoRecusados) {
  // Each of these queries is refused, never given a guessed value.
  for (const char* c : {"is_maximizable", "is_minimizable", "is_closable", "is_enabled", "is_fullscreen",
                        "cursor_position", "theme", "activity_name", "scene_identifier"}) {
    auto r = chamar(std::string("window|") + c);
    EXPECT_FALSE(r.ok) << c;
    const std::string texto = r.valor.get<std::string>();
    // rfind with position 0 checks for a prefix: the text must start with the phrase, and the full
    // command name must appear in it.
    EXPECT_EQ(texto.rfind("this shell cannot tell ", 0), 0u) << texto;
    EXPECT_NE(texto.find(std::string("window.") + c), std::string::npos) << texto;
  }
}

// An unregistered command gets past the verifier but not the handler lookup. The bridge answers it
// once, with its own message, whether the module is unknown (tray) or only that command is missing
// (window.set_focus).
TEST_F(Modulos, ComandoSemTratadorEhRespondidoUmaVez) {
  auto r = chamar("tray|new");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "this shell does not provide the command tray.new");
  EXPECT_EQ(chamar("window|set_focus").valor, "this shell does not provide the command window.set_focus");
  EXPECT_TRUE(principal->registro.empty());
}

TEST_F(Modulos, Eventos) {
  auto a = chamar("event|listen", {{"event", "notificacao-clicada"}});
  auto b = chamar("event|listen", {{"event", "atualizacao/progresso"}});
  ASSERT_TRUE(a.ok && b.ok);
  // Listener ids are unsigned numbers and differ per listen call.
  EXPECT_TRUE(a.valor.is_number_unsigned());
  EXPECT_NE(a.valor, b.valor);
  EXPECT_EQ(chamar("event|unlisten", {{"event", "notificacao-clicada"}, {"eventId", a.valor}}).valor, nullptr);
  // unlisten takes only a numeric eventId.
  EXPECT_FALSE(chamar("event|unlisten", {{"event", "notificacao-clicada"}, {"eventId", "x"}}).ok);
  // Rejected event names: the empty name, one with a space, one with a dot, and a non-string.
  for (const Json& ruim : {Json(""), Json("com espaço"), Json("a.b"), Json(7)}) {
    EXPECT_FALSE(chamar("event|listen", {{"event", ruim}}).ok) << ruim;
  }
  EXPECT_FALSE(chamar("event|listen").ok);

  EXPECT_TRUE(chamar("event|emit", {{"event", "pronto"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(chamar("event|emit", {{"event", "vazio"}}).ok);
  // emit_to accepts a target as a plain label string or as an object with "kind" or "label".
  EXPECT_TRUE(chamar("event|emit_to", {{"target", "main"}, {"event", "para-main"}, {"payload", 2}}).ok);
  EXPECT_TRUE(chamar("event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "todos"}}).ok);
  // A target with no page of the local origin has no listener.
  auto musica = app.adicionar_janela("musica");
  musica->endereco_ = "https://music.example.com/";
  // A window whose page is outside the local origin, or a target label that names no window, still
  // answers ok but records nothing.
  EXPECT_TRUE(chamar("event|emit_to", {{"target", {{"label", "musica"}}}, {"event", "nao-vai"}}).ok);
  EXPECT_TRUE(chamar("event|emit_to", {{"target", "nenhuma"}, {"event", "nao-vai"}}).ok);
  EXPECT_FALSE(chamar("event|emit_to", {{"event", "sem-alvo"}}).ok);
  EXPECT_FALSE(chamar("event|emit_to", {{"target", 5}, {"event", "alvo-ruim"}}).ok);

  const auto eventos = app.eventos();
  ASSERT_EQ(eventos.size(), 4u);
  EXPECT_EQ(eventos[0].nome, "pronto");
  EXPECT_EQ(eventos[0].carga, (Json{{"n", 1}}));
  // An emit without a payload carries null.
  EXPECT_EQ(eventos[1].carga, nullptr);
  EXPECT_EQ(eventos[2].nome, "para-main");
  EXPECT_EQ(eventos[2].carga, 2);
  EXPECT_EQ(eventos[3].nome, "todos");
}

TEST_F(Modulos, Aplicativo) {
  // The app module answers from the context set in the fixture constructor.
  EXPECT_EQ(chamar("app|name").valor, "Vandrel");
  EXPECT_EQ(chamar("app|version").valor, "0.31.6");
  EXPECT_EQ(chamar("app|identifier").valor, "com.vandrel.app");
  EXPECT_EQ(chamar("app|" + std::string(kComandoDaVersaoDoShell)).valor, std::string(kVersaoDoShell));
  EXPECT_EQ(chamar("app|bundle_type").valor, nullptr);
  EXPECT_EQ(chamar("app|supports_multiple_windows").valor, true);
  EXPECT_TRUE(chamar("app|register_listener", {{"event", "x"}}).ok);
  EXPECT_TRUE(chamar("app|remove_listener", {{"event", "x"}}).ok);
}

// open_url is allowed only through the URL check and only without a named program. A "with" of
// null counts as no program.
TEST_F(Modulos, OpenerAbrePeloEscopoESemProgramaNomeado) {
  EXPECT_TRUE(chamar("opener|open_url", {{"url", "https://vandrel.app"}}).ok);
  EXPECT_TRUE(chamar("opener|open_url", {{"url", "mailto:a@b.c"}, {"with", nullptr}}).ok);

  auto programa = chamar("opener|open_url", {{"url", "https://vandrel.app"}, {"with", "firefox"}});
  EXPECT_FALSE(programa.ok);
  EXPECT_EQ(programa.valor, "opener.open_url: not allowed to open a URL with a particular program");
  // A URL with a newline, a non-string URL and a missing URL are all refused.
  EXPECT_FALSE(chamar("opener|open_url", {{"url", "https://a\nb"}}).ok);
  EXPECT_FALSE(chamar("opener|open_url", {{"url", 1}}).ok);
  EXPECT_FALSE(chamar("opener|open_url").ok);

  admitir_url = false;
  auto fora = chamar("opener|open_url", {{"url", "ftp://x"}});
  EXPECT_EQ(fora.valor, "opener.open_url: not allowed to open ftp://x");

  admitir_url = true;
  app.falhar_abrir_url = true;
  // With the check admitting the URL, a failure of the app's open is reported under the command's
  // prefix, and the URL is not added to urls_abertas.
  auto falhou = chamar("opener|open_url", {{"url", "https://x"}});
  EXPECT_EQ(falhou.valor, "opener.open_url: falha simulada: abrir_url");

  EXPECT_EQ(app.urls_abertas, (std::vector<std::string>{"https://vandrel.app", "mailto:a@b.c"}));
  // The named-program, newline, numeric and missing-URL calls never reach the check. Every URL
  // that does reach it comes with the flag false.
  EXPECT_EQ(urls_consultadas,
            (std::vector<std::pair<std::string, bool>>{
                {"https://vandrel.app", false}, {"mailto:a@b.c", false}, {"ftp://x", false}, {"https://x", false}}));
}

// With no URL check passed to registrar_modulos, open_url refuses every URL and opens nothing. The
// call is still answered exactly once.
TEST(ModulosSemEscopo, OpenerSemVerificadorNaoAbreNada) {
  teste::AplicacaoDeTeste app;
  Ponte ponte{nullptr, [](const PedidoDeVerificacao&) { return true; }};
  registrar_modulos(ponte, nullptr);
  int vezes = 0;
  Json valor;
  Chamada c;
  c.comando = "opener|open_url";
  c.argumentos = {{"url", "https://vandrel.app"}};
  c.app = &app;
  c.resposta = Respondedor([&](bool, Json v) {
    ++vezes;
    valor = std::move(v);
  });
  ponte.receber(std::move(c));
  EXPECT_EQ(vezes, 1);
  EXPECT_EQ(valor, "opener.open_url: not allowed to open https://vandrel.app");
  EXPECT_TRUE(app.urls_abertas.empty());
}

// restart answers ok and sets the app's reiniciado flag. exit has no handler, so the bridge
// refuses it.
TEST_F(Modulos, ReiniciarRespondeEReinicia) {
  auto r = chamar("process|restart");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(app.reiniciado);
  EXPECT_EQ(chamar("process|exit").valor, "this shell does not provide the command process.exit");
}

}  // namespace
}  // namespace shell
