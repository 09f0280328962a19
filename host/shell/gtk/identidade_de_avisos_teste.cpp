/*
 * Tests `IdentidadeDeAvisosXdg` against a scratch folder that `XDG_DATA_HOME` points into, so no
 * real desktop entry is touched. One test runs the host's registration step end to end and checks
 * each key of the entry and the icon's bytes. The others cover which Icon values
 * `icone_da_entrada` accepts, a data home that cannot be created, the HOME fallback for the data
 * home, and identifiers that try to leave their folder.
 */
#include "shell/gtk/identidade_de_avisos.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "src/inicio.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

class IdentidadeXdgTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder distinct for each test and each concurrent
    // run; `remove_all` clears anything a crashed run left behind.
    raiz = fs::temp_directory_path() / ("vandrel-identidade-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz);
    // HOME is saved because one test replaces it and then unsets it.
    if (const char* h = std::getenv("HOME")) casa_original = h;
    ::setenv("XDG_DATA_HOME", (raiz / "dados").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    if (casa_original) ::setenv("HOME", casa_original->c_str(), 1);
    fs::remove_all(raiz);
  }

  // Gives nothing when the file does not load or the key is absent, so a missing key and a wrong
  // value fail differently.
  std::optional<std::string> chave(const fs::path& arquivo, const char* nome) {
    GKeyFile* k = g_key_file_new();
    std::optional<std::string> valor;
    if (g_key_file_load_from_file(k, arquivo.c_str(), G_KEY_FILE_NONE, nullptr)) {
      if (gchar* v = g_key_file_get_string(k, "Desktop Entry", nome, nullptr)) {
        valor = v;
        g_free(v);
      }
    }
    g_key_file_free(k);
    return valor;
  }

  fs::path raiz;
  std::optional<std::string> casa_original;
};

// The host's step and this back end together, as start-up runs them.
TEST_F(IdentidadeXdgTeste, EntradaComNomeEIconeEOIconeNaPastaDoIdentificador) {
  // The space in the path is what forces the quoted Exec value expected below.
  IdentidadeDeAvisosXdg identidade("/opt/Vandrel App/vandrel");
  // Only the bytes are compared, so no valid image is needed.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  vandrel::registrar_identidade_de_avisos(identidade, "com.vandrel.app", png);

  const fs::path entrada = raiz / "dados" / "applications" / "com.vandrel.app.desktop";
  const fs::path icone = raiz / "dados" / "com.vandrel.app" / "icone-aviso.png";
  ASSERT_TRUE(fs::exists(entrada));
  EXPECT_EQ(chave(entrada, "Type"), "Application");
  EXPECT_EQ(chave(entrada, "Name"), "Vandrel");
  EXPECT_EQ(chave(entrada, "Icon"), icone.string());
  EXPECT_EQ(chave(entrada, "Exec"), "\"/opt/Vandrel App/vandrel\"");
  // GKeyFile writes a boolean TRUE as "true".
  EXPECT_EQ(chave(entrada, "NoDisplay"), "true");
  std::ifstream f(icone, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}), png);
  EXPECT_EQ(IdentidadeDeAvisosXdg::caminho_da_entrada("com.vandrel.app"), entrada);
  // What the toasts carry as their icon.
  EXPECT_EQ(IdentidadeDeAvisosXdg::icone_da_entrada("com.vandrel.app"), icone);
}

TEST_F(IdentidadeXdgTeste, IconeDaEntradaSoQuandoNomeiaUmArquivoQueExiste) {
  const fs::path pasta = raiz / "dados" / "applications";
  fs::create_directories(pasta);
  const fs::path arquivo = raiz / "icone.png";
  std::ofstream(arquivo) << "x";
  // Each call rewrites the entry with one Icon value and reads it back through the static helper.
  auto com_icone = [&](const std::string& icone) {
    std::ofstream(pasta / "com.vandrel.app.desktop") << "[Desktop Entry]\nType=Application\nIcon=" << icone << "\n";
    return IdentidadeDeAvisosXdg::icone_da_entrada("com.vandrel.app");
  };
  EXPECT_EQ(com_icone(arquivo.string()), arquivo);
  EXPECT_FALSE(com_icone("icone.png").has_value());                         // relative
  EXPECT_FALSE(com_icone("vandrel").has_value());                           // a theme name
  EXPECT_FALSE(com_icone((raiz / "sumiu.png").string()).has_value());       // gone
  EXPECT_FALSE(com_icone(raiz.string()).has_value());                       // a folder
  fs::remove(pasta / "com.vandrel.app.desktop");
  EXPECT_FALSE(IdentidadeDeAvisosXdg::icone_da_entrada("com.vandrel.app").has_value());
}

TEST_F(IdentidadeXdgTeste, PastaDeAplicativosQueNaoPodeSerCriadaNaoGravaNada) {
  // A regular file where the data home should be makes `create_directories` fail.
  std::ofstream(raiz / "dados") << "um arquivo no lugar da pasta";
  IdentidadeDeAvisosXdg identidade("/usr/bin/vandrel");
  EXPECT_FALSE(identidade.abrir("com.vandrel.app").ok());
  // The registration must cope with the failed `abrir` and leave the file in place.
  vandrel::registrar_identidade_de_avisos(identidade, "com.vandrel.app", {1, 2, 3});
  EXPECT_TRUE(fs::is_regular_file(raiz / "dados"));
  EXPECT_FALSE(identidade.definir_nome("Vandrel").ok());  // nothing is open
}

TEST_F(IdentidadeXdgTeste, DadosDoUsuarioEIdentificadorQueSaiDaPasta) {
  ::setenv("XDG_DATA_HOME", "relativa", 1);
  ::setenv("HOME", (raiz / "casa").c_str(), 1);
  // A relative `XDG_DATA_HOME` is ignored in favour of HOME/.local/share; with HOME also unset
  // there is no data home at all.
  EXPECT_EQ(pasta_de_dados_do_usuario(), raiz / "casa" / ".local" / "share");
  ::unsetenv("HOME");
  EXPECT_FALSE(pasta_de_dados_do_usuario().has_value());

  ::setenv("XDG_DATA_HOME", (raiz / "dados").c_str(), 1);
  IdentidadeDeAvisosXdg identidade("/usr/bin/vandrel");
  // Each of these fails `identificador_valido`, so none of the three calls reaches the filesystem.
  for (const char* id : {"../fora", "a/b", "", ".."}) {
    EXPECT_FALSE(identidade.abrir(id).ok()) << id;
    EXPECT_FALSE(identidade.pasta_do_icone(id).has_value()) << id;
    EXPECT_FALSE(IdentidadeDeAvisosXdg::icone_da_entrada(id).has_value()) << id;
  }
  EXPECT_FALSE(fs::exists(raiz / "fora"));
}

}  // namespace
}  // namespace shell::gtk
