/*
 * Tests the music window: table-driven checks of ad-host matching and embed addresses, then
 * fixture tests that dispatch tocar_musica and fechar_musica through the dispatcher against a test
 * application. The fixture's application can refuse window-thread hand-overs after a count and can
 * fail window creation, so each failure path is reached. Each call waits for the answer, then runs
 * the closures the command left pending, such as the blocker check. Standard error is redirected
 * into a string, so the blocker's failure line can be compared exactly.
 */
#include "music/musica.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "shell/teste/teste.h"
#include "src/arquivos.h"
#include "src/chamada_de_teste.h"
#include "src/despacho.h"
#include "src/estado_do_host.h"
#include "src/inicio.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using shell::Json;

TEST(HostDeAnuncio, NomeEmQualquerParteDoEnderecoTambemCodificado) {
  // The cases show a case-sensitive substring search over the whole address, path and query
  // included, after decoding one level of escapes of unreserved characters only: %2F and %252E
  // stay as written, and so do truncated escapes such as "ne%" and "ne%7".
  struct Caso {
    const char* uri;
    bool bloqueado;
  } casos[] = {
      {"https://securepubads.g.doubleclick.net/tag/js/gpt.js", true},
      {"https://example.org/redirect/www.google-analytics.com/collect", true},
      {"https://example.org/x?src=googletagmanager.com", true},
      {"https://pagead2.googlesyndication.com/pagead/id", true},
      {"https://adservice.google.com/ddm/fls", true},
      {"https://www.googleadservices.com/pagead/conversion", true},
      {"https://www.googletagservices.com/tag/js/gpt.js", true},
      // A server reads these as the name.
      {"https://example.org/doubleclick%2Enet/x", true},
      {"https://example.org/?h=%64oubleclick%2enet", true},
      {"https://example.org/?h=google%2Danalytics.com", true},
      // Letter case counts, also once decoded.
      {"https://DoubleClick.net/x", false},
      {"https://example.org/%44oubleclick.net", false},
      // One level only, and only unreserved characters.
      {"https://example.org/doubleclick%252Enet", false},
      {"https://example.org/doubleclick%2Fnet", false},
      {"https://example.org/doubleclick.ne%", false},
      {"https://example.org/doubleclick.ne%7", false},
      {"https://www.youtube.com/embed/abc?autoplay=1", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(eh_host_de_anuncio(c.uri), c.bloqueado) << c.uri;
}

TEST(EnderecoDoEmbed, IdFicaNumSoSegmento) {
  struct Caso {
    const char* id;
    const char* caminho;
  } casos[] = {
      {"abc", "/embed/abc"},
      {"dQw4w9WgXcQ", "/embed/dQw4w9WgXcQ"},
      {"a/b?c#d%e f", "/embed/a%2Fb%3Fc%23d%25e%20f"},
      {"../x", "/embed/..%2Fx"},
      {"...", "/embed/..."},
      {"-._~", "/embed/-._~"},
      {"é&=+", "/embed/%C3%A9%26%3D%2B"},
      {"", "/embed/"},
  };
  // "a/b?c#d%e f" shows every reserved byte escaped, so an id can neither add path segments nor
  // start the query or fragment.
  for (const auto& c : casos) {
    EXPECT_EQ(endereco_do_embed("https://v.example", c.id),
              std::string("https://v.example") + c.caminho + "?autoplay=1&enablejsapi=1&modestbranding=1")
        << c.id;
  }
  // The address parser would make these another path.
  EXPECT_FALSE(endereco_do_embed("https://v.example", "."));
  EXPECT_FALSE(endereco_do_embed("https://v.example", ".."));
}

// A window thread that refuses closures once `aceitas` ran out, and a
// window creation that can fail.
class AplicacaoDaMusica : public shell::teste::AplicacaoDeTeste {
 public:
  // Decremented on every hand-over, which is refused once the value before the decrement was 0 or
  // less: with aceitas = 1 the first hand-over runs and the second is refused.
  int aceitas = 1000;
  std::optional<std::string> falha_ao_criar;
  shell::Resultado<void> na_thread_da_janela(std::function<void()> f) override {
    if (aceitas-- <= 0) return shell::falha("the event loop has ended");
    return AplicacaoDeTeste::na_thread_da_janela(std::move(f));
  }
  shell::Resultado<std::shared_ptr<shell::Janela>> criar_janela(const shell::DefinicaoDeJanela& d) override {
    // Creation fails with exactly this text, which the failure test expects as the command's
    // error.
    if (falha_ao_criar) return shell::falha(*falha_ao_criar);
    return AplicacaoDeTeste::criar_janela(d);
  }
};

using Resposta = RespostaDeTeste;

class JanelaDeMusica : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process and test name, emptied first so leftovers from an earlier run don't
    // count.
    raiz = fs::temp_directory_path() / ("vandrel-musica-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    ::setenv("LOCALAPPDATA", raiz.c_str(), 1);
    // Without this origin, abrir_janela_de_musica fails before any hand-over.
    app.estado().gerenciar<OrigemDoEmbed>("https://v.example");
    app.ao_evento_da_janela = ao_evento_da_janela;
    principal = app.adicionar_janela("main");
    // Restored in TearDown, before erro is destroyed, so later writes to std::cerr never reach a
    // dead buffer.
    erro_antigo = std::cerr.rdbuf(erro.rdbuf());
  }
  void TearDown() override {
    std::cerr.rdbuf(erro_antigo);
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(raiz);
  }

  // Dispatches the call and is the window thread until it has answered.
  Resposta chamar(const std::string& comando, Json argumentos) {
    shell::Chamada c;
    c.comando = comando;
    c.argumentos = std::move(argumentos);
    c.janela = principal;
    c.app = &app;
    c.origem.local = true;
    auto r = despachar_e_esperar(app, std::move(c), 10s);
    // What the command handed over before answering.
    app.executar_pendentes();
    return r;
  }

  std::shared_ptr<shell::teste::JanelaDeTeste> musica() {
    // Null when no window has the label "musica".
    return std::dynamic_pointer_cast<shell::teste::JanelaDeTeste>(app.janela("musica"));
  }

  fs::path raiz;
  AplicacaoDaMusica app;
  std::shared_ptr<shell::teste::JanelaDeTeste> principal;
  std::ostringstream erro;
  std::streambuf* erro_antigo = nullptr;
};

TEST_F(JanelaDeMusica, PrimeiraChamadaCriaAJanelaComBloqueioESegundaANavegaEMostra) {
  auto r = chamar("tocar_musica", {{"videoId", "abc"}});
  EXPECT_TRUE(r.ok) << r.valor;
  EXPECT_EQ(r.valor, nullptr);
  auto janela = musica();
  ASSERT_TRUE(janela);
  EXPECT_EQ(janela->titulo().valor(), "Vandrel — Música");
  EXPECT_EQ(janela->tamanho_interno().valor(), (shell::TamanhoFisico{480, 270}));
  EXPECT_TRUE(janela->redimensionavel().valor());
  EXPECT_TRUE(janela->visivel().valor());
  EXPECT_EQ(janela->endereco().valor(), "https://v.example/embed/abc?autoplay=1&enablejsapi=1&modestbranding=1");
  EXPECT_EQ(janela->bloqueio, std::vector<std::string>(HOSTS_DE_ANUNCIO.begin(), HOSTS_DE_ANUNCIO.end()));

  (void)janela->esconder();
  janela->registro.clear();
  r = chamar("tocar_musica", {{"videoId", "x y"}});
  EXPECT_TRUE(r.ok) << r.valor;
  EXPECT_EQ(musica(), janela);
  // Two windows, the main one and the music one: the second call made no new window.
  EXPECT_EQ(app.janelas().size(), 2u);
  EXPECT_EQ(janela->registro, (std::vector<std::string>{
                                  "navegar https://v.example/embed/x%20y?autoplay=1&enablejsapi=1&modestbranding=1",
                                  "mostrar"}));
  EXPECT_TRUE(janela->visivel().valor());
  // Nothing on standard error: the new window's blocker check passed.
  EXPECT_EQ(erro.str(), "");
}

TEST_F(JanelaDeMusica, FalhasDeCriarENavegarSaoOErroDoComando) {
  app.falha_ao_criar = "no display";
  auto r = chamar("tocar_musica", {{"videoId", "abc"}});
  EXPECT_EQ(r.ok, false);
  EXPECT_EQ(r.valor, "no display");
  EXPECT_FALSE(musica());

  app.falha_ao_criar.reset();
  ASSERT_TRUE(chamar("tocar_musica", {{"videoId", "abc"}}).ok);
  // Both steps fail, but navegar comes first, and its error is the command's.
  musica()->falhas = {"navegar", "mostrar"};
  r = chamar("tocar_musica", {{"videoId", "def"}});
  EXPECT_EQ(r.ok, false);
  EXPECT_EQ(r.valor, "falha simulada: navegar");

  // Showing is not the command's business.
  musica()->falhas = {"mostrar"};
  EXPECT_TRUE(chamar("tocar_musica", {{"videoId", "def"}}).ok);

  // ".." is refused before any hand-over, so the window keeps the address of "def".
  r = chamar("tocar_musica", {{"videoId", ".."}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(musica()->endereco().valor(), "https://v.example/embed/def?autoplay=1&enablejsapi=1&modestbranding=1");
}

TEST_F(JanelaDeMusica, BloqueioQueNaoSeInstalaEscreveALinhaEAJanelaTocaAssimMesmo) {
  // The window is built, the blocker's hand-over is refused.
  app.aceitas = 1;
  // With aceitas = 1 the open closure runs and the blocker hand-over, the second, is refused; the
  // command still succeeds.
  auto r = chamar("tocar_musica", {{"videoId", "abc"}});
  EXPECT_TRUE(r.ok) << r.valor;
  EXPECT_TRUE(musica());
  EXPECT_EQ(erro.str(), "[musica] não consegui registrar o bloqueio de anúncio: the event loop has ended\n");

  erro.str("");
  // A window outside the app checks instalar_bloqueio_de_anuncios directly, when the state query
  // itself fails.
  shell::teste::JanelaDeTeste sem_extensao("musica");
  sem_extensao.bloqueio = {"x"};
  sem_extensao.falhas = {"estado_do_bloqueio"};
  instalar_bloqueio_de_anuncios(sem_extensao);
  EXPECT_EQ(erro.str(), "[musica] não consegui registrar o bloqueio de anúncio: falha simulada: estado_do_bloqueio\n");
}

TEST_F(JanelaDeMusica, VideoIdQueNaoEhTextoEhRecusadoPeloDespacho) {
  // A number, null and an array are each refused by the Texto type check before the handler could
  // make a window.
  for (Json id : {Json(5), Json(nullptr), Json::array({"abc"})}) {
    auto r = chamar("tocar_musica", {{"videoId", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.valor.get<std::string>().find("`videoId` for command `tocar_musica`"), std::string::npos) << r.valor;
  }
  EXPECT_FALSE(musica());
}

TEST_F(JanelaDeMusica, FecharSegueOFechamentoDoHost) {
  app.estado().gerenciar<Preferencias>(true);
  // No music window: null, and nothing happens.
  auto r = chamar("fechar_musica", Json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, nullptr);
  EXPECT_TRUE(principal->registro.empty());
  EXPECT_FALSE(app.codigo_de_saida);

  ASSERT_TRUE(chamar("tocar_musica", {{"videoId", "abc"}}).ok);
  r = chamar("fechar_musica", Json::object());
  EXPECT_EQ(r.valor, nullptr);
  ASSERT_TRUE(musica());
  // The request went through the fixture's window-event handler, which here only hid the window
  // and kept the application running.
  EXPECT_FALSE(musica()->visivel().valor());
  EXPECT_FALSE(app.codigo_de_saida);

  // Close-to-tray off: the whole application ends, the session marker goes.
  app.estado().obter<Preferencias>()->fechar_na_bandeja = false;
  definir_marcador(kSessaoAberta, true);
  ASSERT_TRUE(marcador_existe(kSessaoAberta));
  // While pedir_fechamento fails, the command still answers null and nothing exits; once it
  // succeeds, the exit code is 0.
  musica()->falhas = {"pedir_fechamento"};
  EXPECT_EQ(chamar("fechar_musica", Json::object()).valor, nullptr);
  EXPECT_FALSE(app.codigo_de_saida);
  musica()->falhas.clear();
  EXPECT_EQ(chamar("fechar_musica", Json::object()).valor, nullptr);
  EXPECT_EQ(app.codigo_de_saida, 0);
  EXPECT_FALSE(marcador_existe(kSessaoAberta));
}

}  // namespace
}  // namespace vandrel
