/*
 * Keeps the per-user desktop entry that gives toasts their name and icon. The calls must come in
 * this order: `abrir` validates the identifier and resolves the entry's path, and it makes sure
 * the applications folder exists and is writable. `definir_nome` and `definir_icone` then only
 * record values and fail unless an entry is open. `fechar` writes the whole entry and closes it.
 * The static `caminho_da_entrada` and `icone_da_entrada` read back what a previous run wrote,
 * without opening anything.
 */
#include "shell/gtk/identidade_de_avisos.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "shell/gtk/inicio_com_login.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {
constexpr const char* kGrupo = "Desktop Entry";

// The identifier names files: nothing that could leave their folder.
bool identificador_valido(const std::string& identificador) {
  // Rejects "", "a/b", "../fora", ".." and any name starting with a dot; "com.vandrel.app" passes.
  return !identificador.empty() && identificador.find('/') == std::string::npos && identificador[0] != '.';
}
}  // namespace

IdentidadeDeAvisosXdg::IdentidadeDeAvisosXdg(std::string executavel) : executavel_(std::move(executavel)) {}

// Does not validate the identifier, so callers check it first. "com.vandrel.app" gives <data
// home>/applications/com.vandrel.app.desktop.
std::optional<fs::path> IdentidadeDeAvisosXdg::caminho_da_entrada(const std::string& identificador) {
  auto dados = pasta_de_dados_do_usuario();
  if (!dados) return std::nullopt;
  return *dados / "applications" / (identificador + ".desktop");
}

// Any load failure, a missing Icon key, a relative path, a theme name or a filesystem error all
// give nothing. The `error_code` turns stat errors into false instead of exceptions.
std::optional<fs::path> IdentidadeDeAvisosXdg::icone_da_entrada(const std::string& identificador) {
  if (!identificador_valido(identificador)) {
    return std::nullopt;
  }
  auto entrada = caminho_da_entrada(identificador);
  if (!entrada) return std::nullopt;
  GKeyFile* k = g_key_file_new();
  std::optional<fs::path> icone;
  if (g_key_file_load_from_file(k, entrada->c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* valor = g_key_file_get_string(k, kGrupo, "Icon", nullptr);
    if (valor != nullptr) {
      fs::path caminho(valor);
      std::error_code erro;
      // A theme icon name is not a file of ours.
      if (caminho.is_absolute() && fs::is_regular_file(caminho, erro)) icone = std::move(caminho);
    }
    g_free(valor);
  }
  g_key_file_free(k);
  return icone;
}

Resultado<void> IdentidadeDeAvisosXdg::abrir(const std::string& identificador) {
  // Cleared before any check, so a failed `abrir` leaves nothing open: the setters fail and
  // `fechar` writes nothing.
  entrada_.reset();
  nome_.reset();
  icone_.reset();
  if (!identificador_valido(identificador)) {
    return falha("invalid application identifier");
  }
  auto entrada = caminho_da_entrada(identificador);
  if (!entrada) return falha("no user data folder (neither XDG_DATA_HOME nor HOME is set)");
  std::error_code erro;
  fs::create_directories(entrada->parent_path(), erro);
  if (erro) return falha("cannot create " + entrada->parent_path().string() + ": " + erro.message());
  // Writability is tested here because `fechar` can only log a write failure.
  if (::access(entrada->parent_path().c_str(), W_OK | X_OK) != 0) {
    return falha("cannot write to " + entrada->parent_path().string());
  }
  entrada_ = std::move(entrada);
  return {};
}

Resultado<void> IdentidadeDeAvisosXdg::definir_nome(const std::string& nome) {
  if (!entrada_) return falha("the toast identity is not open");
  nome_ = nome;
  return {};
}

Resultado<void> IdentidadeDeAvisosXdg::definir_icone(const std::string& caminho) {
  if (!entrada_) return falha("the toast identity is not open");
  icone_ = caminho;
  return {};
}

// Only computes the path, e.g. <data home>/com.vandrel.app; it creates nothing.
std::optional<fs::path> IdentidadeDeAvisosXdg::pasta_do_icone(const std::string& identificador) {
  if (!identificador_valido(identificador)) {
    return std::nullopt;
  }
  auto dados = pasta_de_dados_do_usuario();
  if (!dados) return std::nullopt;
  return *dados / identificador;
}

// Does nothing unless `abrir` succeeded. `nome_` and `icone_` are left as they are, and the next
// `abrir` clears them.
void IdentidadeDeAvisosXdg::fechar() {
  if (!entrada_) return;
  GKeyFile* k = g_key_file_new();
  g_key_file_set_string(k, kGrupo, "Type", "Application");
  if (nome_) g_key_file_set_string(k, kGrupo, "Name", nome_->c_str());
  if (icone_) g_key_file_set_string(k, kGrupo, "Icon", icone_->c_str());
  // `linha_de_exec` always quotes the program, so a path with a space still forms one argument.
  g_key_file_set_string(k, kGrupo, "Exec", linha_de_exec({executavel_}).c_str());
  // The window's class is the identifier: docks match the running window
  // to this entry by it.
  g_key_file_set_string(k, kGrupo, "StartupWMClass", entrada_->stem().c_str());
  // Only the toasts use it: no launcher shows it.
  g_key_file_set_boolean(k, kGrupo, "NoDisplay", TRUE);
  GError* erro = nullptr;
  // A failed write is only logged: the caller gets no result from `fechar`.
  if (!g_key_file_save_to_file(k, entrada_->c_str(), &erro)) {
    std::fprintf(stderr, "[avisos] cannot write %s: %s\n", entrada_->c_str(), erro ? erro->message : "?");
    g_clear_error(&erro);
  }
  g_key_file_free(k);
  // Closed after writing, so a second `fechar` does nothing.
  entrada_.reset();
}

}  // namespace shell::gtk
