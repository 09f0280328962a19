/*
 * Tests for the sharing-bar hider. They check cortar_em_utf16 against a table of cuts, and run the
 * window test once over a DesktopDeTeste that holds one window per case, comparing the hidden set
 * and the call log. varredura_de_janelas runs on the test's own thread with a recording pause, so
 * the exact order of desktop calls over the 20 passes can be checked. The ComandoDoAviso fixture
 * sends "esconder_aviso_de_tela" through despachar_comando. It holds the test desktop with segurar
 * so that sweeps stop inside a listing until soltar lets them go.
 */
#include "media/aviso_de_tela.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/teste/desktop.h"
#include "shell/teste/teste.h"
#include "src/despacho.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using shell::teste::DesktopDeTeste;
using shell::teste::JanelaDoDesktopDeTeste;

// Waits that a broken sweep would leave hanging end the test instead.
constexpr auto kPrazo = 20s;

// Joins `vezes` copies of s; zero or a negative count gives an empty string.
std::string repetir(std::string_view s, int vezes) {
  std::string r;
  for (int i = 0; i < vezes; ++i) r += s;
  return r;
}

// One code point in four UTF-8 bytes and two UTF-16 units, so a cut after its first unit leaves
// half a pair.
const std::string kRiso = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
// The UTF-8 form of U+FFFD, which the cut puts in place of each piece that is not text.
const std::string kSubstituto = "\xEF\xBF\xBD";

