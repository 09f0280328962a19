/*
 * Tests the login-start entry against a throwaway configuration home. Each test points
 * XDG_CONFIG_HOME and HOME into a fresh folder under the temp directory. The tests check that
 * enabling writes a desktop entry whose Exec value, unescaped and split as a session would, gives
 * back the executable and its extra arguments, and that disabling removes it. They also check that
 * entries switched off by Hidden or the GNOME key count as not enabled, how the folder is chosen
 * from the environment, and that the three page commands answer through the bridge.
 */
#include "shell/gtk/inicio_com_login.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/teste/teste.h"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

class InicioComLoginTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so no two tests share a folder;
    // remove_all first clears what an earlier run with the same pid may have left.
    raiz = fs::temp_directory_path() / ("vandrel-login-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz / "casa");
    // HOME is recorded only when it is set, so TearDown can tell restoring it apart from unsetting
    // it.
    if (const char* h = std::getenv("HOME")) casa_original = h;
    ::setenv("XDG_CONFIG_HOME", (raiz / "config").c_str(), 1);
    ::setenv("HOME", (raiz / "casa").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    if (casa_original) {
      ::setenv("HOME", casa_original->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    fs::remove_all(raiz);
  }
  // The path expected from SetUp's XDG_CONFIG_HOME: <raiz>/config/autostart/<identifier>.desktop.
  fs::path entrada() const { return raiz / "config" / "autostart" / "com.vandrel.app.desktop"; }

  // The entry's command as the session runs it: the key file's string
  // unescaped, "%%" back to "%", then split by the shell's quoting rules.
  std::vector<std::string> comando_da_entrada() {
    GKeyFile* k = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_file(k, entrada().c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(k, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(k);
    std::string linha;
    // Copies each character and skips the second of a "%%" pair, e.g. "/tmp/100%%/vandrel" becomes
    // "/tmp/100%/vandrel"; a missing Exec key gives a null string and so an empty line.
    for (const char* p = exec; p && *p; ++p) {
      linha.push_back(*p);
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    g_free(exec);
    gchar** argv = nullptr;
    // The raw line is printed on a parse failure, so a quoting mistake shows the exact Exec text.
    EXPECT_TRUE(g_shell_parse_argv(linha.c_str(), nullptr, &argv, nullptr)) << linha;
    std::vector<std::string> r;
    for (gchar** a = argv; a && *a; ++a) r.emplace_back(*a);
    g_strfreev(argv);
    return r;
  }

  fs::path raiz;
  std::optional<std::string> casa_original;
};

// One lifecycle: off before, on with the right command, Type and Name, a second enable still ok,
// disable removes the file, and a second disable on an absent file is still ok.
TEST_F(InicioComLoginTeste, AtivarCriaAEntradaComOArgumentoEDesativarApaga) {
  InicioComLogin inicio("com.vandrel.app", "Vandrel", "/usr/lib/vandrel/vandrel", {"--autostart"});
  EXPECT_FALSE(inicio.ativo().valor());
  ASSERT_TRUE(inicio.ativar().ok());
  EXPECT_TRUE(inicio.ativo().valor());
  EXPECT_EQ(comando_da_entrada(), (std::vector<std::string>{"/usr/lib/vandrel/vandrel", "--autostart"}));
  GKeyFile* k = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(k, entrada().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* tipo = g_key_file_get_string(k, "Desktop Entry", "Type", nullptr);
  gchar* nome = g_key_file_get_string(k, "Desktop Entry", "Name", nullptr);
  EXPECT_STREQ(tipo, "Application");
  EXPECT_STREQ(nome, "Vandrel");
  g_free(tipo);
  g_free(nome);
  g_key_file_free(k);

  ASSERT_TRUE(inicio.ativar().ok());  // twice: still one entry
  EXPECT_TRUE(inicio.ativo().valor());
  ASSERT_TRUE(inicio.desativar().ok());
  EXPECT_FALSE(fs::exists(entrada()));
  EXPECT_FALSE(inicio.ativo().valor());
  EXPECT_TRUE(inicio.desativar().ok());  // absent: no error
}

TEST_F(InicioComLoginTeste, CaminhoDoExecutavelComCaracteresReservados) {
  // Each path holds characters the Exec rules treat specially: space, quote, dollar, backtick,
  // backslash, percent, shell metacharacters and a non-ASCII letter; the round trip must return it
  // unchanged.
  const std::string caminhos[] = {
      "/opt/Meu App/vandrel", "/tmp/a\"b$c`d\\e/vandrel", "/tmp/100%/vandrel", "/tmp/it's (x) & y;#*?~<>|/v",
      "/tmp/ç/vandrel",
  };
  for (const auto& c : caminhos) {
    SCOPED_TRACE(c);
    InicioComLogin inicio("com.vandrel.app", "Vandrel", c, {"--autostart"});
    ASSERT_TRUE(inicio.ativar().ok());
    EXPECT_EQ(comando_da_entrada(), (std::vector<std::string>{c, "--autostart"}));
  }
  // The escapes the desktop-entry rules ask for, beyond what GLib's parser needs.
  EXPECT_EQ(linha_de_exec({"/tmp/a\"b$c`d\\e", "--autostart"}), R"("/tmp/a\"b\$c\`d\\e" --autostart)");
  // An argument with no reserved character stays bare, "%" is doubled without quoting, and an
  // empty argument becomes a pair of quotes so it still counts as one argument.
  EXPECT_EQ(citar_para_exec("--autostart"), "--autostart");
  EXPECT_EQ(citar_para_exec("a b"), "\"a b\"");
  EXPECT_EQ(citar_para_exec("50%"), "50%%");
  EXPECT_EQ(citar_para_exec(""), "\"\"");
}

// Off: Hidden=true, X-GNOME-Autostart-enabled=false, and text that is no key file at all;
// Hidden=false with no GNOME key counts as on, even with an Exec that differs from this
// executable.
TEST_F(InicioComLoginTeste, EntradaDesligadaPelaSessaoNaoContaComoAtiva) {
  InicioComLogin inicio("com.vandrel.app", "Vandrel", "/usr/bin/vandrel", {"--autostart"});
  const char* desligadas[] = {
      "[Desktop Entry]\nType=Application\nName=Vandrel\nExec=vandrel --autostart\nHidden=true\n",
      "[Desktop Entry]\nType=Application\nName=Vandrel\nExec=vandrel --autostart\nX-GNOME-Autostart-enabled=false\n",
      "isto não é uma entrada",
  };
  fs::create_directories(entrada().parent_path());
  for (const char* texto : desligadas) {
    // The temporary stream is flushed and closed at the end of the statement, so ativo reads the
    // whole text.
    std::ofstream(entrada()) << texto;
    EXPECT_FALSE(inicio.ativo().valor()) << texto;
  }
  std::ofstream(entrada()) << "[Desktop Entry]\nType=Application\nName=Vandrel\nExec=vandrel\nHidden=false\n";
  EXPECT_TRUE(inicio.ativo().valor());
}

TEST_F(InicioComLoginTeste, PastaDeConfiguracao) {
  ::setenv("XDG_CONFIG_HOME", "relativa", 1);  // ignored: not absolute
  InicioComLogin inicio("com.vandrel.app", "Vandrel", "/usr/bin/vandrel", {"--autostart"});
  // With the relative XDG_CONFIG_HOME ignored, the path falls back to $HOME/.config, here
  // <raiz>/casa/.config.
  ASSERT_TRUE(inicio.caminho().has_value());
  EXPECT_EQ(*inicio.caminho(), raiz / "casa" / ".config" / "autostart" / "com.vandrel.app.desktop");

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no path: caminho is empty, ativar fails and ativo reports
  // false.
  EXPECT_FALSE(inicio.caminho().has_value());
  EXPECT_FALSE(inicio.ativar().ok());
  EXPECT_FALSE(inicio.ativo().valor());

  // A file where the folder should be: enabling fails with a text.
  ::setenv("XDG_CONFIG_HOME", (raiz / "arquivo").c_str(), 1);
  // The plain file sits where the config folder should be, so creating <raiz>/arquivo/autostart
  // fails and the message must name "autostart".
  std::ofstream(raiz / "arquivo") << "x";
  auto r = inicio.ativar();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find("autostart"), std::string::npos) << r.erro();
}

TEST_F(InicioComLoginTeste, ComandosDoModuloPelaPonte) {
  // The bridge's check accepts every request, so only the module's own handling is under test.
  Ponte ponte(nullptr, [](const PedidoDeVerificacao&) { return true; });
  registrar_modulo_de_inicio(ponte, "/usr/bin/vandrel", {"--autostart"});
  shell::teste::AplicacaoDeTeste app;
  // The module takes the identifier and the name from this context, so the entry lands at
  // entrada().
  app.contexto_.identificador = "com.vandrel.app";
  app.contexto_.nome = "Vandrel";
  // Sends one "autostart|<command>" call from a local origin and captures (ok, value); the pair is
  // read as soon as receber returns, so these commands must answer before it does.
  auto chamar = [&](const std::string& comando) {
    std::pair<bool, Json> resposta{false, nullptr};
    Chamada c;
    c.comando = "autostart|" + comando;
    c.app = &app;
    c.origem.local = true;
    c.resposta = Respondedor([&](bool ok, Json v) { resposta = {ok, std::move(v)}; });
    ponte.receber(std::move(c));
    return resposta;
  };
  // is_enabled answers a JSON bool; enable and disable answer null on success.
  EXPECT_EQ(chamar("is_enabled"), std::make_pair(true, Json(false)));
  EXPECT_EQ(chamar("enable"), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(fs::exists(entrada()));
  EXPECT_EQ(chamar("is_enabled"), std::make_pair(true, Json(true)));
  EXPECT_EQ(chamar("disable"), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(chamar("is_enabled"), std::make_pair(true, Json(false)));

  ::setenv("XDG_CONFIG_HOME", (raiz / "arquivo").c_str(), 1);
  std::ofstream(raiz / "arquivo") << "x";
  // A failing enable rejects with a string message.
  auto falhou = chamar("enable");
  EXPECT_FALSE(falhou.first);
  EXPECT_TRUE(falhou.second.is_string());
}

}  // namespace
}  // namespace shell::gtk
