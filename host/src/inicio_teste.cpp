/*
 * Tests the host's start-up against the shell's test application. The `Inicio` fixture points
 * LOCALAPPDATA at a fresh folder for each test, builds the host through `montar_aplicacao`, runs
 * the state hook, the setup hook and then the pending window-thread work. It then exposes window
 * "main" and tray "principal". `IdentidadeFalsa` logs the calls made to the toast identity, so
 * both their order and any skipped steps can be checked. Cases cover close handling, the start
 * state by argument and marker, the session marker, the tray definition and its handlers, a tray
 * that fails, command dispatch and the toast icon file.
 */
#include "src/inicio.h"
#include "src/pasta_de_teste.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "shell/teste/teste.h"
#include "src/arquivos.h"
#include "src/estado_do_host.h"
#include "src/modo_mini.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using shell::EventoDaBandeja;
using shell::teste::AplicacaoDeTeste;
using shell::teste::JanelaDeTeste;

// Reads the whole file as bytes; a missing file reads as empty.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Records what the setup hook asks of the identity, in order.
class IdentidadeFalsa : public shell::IdentidadeDeAvisos {
 public:
  // One entry per call, in call order; `pasta_do_icone` is not logged.
  std::vector<std::string> chamadas;
  bool falhar_abrir = false;
  // Empty means there is no icon folder. Otherwise the folder is this path joined with the
  // identifier.
  std::optional<fs::path> pasta;

  shell::Resultado<void> abrir(const std::string& id) override {
    chamadas.push_back("abrir " + id);
    // The call is logged before failing, so a failed open still appears once in the log.
    if (falhar_abrir) return shell::falha("sem acesso");
    return {};
  }
  shell::Resultado<void> definir_nome(const std::string& nome) override {
    chamadas.push_back("nome " + nome);
    return {};
  }
  shell::Resultado<void> definir_icone(const std::string& caminho) override {
    chamadas.push_back("icone " + caminho);
    return {};
  }
  std::optional<fs::path> pasta_do_icone(const std::string& id) override {
    if (!pasta) return std::nullopt;
    return *pasta / id;
  }
  void fechar() override { chamadas.push_back("fechar"); }
};

