/*
 * Tests the decision file's codec, and ArquivoDeDecisoes against a real folder under the temporary
 * directory. The folder is named by process id and test name, and it is emptied before and after
 * each test. They cover exact-format decoding, round trips, persistence across objects, damaged or
 * unreadable files, folders that cannot be written, a failed rename, and the "antes"/"depois"
 * write hook together with the cleanup of stale temporaries.
 */
#include "media/decisoes_de_midia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using shell::DecisaoDeMidia;
using shell::TipoDeMidia;

constexpr auto M = TipoDeMidia::Microfone;
constexpr auto C = TipoDeMidia::Camera;
const std::string kLocal = "vandrel://localhost";

TEST(DecodificacaoDasDecisoes, AceitaSoOFormatoExato) {
  auto bom = decodificar_decisoes(R"({"vandrel://localhost": {"microfone": "permitida", "camera": "bloqueada"},
                                      "http://127.0.0.1:9": {"camera": "permitida"}, "https://x": {}})");
  ASSERT_TRUE(bom);
  EXPECT_EQ(*bom, (MapaDeDecisoes{{{kLocal, M}, DecisaoDeMidia::Permitida},
                                  {{kLocal, C}, DecisaoDeMidia::Bloqueada},
                                  {{"http://127.0.0.1:9", C}, DecisaoDeMidia::Permitida}}));
  EXPECT_EQ(decodificar_decisoes("{}"), MapaDeDecisoes{});

  // Each of these is refused whole: a wrong root or entry shape, an unknown kind or value, and
  // "perguntar", since "ask" is never stored. Also refused are a non-string value, an empty, blank
  // or non-ASCII origin, text after the object, and bytes before it.
  for (const char* ruim : {
           "", "{", "[]", "null", "\"x\"", "{\"vandrel://localhost\": []}",
           R"({"vandrel://localhost": {"microfone": "sim"}})",
           R"({"vandrel://localhost": {"microfone": "perguntar"}})",
           R"({"vandrel://localhost": {"microfone": true}})",
           R"({"vandrel://localhost": {"alto-falante": "permitida"}})",
           R"({"": {"camera": "permitida"}})",
           R"({"vandrel://local host": {"camera": "permitida"}})",
           R"({"vandrel://localhöst": {"camera": "permitida"}})",
           "{\"vandrel://localhost\": {\"camera\": \"permitida\"}} lixo",
           "\xff\xfe{}",
       }) {
    EXPECT_FALSE(decodificar_decisoes(ruim)) << ruim;
  }
  // Valid JSON one byte over the limit is still refused.
  EXPECT_FALSE(decodificar_decisoes(std::string(kTamanhoMaximoDasDecisoes + 1, ' ') + "{}"));
}

TEST(DecodificacaoDasDecisoes, CodificacaoVoltaIgual) {
  MapaDeDecisoes mapa{{{kLocal, M}, DecisaoDeMidia::Bloqueada},
                      {{kLocal, C}, DecisaoDeMidia::Permitida},
                      {{"https://x.example:8443", M}, DecisaoDeMidia::Permitida}};
  EXPECT_EQ(decodificar_decisoes(codificar_decisoes(mapa)), mapa);
  // "Ask" is no entry, and an origin the decoder refuses is left out rather than spoil the file.
  MapaDeDecisoes com_sobras = mapa;
  // "Ask" encodes as no entry, and the origin with a space is skipped, so both vanish in the round
  // trip.
  com_sobras[{"https://y", M}] = DecisaoDeMidia::Perguntar;
  com_sobras[{"tem espaço", C}] = DecisaoDeMidia::Bloqueada;
  EXPECT_EQ(decodificar_decisoes(codificar_decisoes(com_sobras)), mapa);
}