// Counts are in UTF-16 units: "a", the pair and "b" cut at 3 keep "a" and the pair, and cut at 2
// leave "a" plus one replacement for the orphan half. Each invalid byte becomes its own
// replacement, so a surrogate written as three UTF-8 bytes gives three, and the two bytes of a cut
// three-byte sequence give two.
TEST(CorteEmUtf16, ContaUnidadesESubstituiOQueNaoEhTexto) {
  struct Caso {
    std::string texto;
    std::size_t unidades;
    std::string esperado;
  } casos[] = {
      {"", 5, ""},
      {"abcdef", 3, "abc"},
      {"abc", 63, "abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},  // units, not bytes
      {"a" + kRiso + "b", 3, "a" + kRiso},
      {"a" + kRiso + "b", 2, "a" + kSubstituto},  // the cut splits the pair
      {kRiso + kRiso, 3, kRiso + kSubstituto},
      {kRiso, 1, kSubstituto},
      {"a\xFF" "b", 3, "a" + kSubstituto + "b"},  // invalid byte
      {"a\xED\xA0\x80", 9, "a" + repetir(kSubstituto, 3)},  // a surrogate written as UTF-8
      {"ab\xE2\x82", 9, "ab" + repetir(kSubstituto, 2)},  // a sequence cut short
  };
  // The text and the unit count are streamed so that a failing case can be told apart from the
  // others.
  for (const auto& c : casos) {
    EXPECT_EQ(cortar_em_utf16(c.texto, c.unidades), c.esperado) << c.texto << " / " << c.unidades;
  }
}

// One pass of the window test over a desktop with one window per case.
TEST(JanelaDaBarra, SoAJanelaVisivelDaClasseComOHostNoTituloEhEscondida) {
  // A std::string copy, so that the cases can append to the class name.
  const std::string classe = std::string(kClasseDaBarra);
  // A window is visibility, class, title and the desktop operations that fail for it. Worked
  // bounds: 246 'x' plus the 9 units of "localhost" is 255 and still matches, while 247 pushes the
  // last 't' past the cut. 123 pairs take 246 units, so the title is 255 units but 132 characters
  // and 501 bytes. 18 class units plus 46 'x' make 64, and cut to 63 the name is still longer than
  // the class. "localhost " plus 130 pairs is cut inside the 123rd pair, and the host still
  // matches.
  struct Caso {
    const char* nome;
    JanelaDoDesktopDeTeste janela;
    bool escondida;
  } casos[] = {
      {"a barra", {true, classe, "localhost está compartilhando sua tela.", {}}, true},
      {"esconder falha, a passada segue", {true, classe, "localhost", {"esconder"}}, true},
      {"host no meio do título", {true, classe, "vandrel://localhost/index.html", {}}, true},
      {"DevTools no fim não conta", {true, classe, "localhost - DevTools", {}}, true},
      {"ferramentas", {true, classe, "DevTools - localhost/index.html", {}}, false},
      {"não visível", {false, classe, "localhost está compartilhando sua tela.", {}}, false},
      {"outra classe", {true, "Chrome_WidgetWin_0", "localhost", {}}, false},
      {"classe em minúsculas", {true, "chrome_widgetwin_1", "localhost", {}}, false},
      {"classe com mais", {true, classe + " ", "localhost", {}}, false},
      {"classe de 64 unidades", {true, classe + std::string(64 - classe.size(), 'x'), "localhost", {}}, false},
      {"host em maiúsculas", {true, classe, "LOCALHOST", {}}, false},
      {"host até a unidade 255", {true, classe, std::string(246, 'x') + "localhost", {}}, true},
      {"host além da unidade 255", {true, classe, std::string(247, 'x') + "localhost", {}}, false},
      // 255 units in 132 characters, and in 501 bytes: units are what count.
      {"pares até a unidade 255", {true, classe, repetir(kRiso, 123) + "localhost", {}}, true},
      {"pares além da unidade 255", {true, classe, repetir(kRiso, 124) + "localhost", {}}, false},
      {"acentos até a unidade 255", {true, classe, repetir("\xC3\xA9", 246) + "localhost", {}}, true},
      {"par cortado no fim", {true, classe, "localhost " + repetir(kRiso, 130), {}}, true},
      {"bytes inválidos", {true, classe, "\xFF\xFE localhost", {}}, true},
      {"classe ilegível", {true, classe, "localhost", {"classe"}}, false},
      {"título ilegível", {true, classe, "localhost", {"titulo"}}, false},
      {"visibilidade ilegível", {true, classe, "localhost", {"visivel"}}, false},
  };
  // Ids are given in case order starting at 1, and the checking loop below relies on that to find
  // each case's window.
  DesktopDeTeste desktop;
  shell::IdDeJanela id = 1;
  for (const auto& c : casos) desktop.adicionar(id++, c.janela);
  // abridor() yields the opener, and calling it opens one connection, as a sweep does before
  // listing.
  auto conexao = desktop.abridor()();
  ASSERT_TRUE(conexao);
  auto ids = conexao->listar();
  ASSERT_TRUE(ids);
  // This is one pass by hand: each listed id goes through the window test on the same connection.
  for (auto j : ids.valor()) esconder_barra_de_compartilhamento(*conexao, j);

  // Snapshots taken after the pass; the hidden set is keyed by window id.
  const auto escondidas = desktop.escondidas();
  const auto registro = desktop.registro();
  id = 1;
  for (const auto& c : casos) {
    EXPECT_EQ(escondidas.count(id) > 0, c.escondida) << c.nome;
    // A window that is not shown is not looked at.
    if (!c.janela.visivel || c.janela.falhas.count("visivel")) {
      // The window test asks for visibility first, so a hidden window, or one whose visibility
      // cannot be read, must leave no "classe N" or "titulo N" entry in the log.
      for (const char* op : {"classe ", "titulo "}) {
        EXPECT_EQ(std::count(registro.begin(), registro.end(), op + std::to_string(id)), 0) << c.nome;
      }
    }
    ++id;
  }
  // Window 1 is the plain bar case, so the hide has really reached the desktop state.
  EXPECT_FALSE(desktop.visivel(1));
}

// Window 1 has another class, so each pass reads its visibility and class but never its title.
// Window 2 appears during the 10th pause, after pass index 9. On pass 10 it is visible, so its
// class and title are read and it is hidden. From pass 11 on it is no longer visible, so only its
// visibility is asked.
TEST(Varredura, VintePassesComUmaPausaDe250msDepoisDeCadaUmNumaConexaoPropria) {
  DesktopDeTeste desktop;
  desktop.adicionar(1, {true, "Outra", "localhost", {}});
  int passes = 0;
  // The pause both logs its length and adds the bar halfway through, which shows that every pass
  // lists the windows afresh.
  VarreduraDeJanelas varredura{desktop.abridor(), [&](std::chrono::milliseconds t) {
                                 desktop.anotar("pausa " + std::to_string(t.count()));
                                 // A bar that shows up halfway through is caught by a later pass.
                                 if (++passes == 10) desktop.adicionar(2, {true, std::string(kClasseDaBarra), "localhost", {}});
                               }};
  // The sweep runs on this thread, so the log order is deterministic.
  varredura_de_janelas(varredura);

  // One "abrir" before the first pass and one "fechar" after the last pause: the connection lives
  // for the whole sweep.
  std::vector<std::string> esperado{"abrir"};
  for (int i = 0; i < kPassesDaVarredura; ++i) {
    esperado.push_back("listar");
    esperado.push_back("visivel 1");
    esperado.push_back("classe 1");
    if (i >= 10) {
      esperado.push_back("visivel 2");
      if (i == 10) {
        esperado.push_back("classe 2");
        esperado.push_back("titulo 2");
        esperado.push_back("esconder 2");
      }
    }
    esperado.push_back("pausa 250");
  }
  esperado.push_back("fechar");
  EXPECT_EQ(desktop.registro(), esperado);
  EXPECT_FALSE(desktop.visivel(2));
}

// Neither a desktop that refuses the connection nor a null opener leads to a pause or a log entry.
// A listing that fails still costs all 20 pauses, and the one connection is still closed.
TEST(Varredura, SemDesktopTerminaDeUmaVezEListagemQueFalhaNaoPara) {
  DesktopDeTeste desktop;
  int pausas = 0;
  auto contar = [&](std::chrono::milliseconds) { ++pausas; };

  desktop.sem_desktop(true);
  varredura_de_janelas({desktop.abridor(), contar});
  varredura_de_janelas({nullptr, contar});
  EXPECT_EQ(pausas, 0);
  EXPECT_TRUE(desktop.registro().empty());

  desktop.sem_desktop(false);
  desktop.falhar_listagem(true);
  varredura_de_janelas({desktop.abridor(), contar});
  EXPECT_EQ(pausas, kPassesDaVarredura);
  EXPECT_EQ(desktop.fechadas(), 1);
}

// Every test gets window 7, a visible bar, and an app whose state manages a sweep. The sweep's
// pause only logs "pausa", so sweeps finish without real sleeping.
class ComandoDoAviso : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.adicionar(7, {true, std::string(kClasseDaBarra), "localhost compartilha", {}});
    app.estado().gerenciar<VarreduraDeJanelas>(VarreduraDeJanelas{desktop.abridor(), [this](std::chrono::milliseconds) {
                                                                     desktop.anotar("pausa");
                                                                   }});
  }
  // Sweeps run on detached threads: kPrazo bounds the wait for all of them to close their
  // connections, so a stuck sweep fails the test instead of hanging it.
  void TearDown() override {
    // Sweeps still running hold the desktop: let them end first.
    desktop.soltar();
    EXPECT_TRUE(desktop.esperar([&] { return desktop.fechadas() == desktop.abertas(); }, kPrazo));
  }
  // Filled by the responder; it is shared because the callback keeps its own pointer to it.
  struct Resposta {
    int vezes = 0;
    bool ok = false;
    shell::Json valor;
  };
  std::shared_ptr<Resposta> chamar() { return chamar(app); }
  // The responder writes into r, and despachar_comando must accept the call.
  std::shared_ptr<Resposta> chamar(shell::Aplicacao& a) {
    auto r = std::make_shared<Resposta>();
    shell::Chamada c;
    c.app = &a;
    c.comando = "esconder_aviso_de_tela";
    c.resposta = shell::Respondedor([r](bool ok, shell::Json v) {
      ++r->vezes;
      r->ok = ok;
      r->valor = std::move(v);
    });
    EXPECT_TRUE(despachar_comando(c));
    return r;
  }

  DesktopDeTeste desktop;
  shell::teste::AplicacaoDeTeste app;
};