class Inicio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test name keeps parallel runs and separate tests apart. `remove_all`
    // clears whatever an earlier run left behind.
    raiz = fs::temp_directory_path() / ("vandrel-inicio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz);
    ::setenv("LOCALAPPDATA", raiz.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(raiz);
  }

  // Creates the marker inside the fixture's app folder through `definir_marcador`.
  void marcar(std::string_view m) { definir_marcador(m, true); }
  // The app folder under the fixture root, where the marker files appear.
  fs::path pasta() const { return raiz / "Vandrel"; }

  // Builds the host as the entry point does and runs its setup hook.
  shell::Resultado<void> iniciar(std::vector<std::string> argumentos = {"vandrel"}) {
    // A new application on every call, so one test can start the host several times in a loop.
    app = std::make_unique<AplicacaoDeTeste>(std::move(argumentos));
    app->contexto_.identificador = "com.vandrel.app";
    // A 2 x 1 RGBA image: eight bytes, four per pixel.
    app->contexto_.icone = shell::ImagemRgba{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    janela = app->adicionar_janela("main");
    PecasDoInicio pecas;
    pecas.identidade = identidade;
    // These four bytes must later appear verbatim in the icon file.
    pecas.icone_de_aviso_png = {0x89, 'P', 'N', 'G'};
    montagem = montar_aplicacao(app->contexto_, std::move(pecas));
    // Installed by hand so that `pedir_fechamento` on any test window reaches the host's handler.
    app->ao_evento_da_janela = montagem.ao_evento_da_janela;
    // Same order as the shell: state hook, setup hook, then the queued window-thread work that
    // actually shows a window.
    montagem.ao_gerenciar_estado(app->estado());
    auto r = montagem.ao_configurar(*app);
    app->executar_pendentes();
    return r;
  }

  // Dereferenced without a check, so it is valid only after `iniciar` has created the tray.
  shell::teste::BandejaDeTeste& bandeja() { return *app->bandeja_de_teste("principal"); }

  fs::path raiz;
  std::shared_ptr<IdentidadeFalsa> identidade = std::make_shared<IdentidadeFalsa>();
  std::unique_ptr<AplicacaoDeTeste> app;
  std::shared_ptr<JanelaDeTeste> janela;
  shell::Montagem montagem;
};

// With no markers, the window stays as created (empty log), the previous session counts as
// orderly, and the session marker holds "1".
TEST_F(Inicio, PrimeiraExecucaoMostraEFecharEscondeNaBandeja) {
  ASSERT_TRUE(iniciar().ok());
  EXPECT_TRUE(janela->visivel_);
  EXPECT_TRUE(janela->registro.empty());
  ASSERT_NE(app->estado().obter<SessaoAnterior>(), nullptr);
  EXPECT_FALSE(app->estado().obter<SessaoAnterior>()->encerrou_mal.load());
  EXPECT_EQ(ler(pasta() / "sessao-aberta"), "1");
  ASSERT_NE(app->estado().obter<EstadoMini>(), nullptr);

  // The close is prevented: the window still exists but is hidden, the session stays open and
  // there is no exit code.
  ASSERT_TRUE(janela->pedir_fechamento().ok());
  EXPECT_NE(app->janela("main"), nullptr);  // the close was prevented
  EXPECT_FALSE(janela->visivel_);
  EXPECT_TRUE(marcador_existe(kSessaoAberta));
  EXPECT_FALSE(app->codigo_de_saida);
}

// With sair-ao-fechar set, closing any window, not only main, exits with code 0. The session
// marker is cleared and the preference marker is kept.
TEST_F(Inicio, SairAoFecharTerminaComZeroEApagaASessaoEmQualquerJanela) {
  marcar(kSairAoFechar);
  ASSERT_TRUE(iniciar().ok());
  EXPECT_FALSE(app->estado().obter<Preferencias>()->fechar_na_bandeja.load());
  auto musica = app->adicionar_janela("musica");

  ASSERT_TRUE(musica->pedir_fechamento().ok());
  EXPECT_NE(app->janela("musica"), nullptr);
  EXPECT_TRUE(musica->visivel_);  // not hidden: the application ends
  EXPECT_EQ(app->codigo_de_saida, 0);
  EXPECT_FALSE(marcador_existe(kSessaoAberta));
  EXPECT_TRUE(marcador_existe(kSairAoFechar));
}

// The preference is read at each request: false exits, then true hides a different window.
TEST_F(Inicio, FecharLeAPreferenciaAtualNaHoraDoPedido) {
  ASSERT_TRUE(iniciar().ok());
  app->estado().obter<Preferencias>()->fechar_na_bandeja = false;
  ASSERT_TRUE(janela->pedir_fechamento().ok());
  EXPECT_EQ(app->codigo_de_saida, 0);
  EXPECT_TRUE(janela->visivel_);

  // The exit code is reset so that the second request's lack of an exit can be seen.
  app->codigo_de_saida.reset();
  app->estado().obter<Preferencias>()->fechar_na_bandeja = true;
  auto musica = app->adicionar_janela("musica");
  ASSERT_TRUE(musica->pedir_fechamento().ok());
  EXPECT_FALSE(musica->visivel_);
  EXPECT_FALSE(app->codigo_de_saida);
}

// Even with exit-on-close, focus and destruction events change nothing, which shows that only
// close requests act.
TEST_F(Inicio, EventosQueNaoSaoPedidoDeFechamentoPassam) {
  ASSERT_TRUE(iniciar().ok());
  app->estado().obter<Preferencias>()->fechar_na_bandeja = false;
  shell::EventoDeJanela foco = shell::FocoMudou{true};
  shell::EventoDeJanela destruida = shell::JanelaDestruida{};
  montagem.ao_evento_da_janela(*app, *janela, foco);
  montagem.ao_evento_da_janela(*app, *janela, destruida);
  EXPECT_TRUE(janela->registro.empty());
  EXPECT_FALSE(app->codigo_de_saida);
  EXPECT_TRUE(marcador_existe(kSessaoAberta));
}

struct CasoDeAutostart {
  std::vector<std::string> argumentos;
  bool iniciar_minimizado;
  bool acabou_de_atualizar;
  // The expected window log: empty, one hide, or the three steps of showing.
  std::vector<std::string> registro;  // what happened to window "main"
};

TEST_F(Inicio, EstadoInicialPorArgumentoEMarcadores) {
  const std::vector<std::string> nada;
  const std::vector<std::string> escondida = {"esconder"};
  const std::vector<std::string> trazida = {"mostrar", "desminimizar", "focar"};
  // Only an exact "--autostart" together with start-minimised hides the window. Case changes,
  // suffixes and leading spaces leave it as created, and the update marker always brings it back
  // in three steps.
  const CasoDeAutostart casos[] = {
      {{"vandrel", "--autostart"}, true, false, escondida},
      {{"vandrel", "--autostart", "--outro"}, true, false, escondida},
      {{"vandrel", "--Autostart"}, true, false, nada},
      {{"vandrel", "--AUTOSTART"}, true, false, nada},
      {{"vandrel", "--autostart=x"}, true, false, nada},
      {{"vandrel", " --autostart"}, true, false, nada},
      {{"vandrel", "--autostart"}, false, false, nada},
      {{"vandrel"}, true, false, nada},
      {{"vandrel", "--autostart"}, true, true, trazida},
      {{"vandrel"}, false, true, trazida},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(::testing::PrintToString(caso.argumentos) + " minimizado=" +
                 std::to_string(caso.iniciar_minimizado) + " atualizou=" + std::to_string(caso.acabou_de_atualizar));
    // The folder is cleared for each case so markers from the previous case do not carry over.
    fs::remove_all(pasta());
    if (caso.iniciar_minimizado) marcar(kIniciarMinimizado);
    if (caso.acabou_de_atualizar) marcar(kAcabouDeAtualizar);
    ASSERT_TRUE(iniciar(caso.argumentos).ok());
    EXPECT_EQ(janela->registro, caso.registro);
    // After every case the update marker is gone, either never set or removed by the Mostrada
    // branch, while start-minimised is left as it was.
    EXPECT_FALSE(marcador_existe(kAcabouDeAtualizar));
    EXPECT_EQ(marcador_existe(kIniciarMinimizado), caso.iniciar_minimizado);
  }
}

// The pure decision: the update flag alone decides, whatever the arguments and the start-minimised
// flag.
TEST(EstadoInicialPuro, AtualizacaoVenceSemOlharOsArgumentos) {
  EXPECT_EQ(decidir_estado_inicial(true, {"--autostart"}, true), EstadoInicial::Mostrada);
  EXPECT_EQ(decidir_estado_inicial(false, {"--autostart"}, true), EstadoInicial::Escondida);
  EXPECT_EQ(decidir_estado_inicial(false, {}, true), EstadoInicial::ComoCriada);
}

TEST_F(Inicio, SessaoAnteriorVemDoMarcadorQueEhRecriado) {
  fs::create_directories(pasta());
  // An empty file still counts as an open session, and start-up writes it again as "1".
  std::ofstream(pasta() / "sessao-aberta") << "";  // any content counts
  ASSERT_TRUE(iniciar().ok());
  EXPECT_TRUE(app->estado().obter<SessaoAnterior>()->encerrou_mal.load());
  EXPECT_EQ(ler(pasta() / "sessao-aberta"), "1");
}

// With the app folder unavailable, every marker reads as absent. The defaults apply (close to
// tray, orderly previous session, window left as created), no folder is written, and the tray is
// still created.
TEST_F(Inicio, SemLocalAppDataNadaEhLidoNemEscrito) {
  sem_pasta_do_app();
  ASSERT_TRUE(iniciar({"vandrel", "--autostart"}).ok());
  EXPECT_TRUE(janela->registro.empty());
  EXPECT_TRUE(app->estado().obter<Preferencias>()->fechar_na_bandeja.load());
  EXPECT_FALSE(app->estado().obter<SessaoAnterior>()->encerrou_mal.load());
  EXPECT_FALSE(fs::exists(pasta()));
  EXPECT_NE(app->bandeja_de_teste("principal"), nullptr);
}

TEST_F(Inicio, DefinicaoDaBandeja) {
  ASSERT_TRUE(iniciar().ok());
  const auto& d = bandeja().definicao;
  EXPECT_EQ(d.id, "principal");
  EXPECT_EQ(d.dica, "Vandrel");
  EXPECT_EQ(d.icone.largura, 2u);
  EXPECT_EQ(d.icone.pixels, app->contexto_.icone.pixels);
  EXPECT_FALSE(d.menu_no_clique_esquerdo);
  ASSERT_EQ(d.menu.size(), 2u);
  EXPECT_EQ(d.menu[0].id, "abrir");
  EXPECT_EQ(d.menu[0].texto, "Abrir Vandrel");
  EXPECT_EQ(d.menu[1].id, "sair");
  EXPECT_EQ(d.menu[1].texto, "Sair");
  // Both items are enabled and have no shortcut.
  for (const auto& item : d.menu) {
    EXPECT_TRUE(item.habilitado) << item.id;
    EXPECT_FALSE(item.atalho) << item.id;
  }
}

TEST_F(Inicio, SoOCliqueEsquerdoSoltoMostraAJanela) {
  using T = EventoDaBandeja::Tipo;
  using B = EventoDaBandeja::Botao;
  using S = EventoDaBandeja::EstadoDoBotao;
  ASSERT_TRUE(iniciar().ok());
  // Eight events that must not show the window, each differing from a released left click in
  // exactly one field.
  const EventoDaBandeja nada_fazem[] = {
      {T::Clique, B::Esquerdo, S::Pressionado}, {T::Clique, B::Direito, S::Solto},
      {T::Clique, B::Meio, S::Solto},           {T::CliqueDuplo, B::Esquerdo, S::Solto},
      {T::Entrar, B::Esquerdo, S::Solto},       {T::Mover, B::Esquerdo, S::Solto},
      {T::Sair, B::Esquerdo, S::Solto},         {T::Rolar, B::Esquerdo, S::Solto},
  };
  // Hidden and minimised first, so that any show would leave entries in the log.
  janela->visivel_ = false;
  janela->minimizada_ = true;
  for (const auto& e : nada_fazem) bandeja().definicao.ao_evento(bandeja(), e);
  app->executar_pendentes();
  EXPECT_TRUE(janela->registro.empty());

  bandeja().definicao.ao_evento(bandeja(), {T::Clique, B::Esquerdo, S::Solto});
  app->executar_pendentes();
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  EXPECT_TRUE(janela->visivel_);
  EXPECT_FALSE(janela->minimizada_);
}

TEST_F(Inicio, MenuDaBandejaComparaOsIdsExatamente) {
  ASSERT_TRUE(iniciar().ok());
  auto& menu = bandeja().definicao.ao_menu;
  janela->visivel_ = false;
  // Near misses by case, trailing space, empty id and an unknown id.
  for (const char* id : {"Abrir", "SAIR", "", "abrir ", "outro"}) menu(*app, id);
  app->executar_pendentes();
  EXPECT_TRUE(janela->registro.empty());
  EXPECT_FALSE(app->codigo_de_saida);

  menu(*app, "abrir");
  app->executar_pendentes();
  EXPECT_TRUE(janela->visivel_);
  EXPECT_TRUE(marcador_existe(kSessaoAberta));

  // Exiting runs at once rather than through the window thread, so no pending work has to run
  // before the checks.
  menu(*app, "sair");
  EXPECT_EQ(app->codigo_de_saida, 0);
  EXPECT_FALSE(marcador_existe(kSessaoAberta));
}

TEST_F(Inicio, OutraInstanciaTrazAJanelaSemMexerEmArquivos) {
  marcar(kIniciarMinimizado);
  ASSERT_TRUE(iniciar({"vandrel", "--autostart"}).ok());
  janela->minimizada_ = true;
  janela->focada_ = false;
  janela->registro.clear();
  std::set<std::string> antes;
  // Each entry is a file's name plus its contents, so any marker written, removed or changed would
  // make the sets differ.
  for (const auto& e : fs::directory_iterator(pasta())) antes.insert(e.path().filename().string() + ler(e.path()));

  montagem.ao_abrir_outra_instancia(*app, {"vandrel", "--autostart"}, "/");
  app->executar_pendentes();
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  EXPECT_TRUE(janela->visivel_ && !janela->minimizada_ && janela->focada_);
  std::set<std::string> depois;
  for (const auto& e : fs::directory_iterator(pasta())) depois.insert(e.path().filename().string() + ler(e.path()));
  EXPECT_EQ(antes, depois);
}

TEST_F(Inicio, BandejaQueNaoPodeSerCriadaFalhaOGancho) {
  // Built without `montar_aplicacao` and with empty pieces, so there is no identity and no state
  // hook. `configurar_app` still places `SessaoAnterior` and writes the marker before the tray
  // fails.
  app = std::make_unique<AplicacaoDeTeste>(std::vector<std::string>{"vandrel"});
  app->falhar_bandeja = true;
  app->adicionar_janela("main");
  auto r = configurar_app(*app, {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find("criar_bandeja"), std::string::npos);
  // The steps before the tray have run.
  EXPECT_TRUE(marcador_existe(kSessaoAberta));
  EXPECT_NE(app->estado().obter<SessaoAnterior>(), nullptr);
}

TEST_F(Inicio, MontagemDespachaOsComandosDoHostEColocaAsPreferencias) {
  marcar(kSairAoFechar);
  // Empty context and pieces. The marker is read here, so clearing it right after changes nothing.
  auto m = montar_aplicacao({}, {});
  definir_marcador(kSairAoFechar, false);  // read when the host was assembled
  shell::EstadoGerenciado estado;
  m.ao_gerenciar_estado(estado);
  ASSERT_NE(estado.obter<Preferencias>(), nullptr);
  EXPECT_FALSE(estado.obter<Preferencias>()->fechar_na_bandeja.load());
  EXPECT_NE(estado.obter<EstadoMini>(), nullptr);
  EXPECT_EQ(m.argumentos_do_login, std::vector<std::string>{"--autostart"});

  AplicacaoDeTeste a;
  // Sends a call to the host's command dispatcher and captures the reply's success flag and value.
  auto chamar = [&](const std::string& nome, bool& ok, shell::Json& valor) {
    shell::Chamada c;
    c.comando = nome;
    c.app = &a;
    c.resposta = shell::Respondedor([&](bool o, shell::Json v) {
      ok = o;
      valor = std::move(v);
    });
    return m.ao_comando(c);
  };
  bool ok = false;
  shell::Json valor;
  EXPECT_TRUE(chamar("preferencias_nativas", ok, valor));
  EXPECT_TRUE(ok);
  EXPECT_EQ(valor, shell::Json::array({true, false}));
  // Command names are case-sensitive: a name in a different case is not dispatched.
  EXPECT_FALSE(chamar("Preferencias_nativas", ok, valor));
}

// --- toast identity -------------------------------------------------------

TEST_F(Inicio, IdentidadeDeAvisosGravaNomeEIconeNovoACadaInicio) {
  // An older, longer file sits at the icon path so the test can check that it gets truncated.
  identidade->pasta = raiz / "dados";
  const fs::path icone = raiz / "dados" / "com.vandrel.app" / "icone-aviso.png";
  fs::create_directories(icone.parent_path());
  std::ofstream(icone) << "um icone antigo e mais comprido";
  ASSERT_TRUE(iniciar().ok());
  // The identity is called in order: open, name, the icon's full path, close.
  EXPECT_EQ(identidade->chamadas, (std::vector<std::string>{"abrir com.vandrel.app", "nome Vandrel",
                                                            "icone " + icone.string(), "fechar"}));
  EXPECT_EQ(ler(icone), std::string("\x89PNG"));
}

TEST_F(Inicio, IdentidadeQueNaoAbreNaoGravaNadaEOInicioSegue) {
  identidade->pasta = raiz / "dados";
  // Only `abrir` is logged and no folder is created, yet start-up still reaches the tray.
  identidade->falhar_abrir = true;
  ASSERT_TRUE(iniciar().ok());
  EXPECT_EQ(identidade->chamadas, (std::vector<std::string>{"abrir com.vandrel.app"}));
  EXPECT_FALSE(fs::exists(raiz / "dados"));
  EXPECT_NE(app->bandeja_de_teste("principal"), nullptr);
}

TEST_F(Inicio, IdentidadeSemPastaOuComIconeQueNaoGravaFicaSemIcone) {
  ASSERT_TRUE(iniciar().ok());  // no folder
  EXPECT_EQ(identidade->chamadas, (std::vector<std::string>{"abrir com.vandrel.app", "nome Vandrel", "fechar"}));

  identidade->chamadas.clear();
  identidade->pasta = raiz / "dados";
  // A folder in the icon file's place: the write fails.
  fs::create_directories(raiz / "dados" / "com.vandrel.app" / "icone-aviso.png");
  ASSERT_TRUE(iniciar().ok());
  EXPECT_EQ(identidade->chamadas, (std::vector<std::string>{"abrir com.vandrel.app", "nome Vandrel", "fechar"}));
}

}  // namespace
}  // namespace vandrel