class ArquivoDasDecisoes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give each run its own folder, so tests do not share files.
    raiz = fs::temp_directory_path() / ("vandrel-decisoes-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    caminho = raiz / "Vandrel" / std::string(kArquivoDeDecisoesDeMidia);
  }
  void TearDown() override { fs::remove_all(raiz); }
  void escrever(const std::string& texto) {
    fs::create_directories(caminho.parent_path());
    // Writes straight to the path, without the class, so that tests can plant damaged contents.
    std::ofstream(caminho, std::ios::binary) << texto;
  }
  std::string ler() {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> arquivos_da_pasta() {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(caminho.parent_path())) nomes.push_back(e.path().filename().string());
    return nomes;
  }

  fs::path raiz;
  fs::path caminho;
};

// Each block ends one object, and the next object starts from what the last one wrote.
TEST_F(ArquivoDasDecisoes, GuardaEntreExecucoesERedefinirApagaSoAquela) {
  {
    ArquivoDeDecisoes a(caminho);
    EXPECT_EQ(a.decisao(kLocal, M), DecisaoDeMidia::Perguntar);  // no file yet
    EXPECT_TRUE(a.definir(kLocal, {M}, DecisaoDeMidia::Bloqueada));
    EXPECT_TRUE(a.definir(kLocal, {C}, DecisaoDeMidia::Permitida));
  }
  // After two writes only the file itself remains: no temporaries are left behind.
  EXPECT_EQ(arquivos_da_pasta(), std::vector<std::string>{std::string(kArquivoDeDecisoesDeMidia)});
  {
    ArquivoDeDecisoes b(caminho);
    EXPECT_EQ(b.decisao(kLocal, M), DecisaoDeMidia::Bloqueada);
    EXPECT_EQ(b.decisao(kLocal, C), DecisaoDeMidia::Permitida);
    EXPECT_EQ(b.decisao("http://outra", M), DecisaoDeMidia::Perguntar);
    // "Ask" removes just the microphone entry; the camera decision survives into the next object.
    EXPECT_TRUE(b.definir(kLocal, {M}, DecisaoDeMidia::Perguntar));
  }
  ArquivoDeDecisoes c(caminho);
  EXPECT_EQ(c.decisao(kLocal, M), DecisaoDeMidia::Perguntar);
  EXPECT_EQ(c.decisao(kLocal, C), DecisaoDeMidia::Permitida);
}

TEST_F(ArquivoDasDecisoes, ArquivoEstragadoENadaDecididoEAProximaDecisaoOConserta) {
  // A cut text, NUL bytes, and a file 10 bytes over the limit each read as nothing decided.
  for (const std::string& estrago : {std::string("{\"vandrel://localhost\": {\"microfone\": \"bloq"),
                                    std::string("\0\0\0\0", 4), std::string(kTamanhoMaximoDasDecisoes + 10, '{')}) {
    escrever(estrago);
    testing::internal::CaptureStderr();
    ArquivoDeDecisoes a(caminho);
    EXPECT_EQ(a.decisao(kLocal, M), DecisaoDeMidia::Perguntar);
    EXPECT_EQ(a.decisao(kLocal, C), DecisaoDeMidia::Perguntar);
    const std::string log = testing::internal::GetCapturedStderr();
    // Logged once, however often it is asked.
    EXPECT_EQ(log.find("[midia]"), 0u) << log;
    EXPECT_EQ(log.find("[midia]", 1), std::string::npos) << log;

    // The next write rebuilds the file from memory, so only the new entry is in it.
    EXPECT_TRUE(a.definir(kLocal, {C}, DecisaoDeMidia::Permitida));
    EXPECT_EQ(decodificar_decisoes(ler()), (MapaDeDecisoes{{{kLocal, C}, DecisaoDeMidia::Permitida}}));
  }
  // A folder where the file should be reads as nothing decided too.
  fs::remove(caminho);
  // A folder at the file's path is not a regular file, so it reads as unreadable and is reported.
  fs::create_directories(caminho);
  testing::internal::CaptureStderr();
  ArquivoDeDecisoes a(caminho);
  EXPECT_EQ(a.decisao(kLocal, M), DecisaoDeMidia::Perguntar);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[midia]"), std::string::npos);
}

