// The host folder (LOCALAPPDATA, else the XDG data home) and its marker files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vandrel {

inline constexpr std::string_view kSairAoFechar = "sair-ao-fechar";
inline constexpr std::string_view kIniciarMinimizado = "iniciar-minimizado";
inline constexpr std::string_view kAcabouDeAtualizar = "acabou-de-atualizar";
inline constexpr std::string_view kSessaoAberta = "sessao-aberta";
inline constexpr std::string_view kLogDoCliente = "vandrel.log";
inline constexpr std::string_view kLogDePanico = "vandrel-panic.log";

// "Vandrel" under LOCALAPPDATA when it is set, else under the XDG data home
// (XDG_DATA_HOME when absolute, else $HOME/.local/share); read anew at every
// call; nothing when none of these names a folder. The folder is not created.
std::optional<std::filesystem::path> pasta_do_app();
std::optional<std::filesystem::path> caminho_no_app(std::string_view nome);
std::optional<std::filesystem::path> caminho_da_sessao();

// true: creates the folder and writes "1"; false: deletes the file. Every
// failure is ignored.
void definir_marcador(std::string_view marcador, bool ativo);
// An entry of that name exists and its attributes can be read.
bool marcador_existe(std::string_view marcador);

}  // namespace vandrel
