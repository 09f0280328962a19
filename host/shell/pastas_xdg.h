// The user's base folders by the XDG rules: the variable when it names an
// absolute folder (relative values are ignored), else the default under
// $HOME; nothing when neither is absolute.
#pragma once

#include <filesystem>
#include <optional>

namespace shell {

std::optional<std::filesystem::path> pasta_de_dados_do_usuario();
std::optional<std::filesystem::path> pasta_de_configuracao_do_usuario();
std::optional<std::filesystem::path> pasta_de_cache_do_usuario();

}  // namespace shell
