/*
 * Tests despachar_comando end to end on a test application whose Preferencias and SessaoAnterior
 * states start true, with LOCALAPPDATA pointed at a temporary root for each test. Every call goes
 * through chamar. chamar records how often and how the responder answered, and rejects calls the
 * dispatcher leaves unhandled, so a count other than one exposes a missing or repeated answer.
 */
#include "src/despacho.h"
#include "src/pasta_de_teste.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/geracao.h"
#include "shell/teste/teste.h"
#include "src/estado_do_host.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Counts the answers, so the tests can require exactly one per call.
struct Resposta {
  int vezes = 0;
  bool ok = false;
  Json valor;
};

class Despacho : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = fs::temp_directory_path() / ("vandrel-despacho-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    ::setenv("LOCALAPPDATA", raiz.c_str(), 1);
    // Both start true: closing to the tray is on, and the previous session reads as having ended
    // badly.
    app.estado().gerenciar<Preferencias>(true);
    app.estado().gerenciar<SessaoAnterior>(true);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(raiz);
  }
  // Dispatches one call; `tratado` false means the shell answers it.
  Resposta chamar(const std::string& nome, Json args, bool* tratado = nullptr) {
    // The responder shares this record, so it outlives the Chamada. The returned copy shows only
    // answers given before despachar_comando returned, which suits synchronous commands.
    auto r = std::make_shared<Resposta>();
    shell::Chamada c;
    c.app = &app;
    c.comando = nome;
    c.argumentos = std::move(args);
    c.resposta = shell::Respondedor([r](bool ok, Json v) {
      ++r->vezes;
      r->ok = ok;
      r->valor = std::move(v);
    });
    const bool t = despachar_comando(c);
    if (tratado) *tratado = t;
    // Unhandled calls are rejected here, so they too end with vezes equal to 1.
    if (!t) c.resposta.rejeitar("shell");
    return *r;
  }
  fs::path arquivo(const char* nome) { return raiz / "Vandrel" / nome; }

  fs::path raiz;
  shell::teste::AplicacaoDeTeste app;
};

TEST_F(Despacho, NomesSaoComparadosByteABytes) {
  // A capital letter, a trailing space, an empty name, a shell-style name and a hyphen in place of
  // an underscore all miss the table.
  for (const char* nome : {"Sessao_encerrou_mal", "sessao_encerrou_mal ", "", "window|close", "modo-mini"}) {
    bool tratado = true;
    auto r = chamar(nome, Json::object(), &tratado);
    EXPECT_FALSE(tratado) << nome;
    EXPECT_EQ(r.vezes, 1);
  }
  // The flag is still true, which shows the handler never ran for the near-miss names.
  EXPECT_TRUE(app.estado().obter<SessaoAnterior>()->encerrou_mal.load());
}

TEST_F(Despacho, DecodificacaoRecusaComTextoQueNomeiaArgumentoEComando) {
  // Covers a wrong type, a missing key, a required null, a U32 below zero, above the maximum and
  // fractional, and a number given for a boolean.
  struct Caso {
    const char* comando;
    Json args;
    const char* argumento;
  } casos[] = {
      {"definir_fechar_pra_bandeja", {{"ativo", "true"}}, "ativo"},
      {"definir_fechar_pra_bandeja", Json::object(), "ativo"},
      {"definir_fechar_pra_bandeja", {{"ativo", nullptr}}, "ativo"},
      {"registrar_no_arquivo", {{"linha", 3}}, "linha"},
      {"parar_som_da_tela", {{"geracao", -1}}, "geracao"},
      {"parar_som_da_tela", {{"geracao", 4294967296ULL}}, "geracao"},
      {"parar_som_da_tela", {{"geracao", 1.5}}, "geracao"},
      {"marcar_atualizacao", {{"ativo", 1}}, "ativo"},
  };
  for (const auto& caso : casos) {
    auto r = chamar(caso.comando, caso.args);
    ASSERT_EQ(r.vezes, 1);
    EXPECT_FALSE(r.ok) << caso.comando << " " << caso.args;
    ASSERT_TRUE(r.valor.is_string());
    const auto texto = r.valor.get<std::string>();
    EXPECT_NE(texto.find(std::string("`") + caso.argumento + "`"), std::string::npos) << texto;
    EXPECT_NE(texto.find(caso.comando), std::string::npos) << texto;
  }
  // Nothing ran.
  EXPECT_TRUE(app.estado().obter<Preferencias>()->fechar_na_bandeja.load());
  EXPECT_FALSE(fs::exists(raiz));
}

