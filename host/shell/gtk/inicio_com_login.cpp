/*
 * Manages a per-user autostart desktop entry at <config home>/autostart/<identifier>.desktop and
 * exposes it to pages as the "autostart" bridge module. `ativar` writes the entry, `desativar`
 * removes it, and `ativo` reads it back the way a session would decide whether to start it.
 * `citar` and `linha_de_exec` build the Exec value with desktop-entry quoting, which the toast
 * identity uses too. Each bridge call builds a fresh `InicioComLogin` from the calling app's
 * identifier and name.
 */
#include "shell/gtk/inicio_com_login.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/aplicacao.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Any one of these characters in an argument forces quotes around it.
constexpr std::string_view kReservados = " \t\n\"'\\><~|&;$*?#()`";
constexpr const char* kGrupo = "Desktop Entry";

// Examples: `a b` becomes `"a b"`, `x$y` becomes `"x\$y"`, and an empty argument becomes `""`. A
// `%` alone does not force quotes, but it is doubled in both branches, so `50%` becomes `50%%`.
std::string citar(const std::string& a, bool sempre) {
  std::string saida;
  if (sempre || a.empty() || a.find_first_of(kReservados) != std::string::npos) {
    saida.push_back('"');
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') saida.push_back('\\');
      saida.push_back(c);
    }
    saida.push_back('"');
  } else {
    saida = a;
  }
  // Field codes start with "%": a literal one is doubled.
  std::string final;
  for (char c : saida) {
    final.push_back(c);
    if (c == '%') final.push_back('%');
  }
  return final;
}

// Frees the key file on every return path of `ativar` and `ativo`.
struct ArquivoDeChaves {
  GKeyFile* k = g_key_file_new();
  ~ArquivoDeChaves() { g_key_file_free(k); }
};

// Takes ownership of `erro`; `padrao` is used when it is null.
std::string texto_do_erro(GError* erro, const char* padrao) {
  std::string t = erro != nullptr ? erro->message : padrao;
  g_clear_error(&erro);
  return t;
}

}  // namespace

// Unlike the program in `linha_de_exec`, an argument is quoted only when it needs to be.
std::string citar_para_exec(const std::string& argumento) { return citar(argumento, false); }

// For example {"/usr/bin/app", "--hidden"} gives `"/usr/bin/app" --hidden`.
std::string linha_de_exec(const std::vector<std::string>& argumentos) {
  std::string linha;
  for (size_t i = 0; i < argumentos.size(); ++i) {
    if (i > 0) linha.push_back(' ');
    // The program is always quoted: its path is outside input.
    linha += citar(argumentos[i], i == 0);
  }
  return linha;
}

InicioComLogin::InicioComLogin(std::string identificador, std::string nome, std::string executavel,
                               std::vector<std::string> argumentos_extras)
    : identificador_(std::move(identificador)),
      nome_(std::move(nome)),
      executavel_(std::move(executavel)),
      argumentos_extras_(std::move(argumentos_extras)) {}

// The identifier is used as given, with no check for "/".
std::optional<fs::path> InicioComLogin::caminho() const {
  auto base = pasta_de_configuracao_do_usuario();
  if (!base) return std::nullopt;
  return *base / "autostart" / (identificador_ + ".desktop");
}

Resultado<void> InicioComLogin::ativar() const {
  auto alvo = caminho();
  if (!alvo) return falha("no user configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code erro;
  fs::create_directories(alvo->parent_path(), erro);
  if (erro) return falha("cannot create " + alvo->parent_path().string() + ": " + erro.message());

  // The executable comes first, then the extra arguments in their order.
  std::vector<std::string> argv{executavel_};
  argv.insert(argv.end(), argumentos_extras_.begin(), argumentos_extras_.end());
  ArquivoDeChaves a;
  g_key_file_set_string(a.k, kGrupo, "Type", "Application");
  g_key_file_set_string(a.k, kGrupo, "Name", nome_.c_str());
  g_key_file_set_string(a.k, kGrupo, "Exec", linha_de_exec(argv).c_str());
  // The window's class is the identifier: docks match the running window
  // to this entry by it.
  g_key_file_set_string(a.k, kGrupo, "StartupWMClass", identificador_.c_str());
  g_key_file_set_boolean(a.k, kGrupo, "Terminal", FALSE);
  // Written as true, so `ativo` reads the new entry as enabled.
  g_key_file_set_boolean(a.k, kGrupo, "X-GNOME-Autostart-enabled", TRUE);
  GError* falhou = nullptr;
  // Written to a temporary file and renamed: never half an entry.
  if (!g_key_file_save_to_file(a.k, alvo->c_str(), &falhou)) {
    return falha("cannot write " + alvo->string() + ": " + texto_do_erro(falhou, "unknown error"));
  }
  return {};
}

// A missing config home or an entry already gone counts as success, so disabling twice is fine.
Resultado<void> InicioComLogin::desativar() const {
  auto alvo = caminho();
  if (!alvo) return {};
  std::error_code erro;
  fs::remove(*alvo, erro);
  if (erro && erro != std::errc::no_such_file_or_directory) {
    return falha("cannot remove " + alvo->string() + ": " + erro.message());
  }
  return {};
}

// Never fails: no file, an unreadable file, Hidden=true, or an explicit false
// X-GNOME-Autostart-enabled all read as false.
Resultado<bool> InicioComLogin::ativo() const {
  auto alvo = caminho();
  if (!alvo) return false;
  std::error_code erro;
  if (!fs::is_regular_file(*alvo, erro)) return false;
  ArquivoDeChaves a;
  GError* falhou = nullptr;
  if (!g_key_file_load_from_file(a.k, alvo->c_str(), G_KEY_FILE_NONE, &falhou)) {
    g_clear_error(&falhou);
    return false;  // an entry the session would not start either
  }
  // A missing key reads as FALSE with an error; only a present "true" counts.
  if (g_key_file_get_boolean(a.k, kGrupo, "Hidden", nullptr)) return false;
  // The key is checked for presence first, because a missing key also reads as FALSE, and an entry
  // without it is still started.
  if (g_key_file_has_key(a.k, kGrupo, "X-GNOME-Autostart-enabled", nullptr) &&
      !g_key_file_get_boolean(a.k, kGrupo, "X-GNOME-Autostart-enabled", nullptr)) {
    return false;
  }
  return true;
}

void registrar_modulo_de_inicio(Ponte& ponte, std::string executavel, std::vector<std::string> argumentos_extras) {
  // Wraps each action in a bridge handler that copies the executable and the extra arguments. A
  // call without an application is rejected; otherwise the action's result is the answer.
  auto comando = [executavel, argumentos_extras](auto acao) {
    return [executavel, argumentos_extras, acao](Chamada& c) {
      if (c.app == nullptr) {
        c.resposta.rejeitar("autostart: no application");
        return;
      }
      const auto& ctx = c.app->contexto();
      c.resposta.responder(acao(InicioComLogin(ctx.identificador, ctx.nome, executavel, argumentos_extras)));
    };
  };
  ponte.registrar("autostart", "enable", comando([](const InicioComLogin& i) { return i.ativar(); }));
  ponte.registrar("autostart", "disable", comando([](const InicioComLogin& i) { return i.desativar(); }));
  ponte.registrar("autostart", "is_enabled", comando([](const InicioComLogin& i) { return i.ativo(); }));
}

}  // namespace shell::gtk