TEST_F(ArquivoDasDecisoes, SemComoGravarGuardaSoNaSessao) {
  // The host folder is a file: nothing can be written under it.
  fs::create_directories(raiz);
  // "Vandrel" is a file, so neither the folder nor the temporary can be created. Both writes fail,
  // one message is logged, and memory still answers.
  std::ofstream(raiz / "Vandrel") << "x";
  ArquivoDeDecisoes a(caminho);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(a.definir(kLocal, {M}, DecisaoDeMidia::Bloqueada));
  EXPECT_FALSE(a.definir(kLocal, {C}, DecisaoDeMidia::Permitida));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[midia]"), 0u) << log;
  EXPECT_EQ(log.find("[midia]", 1), std::string::npos) << log;  // said once
  EXPECT_EQ(a.decisao(kLocal, M), DecisaoDeMidia::Bloqueada);
  EXPECT_EQ(a.decisao(kLocal, C), DecisaoDeMidia::Permitida);
}

TEST_F(ArquivoDasDecisoes, GravacaoQueFalhaNaoDeixaTemporario) {
  // The rename cannot replace a folder that holds something.
  fs::create_directories(caminho / "dentro");
  testing::internal::CaptureStderr();
  ArquivoDeDecisoes a(caminho);
  EXPECT_FALSE(a.definir(kLocal, {M}, DecisaoDeMidia::Bloqueada));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(arquivos_da_pasta(), std::vector<std::string>{std::string(kArquivoDeDecisoesDeMidia)});
}

TEST_F(ArquivoDasDecisoes, VariosTiposNumaSoGravacaoQueLimpaTemporariosVelhos) {
  // What earlier writes killed before their rename left, beside a file of another name.
  const std::string arquivo(kArquivoDeDecisoesDeMidia);
  escrever(R"({"vandrel://localhost": {"microfone": "bloqueada", "camera": "bloqueada"}})");
  // The first two names fit the six-alphanumeric temporary pattern and must be removed; ".bak"
  // does not fit and must stay.
  for (const std::string& nome : {arquivo + ".a1B2c3", arquivo + ".zzzzzz", arquivo + ".bak"}) {
    std::ofstream(caminho.parent_path() / nome) << "{}";
  }
  std::vector<std::string> fases;
  std::vector<std::string> no_disco;
  // The hook reads the file at each phase, capturing what is on the disk before and after the
  // rename.
  ArquivoDeDecisoes a(caminho, [&](std::string_view fase) {
    fases.emplace_back(fase);
    no_disco.push_back(ler());
  });
  // Both kinds go to "ask" in one call, which means one rewrite.
  EXPECT_TRUE(a.definir(kLocal, {M, C}, DecisaoDeMidia::Perguntar));
  // One rewrite: before its rename the file holds both answers, after it neither.
  EXPECT_EQ(fases, (std::vector<std::string>{"antes", "depois"}));
  ASSERT_EQ(no_disco.size(), 2u);
  // Before the rename the file still holds the old text, with both kinds blocked.
  EXPECT_EQ(decodificar_decisoes(no_disco[0]), (MapaDeDecisoes{{{kLocal, M}, DecisaoDeMidia::Bloqueada},
                                                               {{kLocal, C}, DecisaoDeMidia::Bloqueada}}));
  EXPECT_EQ(decodificar_decisoes(no_disco[1]), MapaDeDecisoes{});
  auto nomes = arquivos_da_pasta();
  std::sort(nomes.begin(), nomes.end());
  // Sorted, because the directory order is unspecified.
  EXPECT_EQ(nomes, (std::vector<std::string>{arquivo, arquivo + ".bak"}));
}

TEST(ArquivoDasDecisoesSemPasta, SemCaminhoGuardaSoNaSessao) {
  // Without a path every definir reports false, yet decisao answers from memory.
  ArquivoDeDecisoes a(std::nullopt);
  EXPECT_FALSE(a.definir(kLocal, {M}, DecisaoDeMidia::Bloqueada));
  EXPECT_EQ(a.decisao(kLocal, M), DecisaoDeMidia::Bloqueada);
}

}  // namespace
}  // namespace vandrel
