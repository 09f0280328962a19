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

#include <chrono>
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
#include "shell/tarefas.h"

namespace shell {

// A download larger than this is refused, whatever it announces.
inline constexpr uint64_t kTamanhoMaximoDaAtualizacao = uint64_t{512} << 20;
// The manifest arrives whole within this time.
inline constexpr std::chrono::seconds kPrazoDoManifesto{30};
// The artifact brings at least this many bytes in every window: a slow but
// moving download goes on, a stalled or dripping one ends.
inline constexpr uint64_t kRitmoMinimoDoArtefato = 64 * 1024;
inline constexpr std::chrono::seconds kJanelaDoRitmo{30};
// The updater's calls run on a lane of their own, so that waits on the
// network hold none of the shared task pool's workers; beyond this many
// calls at once a call is refused.
inline constexpr size_t kTrabalhadoresDoAtualizador = 4;
inline constexpr size_t kChamadasSimultaneasMaximas = 32;

struct PrazosDoDownload {
  std::optional<std::chrono::milliseconds> total;  // the whole body
  uint64_t minimo = 0;                             // bytes in every `janela`
  std::chrono::milliseconds janela{0};
  std::function<std::chrono::steady_clock::time_point()> relogio = [] { return std::chrono::steady_clock::now(); };
};
PrazosDoDownload prazos_do_manifesto();
PrazosDoDownload prazos_do_artefato();

struct ProgressoDoDownload {
  std::function<void(std::optional<uint64_t> tamanho)> iniciado;
  std::function<void(size_t pedaco)> pedaco;
};

// GET `url` into memory: refuses more than `limite` bytes, more than the
// announced length, a body that ends before it, and one that breaks the
// deadlines.
Resultado<std::vector<uint8_t>> baixar_com_limite(ClienteHttp& cliente, const std::string& url, bool loopback,
                                                 uint64_t limite, const PrazosDoDownload& prazos,
                                                 const ProgressoDoDownload& progresso = {});

struct PecasDaAtualizacao {
  std::shared_ptr<ClienteHttp> http;
  // The running executable's path, read at start (it names the install
  // folder; after a swap the process's own image is the old tree's).
  std::filesystem::path executavel;
  // Changes the unpacked tree before it goes in place.
  std::function<Resultado<void>(const std::filesystem::path& nova, const PastaDeInstalacao& destino)> preparar;
  // The lane the calls run on (kTrabalhadoresDoAtualizador workers), kept
  // by the application.
  Tarefas* tarefas = nullptr;
};

// Settings come from the calling application's context.
void registrar_modulo_de_atualizacao(Ponte& ponte, PecasDaAtualizacao pecas);

}  // namespace shell
