/*
 * Finds the user's data, config and cache folders: the XDG variable when it holds an absolute
 * path, else the default under $HOME, else nothing.
 */
#include "shell/pastas_xdg.h"

#include <cstdlib>

namespace shell {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluta(const char* variavel) {
  const char* valor = std::getenv(variavel);
  // An unset variable, or a value not starting with '/', counts as absent.
  if (valor == nullptr || valor[0] != '/') return std::nullopt;
  return fs::path(valor);
}

std::optional<fs::path> pasta_xdg(const char* variavel, const fs::path& padrao_na_casa) {
  if (auto p = absoluta(variavel)) return p;
  // HOME must be absolute too; for example, HOME=/home/u gives /home/u/.local/share for data.
  if (auto casa = absoluta("HOME")) return *casa / padrao_na_casa;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> pasta_de_dados_do_usuario() { return pasta_xdg("XDG_DATA_HOME", fs::path(".local") / "share"); }
std::optional<fs::path> pasta_de_configuracao_do_usuario() { return pasta_xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> pasta_de_cache_do_usuario() { return pasta_xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace shell