// The answer has already arrived while a connection is open and window 7 is still shown, so the
// reply never waits for the sweep.
TEST_F(ComandoDoAviso, RespondeNullAntesDeEsconderQualquerCoisa) {
  desktop.segurar();
  auto r = chamar();
  EXPECT_EQ(r->vezes, 1);
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->valor.is_null());
  ASSERT_TRUE(desktop.esperar([&] { return desktop.abertas() == 1; }, kPrazo));
  EXPECT_TRUE(desktop.visivel(7));

  desktop.soltar();
  ASSERT_TRUE(desktop.esperar([&] { return !desktop.visivel(7); }, kPrazo));
}

// Each call starts its own sweep on its own connection, and both sweeps are in flight together.
// After release each one does its 20 listings and pauses, then closes on its own.
TEST_F(ComandoDoAviso, DuasChamadasDuasVarredurasLadoALadoQueTerminamSozinhas) {
  desktop.segurar();
  auto a = chamar();
  auto b = chamar();
  EXPECT_EQ(a->vezes + b->vezes, 2);
  // Both sweeps are inside their first listing at the same time.
  ASSERT_TRUE(desktop.esperar(
      [&] {
        auto r = desktop.registro();
        return std::count(r.begin(), r.end(), "listar") == 2;
      },
      kPrazo));
  EXPECT_EQ(desktop.abertas(), 2);
  EXPECT_EQ(desktop.fechadas(), 0);

  desktop.soltar();
  ASSERT_TRUE(desktop.esperar([&] { return desktop.fechadas() == 2; }, kPrazo));
  const auto registro = desktop.registro();
  EXPECT_EQ(std::count(registro.begin(), registro.end(), "listar"), 2 * kPassesDaVarredura);
  EXPECT_EQ(std::count(registro.begin(), registro.end(), "pausa"), 2 * kPassesDaVarredura);
}

// An app whose state manages no VarreduraDeJanelas still gets its null answer, and no connection
// is opened.
TEST_F(ComandoDoAviso, SemComoChegarAoDesktopSoResponde) {
  shell::teste::AplicacaoDeTeste outra;
  auto r = chamar(outra);
  EXPECT_EQ(r->vezes, 1);
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(r->valor.is_null());
  EXPECT_EQ(desktop.abertas(), 0);
}

}  // namespace
}  // namespace vandrel