TEST_F(Despacho, DecodificaOsTiposNaOrdemDaTabela) {
  shell::Chamada c;
  // 4294967295 is the largest uint32_t, and {0, 255} are the byte bounds.
  c.argumentos = {{"b", true}, {"t", "x"}, {"u", 4294967295ULL}, {"y", {0, 255}}};
  std::vector<DeclaracaoDeArgumento> d = {{"b", TipoDeArgumento::Booleano},
                                          {"t", TipoDeArgumento::Texto},
                                          {"u", TipoDeArgumento::U32},
                                          {"y", TipoDeArgumento::Bytes},
                                          {"o", TipoDeArgumento::Texto, true}};
  auto a = decodificar_argumentos(c, "x", d);
  ASSERT_TRUE(a.ok()) << a.erro();
  EXPECT_TRUE(a.valor().obter<bool>("b"));
  EXPECT_EQ(a.valor().obter<std::string>("t"), "x");
  EXPECT_EQ(a.valor().obter<uint32_t>("u"), 4294967295u);
  EXPECT_EQ(a.valor().obter<std::vector<uint8_t>>("y"), (std::vector<uint8_t>{0, 255}));
  EXPECT_FALSE(a.valor().opcional<std::string>("o"));
  // The first failing argument in table order is the one named.
  c.argumentos = {{"b", 1}, {"t", 2}};
  auto e = decodificar_argumentos(c, "x", d);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.erro().find("`b`"), std::string::npos) << e.erro();
  c.argumentos = {{"b", true}, {"t", "x"}, {"u", 1}, {"y", {1, 256}}};
  // The 256 in y rejects the whole decode even though every earlier argument is valid.
  EXPECT_FALSE(decodificar_argumentos(c, "x", d).ok());
}

TEST_F(Despacho, PreferenciasEMarcadores) {
  // On a fresh root there is no exit marker and no minimize marker, which gives [true, false].
  EXPECT_EQ(chamar("preferencias_nativas", Json::object()).valor, Json::array({true, false}));
  EXPECT_EQ(chamar("definir_fechar_pra_bandeja", {{"ativo", false}}).valor, nullptr);
  EXPECT_FALSE(app.estado().obter<Preferencias>()->fechar_na_bandeja.load());
  chamar("definir_iniciar_minimizado", {{"ativo", true}});
  EXPECT_EQ(chamar("preferencias_nativas", Json::object()).valor, Json::array({false, true}));
  chamar("definir_fechar_pra_bandeja", {{"ativo", true}});
  // Turning closing to the tray back on deletes the exit marker.
  EXPECT_FALSE(fs::exists(arquivo("sair-ao-fechar")));

  std::ofstream(arquivo("sessao-aberta")) << "1";
  chamar("marcar_atualizacao", {{"ativo", false}});
  // Clearing the update flag leaves the session marker in place.
  EXPECT_TRUE(fs::exists(arquivo("sessao-aberta")));
  chamar("marcar_atualizacao", {{"ativo", true}});
  // Setting the flag writes acabou-de-atualizar and deletes sessao-aberta.
  EXPECT_TRUE(fs::exists(arquivo("acabou-de-atualizar")));
  EXPECT_FALSE(fs::exists(arquivo("sessao-aberta")));
}

TEST_F(Despacho, SessaoEncerrouMalSoAPrimeiraVez) {
  EXPECT_EQ(chamar("sessao_encerrou_mal", Json::object()).valor, true);
  EXPECT_EQ(chamar("sessao_encerrou_mal", Json::object()).valor, false);
}

TEST_F(Despacho, RegistrarNoArquivo) {
  chamar("registrar_no_arquivo", {{"linha", "a"}});
  chamar("registrar_no_arquivo", {{"linha", ""}});
  chamar("registrar_no_arquivo", {{"linha", "b\nc"}});
  std::ifstream f(arquivo("vandrel.log"), std::ios::binary);
  // Each call adds exactly one newline: the empty line becomes a bare "\n", and the newline inside
  // "b\nc" passes through unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "a\n\nb\nc\n");

  sem_pasta_do_app();
  fs::remove_all(raiz);
  // With no app folder the command still resolves with null, writes nothing, and the preferences
  // read as their defaults.
  auto r = chamar("registrar_no_arquivo", {{"linha", "x"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, nullptr);
  EXPECT_FALSE(fs::exists(raiz));
  EXPECT_EQ(chamar("preferencias_nativas", Json::object()).valor, Json::array({true, false}));
}

TEST_F(Despacho, PararSomDaTelaSoNaGeracaoViva) {
  // The generation moves on only when the given generation is the live one: 6 leaves 7 unchanged,
  // and 7 becomes 8.
  GERACAO_DO_SOM = 7;
  chamar("parar_som_da_tela", {{"geracao", 6}});
  EXPECT_EQ(GERACAO_DO_SOM.load(), 7u);
  chamar("parar_som_da_tela", {{"geracao", 7}});
  EXPECT_EQ(GERACAO_DO_SOM.load(), 8u);
  GERACAO_DO_SOM = 4294967295u;
  // Moving on from the largest uint32_t wraps around to 0.
  chamar("parar_som_da_tela", {{"geracao", 4294967295ULL}});
  EXPECT_EQ(GERACAO_DO_SOM.load(), 0u);
  // Resets the shared global so other tests start from 0.
  GERACAO_DO_SOM = 0;
}

}  // namespace
}  // namespace vandrel
