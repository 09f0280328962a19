// Installing an update: the install folder is the prefix the running
// executable lives in (bin/..); the update, a gzip'd tar of such a folder,
// is unpacked beside it and the two folders are swapped by one rename, so
// that at any moment the folder holds either the old or the new tree whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/resultado.h"

namespace shell {

// Bounds on what an update may unpack to.
inline constexpr uint64_t kTamanhoMaximoDesempacotado = uint64_t{2} << 30;
inline constexpr uint64_t kEntradasMaximas = 100000;

struct PastaDeInstalacao {
  std::filesystem::path pasta;                // the prefix
  std::filesystem::path executavel_relativo;  // "bin/<name>"
};

// The prefix of `executavel` (an absolute path): it must sit in a folder
// "bin" and the prefix must hold the launcher entry `<identificador>.desktop`
// under share/applications; anything else is no install that an update may
// replace (a build tree, for one).
Resultado<PastaDeInstalacao> pasta_de_instalacao(const std::filesystem::path& executavel,
                                                 std::string_view identificador);

// The user may replace the folder: write access to it and to its parent.
Resultado<void> pasta_substituivel(const std::filesystem::path& pasta);

// Unpacks a gzip'd tar into `destino` (an empty folder). Refuses, naming the
// entry, anything that would land outside it: absolute paths, "..", a link
// pointing out, hard links, devices; and more than the bounds above.
Resultado<void> desempacotar(std::span<const uint8_t> tar_gz, const std::filesystem::path& destino);

struct PassosDaInstalacao {
  // Changes the unpacked tree before it goes in place (the launcher entry
  // names the installed executable); nothing leaves it as unpacked.
  std::function<Resultado<void>(const std::filesystem::path& nova, const PastaDeInstalacao& destino)> preparar;
  // Called right before and right after the swap ("antes", "depois").
  std::function<void(std::string_view fase)> ao_trocar;
};

// Unpacks beside the folder, checks that the new tree holds the executable,
// swaps, then removes the old tree. On an error the folder is as it was and
// nothing of the update is left beside it.
Resultado<void> instalar_atualizacao(std::span<const uint8_t> tar_gz, const PastaDeInstalacao& destino,
                                     const PassosDaInstalacao& passos = {});

}  // namespace shell
