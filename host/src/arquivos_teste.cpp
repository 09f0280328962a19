/*
 * Tests the marker functions against a temporary root for each test, which SetUp points
 * LOCALAPPDATA at and TearDown deletes. A separate table-driven test checks the order in which
 * pasta_do_app picks its base folder from LOCALAPPDATA, XDG_DATA_HOME and HOME.
 */
#include "src/arquivos.h"
#include "src/pasta_de_teste.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vandrel {
namespace {

namespace fs = std::filesystem;

class Marcadores : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep roots apart, for example
    // <temp>/vandrel-arquivos-1234-DefinirDuasVezesDeixaUmArquivoComUm.
    raiz = fs::temp_directory_path() / ("vandrel-arquivos-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same pid and test name left behind, so each test
    // starts with no markers.
    fs::remove_all(raiz);
    ::setenv("LOCALAPPDATA", raiz.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(raiz);
  }
  // Reads the marker straight from disk rather than through the code under test. A file that
  // cannot be opened reads as "".
  std::string conteudo(std::string_view nome) {
    std::ifstream f(raiz / "Vandrel" / fs::path(nome), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  fs::path raiz;
};

TEST_F(Marcadores, SemLocalAppDataNadaEhLidoNemEscrito) {
  // After this, pasta_do_app must find nothing. The write below must then be skipped and every
  // marker must read as absent.
  sem_pasta_do_app();
  EXPECT_FALSE(pasta_do_app());
  EXPECT_FALSE(caminho_no_app(kSairAoFechar));
  EXPECT_FALSE(caminho_da_sessao());
  definir_marcador(kIniciarMinimizado, true);
  for (auto m : {kSairAoFechar, kIniciarMinimizado, kAcabouDeAtualizar, kSessaoAberta}) {
    EXPECT_FALSE(marcador_existe(m)) << m;
  }
  // The skipped write must not have created the root folder.
  EXPECT_FALSE(fs::exists(raiz));
}

TEST_F(Marcadores, DefinirDuasVezesDeixaUmArquivoComUm) {
  EXPECT_FALSE(marcador_existe(kIniciarMinimizado));
  definir_marcador(kIniciarMinimizado, true);
  definir_marcador(kIniciarMinimizado, true);
  EXPECT_TRUE(marcador_existe(kIniciarMinimizado));
  // The second write truncates the file, so the content is still a single "1" and not "11".
  EXPECT_EQ(conteudo(kIniciarMinimizado), "1");
  definir_marcador(kIniciarMinimizado, false);
  EXPECT_FALSE(marcador_existe(kIniciarMinimizado));
  definir_marcador(kIniciarMinimizado, false);  // absent: nothing changes
  EXPECT_FALSE(marcador_existe(kIniciarMinimizado));
}

TEST_F(Marcadores, ConteudoQualquerOuVazioContaComoPresente) {
  fs::create_directories(raiz / "Vandrel");
  // Presence depends only on the entry existing, whatever it contains, including an empty file.
  std::ofstream(raiz / "Vandrel" / "sair-ao-fechar") << "outra coisa";
  std::ofstream(raiz / "Vandrel" / "sessao-aberta");
  EXPECT_TRUE(marcador_existe(kSairAoFechar));
  EXPECT_TRUE(marcador_existe(kSessaoAberta));
}

TEST_F(Marcadores, PastaComNomeDeMarcadorContaComoPresenteENaoEhApagada) {
  fs::create_directories(raiz / "Vandrel" / "acabou-de-atualizar");
  EXPECT_TRUE(marcador_existe(kAcabouDeAtualizar));
  // Clearing a marker that is a folder leaves the folder in place, so it still reads as present.
  definir_marcador(kAcabouDeAtualizar, false);
  EXPECT_TRUE(marcador_existe(kAcabouDeAtualizar));
}

TEST(PastaDoApp, LocalAppDataDepoisADeDadosDoXdgDepoisACasa) {
  struct Caso {
    const char* local;
    const char* dados;
    const char* casa;
    std::optional<fs::path> esperada;
  };
  // LOCALAPPDATA wins even when relative. XDG_DATA_HOME counts only when absolute and non-empty.
  // Otherwise HOME is used, with .local/share appended, but only when HOME is absolute. Otherwise
  // there is nothing.
  const Caso casos[] = {
      {"/l", "/d", "/c", fs::path("/l/Vandrel")},
      {"relativa", nullptr, nullptr, fs::path("relativa/Vandrel")},  // kept as it always was
      {nullptr, "/d", "/c", fs::path("/d/Vandrel")},
      {nullptr, "relativa", "/c", fs::path("/c/.local/share/Vandrel")},
      {nullptr, "", "/c", fs::path("/c/.local/share/Vandrel")},
      {nullptr, nullptr, "/c", fs::path("/c/.local/share/Vandrel")},
      {nullptr, nullptr, "relativa", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : casos) {
    // Each case starts from cleared variables, so values from the previous case cannot leak in.
    sem_pasta_do_app();
    if (c.local) ::setenv("LOCALAPPDATA", c.local, 1);
    if (c.dados) ::setenv("XDG_DATA_HOME", c.dados, 1);
    if (c.casa) ::setenv("HOME", c.casa, 1);
    EXPECT_EQ(pasta_do_app(), c.esperada) << (c.local ? c.local : "-") << " " << (c.dados ? c.dados : "-") << " "
                                          << (c.casa ? c.casa : "-");
    if (c.esperada) {
      EXPECT_EQ(caminho_no_app(kSessaoAberta), *c.esperada / "sessao-aberta");
    }
  }
}

}  // namespace
}  // namespace vandrel
