// The self-update module's commands for the page ("updater|...").
//
// Arguments and answers, by command:
//   check                 {}  ->  null when the offered version is not newer
//                         than the running one, else {"handle": integer,
//                         "version", "currentVersion", "date", "notes"}
//   download              {"handle": integer, "onEvent"?: page channel} -> null
//   install               {"handle": integer}  ->  null
//   download_and_install  {"handle": integer, "onEvent"?: page channel} -> null
// The channel receives one UTF-8 JSON text per message:
//   {"event": "Started", "data": {"contentLength": integer or null}}
//   {"event": "Progress", "data": {"chunkLength": integer}}
//   {"event": "Finished"}
// Every refusal is a clear text and leaves the install folder as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/atualizador/http.h"
#include "shell/atualizador/instalacao.h"
#include "shell/ponte.h"

namespace shell {

// A download larger than this is refused, whatever it announces.
inline constexpr uint64_t kTamanhoMaximoDaAtualizacao = uint64_t{512} << 20;

struct ProgressoDoDownload {
  std::function<void(std::optional<uint64_t> tamanho)> iniciado;
  std::function<void(size_t pedaco)> pedaco;
};

// GET `url` into memory: refuses more than `limite` bytes, more than the
// announced length, and a body that ends before it.
Resultado<std::vector<uint8_t>> baixar_com_limite(ClienteHttp& cliente, const std::string& url, bool loopback,
                                                 uint64_t limite, const ProgressoDoDownload& progresso = {});

struct PecasDaAtualizacao {
  std::shared_ptr<ClienteHttp> http;
  // The running executable's path, read at start (it names the install
  // folder; after a swap the process's own image is the old tree's).
  std::filesystem::path executavel;
  // Changes the unpacked tree before it goes in place.
  std::function<Resultado<void>(const std::filesystem::path& nova, const PastaDeInstalacao& destino)> preparar;
};

// Settings come from the calling application's context.
void registrar_modulo_de_atualizacao(Ponte& ponte, PecasDaAtualizacao pecas);

}  // namespace shell
