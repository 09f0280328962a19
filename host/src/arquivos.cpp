/*
 * Finds the app folder from the environment and reads and writes marker files inside it. Each path
 * is rebuilt from pasta_do_app on every call. Filesystem errors are swallowed, so when there is no
 * usable folder, markers simply read as absent.
 */
#include "src/arquivos.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "shell/pastas_xdg.h"

namespace vandrel {

namespace fs = std::filesystem;

std::optional<fs::path> pasta_do_app() {
  // LOCALAPPDATA is checked first and used exactly as given, even when it is relative.
  if (const char* local = std::getenv("LOCALAPPDATA")) return fs::path(local) / "Vandrel";
  if (auto dados = shell::pasta_de_dados_do_usuario()) return *dados / "Vandrel";
  return std::nullopt;
}

std::optional<fs::path> caminho_no_app(std::string_view nome) {
  auto pasta = pasta_do_app();
  if (!pasta) return std::nullopt;
  return *pasta / fs::path(nome);
}

std::optional<fs::path> caminho_da_sessao() { return caminho_no_app(kSessaoAberta); }

void definir_marcador(std::string_view marcador, bool ativo) {
  auto caminho = caminho_no_app(marcador);
  if (!caminho) return;
  std::error_code erro;
  if (!ativo) {
    // remove() would also delete an empty folder of that name; a folder stays.
    if (!fs::is_directory(*caminho, erro)) fs::remove(*caminho, erro);
    return;
  }
  // The parent is created before the marker is opened, so setting a marker works even on a fresh
  // install. If creation fails, the open fails too and the write is skipped.
  fs::create_directories(caminho->parent_path(), erro);
  std::ofstream arquivo(*caminho, std::ios::binary | std::ios::trunc);
  if (arquivo) arquivo << '1';
}

bool marcador_existe(std::string_view marcador) {
  auto caminho = caminho_no_app(marcador);
  if (!caminho) return false;
  std::error_code erro;
  // symlink_status does not follow links, so a dangling link still counts as present. Any error
  // reading the entry means absent.
  auto estado = fs::symlink_status(*caminho, erro);
  return !erro && fs::exists(estado);
}

}  // namespace vandrel
