// Capture of the system's sound for a shared screen, streamed to the page
// as raw PCM chunks over a page channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/aplicacao.h"
#include "shell/captura.h"
#include "shell/tarefas.h"

namespace vandrel {

inline constexpr const char* kSemProcessoDoNavegador = "sem o processo do WebView2";
inline constexpr const char* kSemCapturaNoSistema = "sem captura de som neste sistema";

// What a start hands to its capture thread.
struct PedidoDeCaptura {
  uint32_t geracao = 0;
  uint32_t processo_do_navegador = 0;
  std::shared_ptr<shell::CanalDaPagina> canal;
  // Success, or the text of a failed start.
  shell::Remetente<shell::Resultado<void>> resultado_do_inicio;
};

// Sends the web view's browser process id of `janela` (0 when it cannot be
// reached) once; runs on the window thread.
void obter_pid_do_navegador(shell::Janela* janela, shell::Remetente<uint32_t>& remetente);

// The body of a capture thread: starts the capture, answers the start and
// streams chunks until its generation is stale or a send fails.
void laco_de_captura_do_som(PedidoDeCaptura pedido, const shell::IniciadorDeCaptura& iniciar);

// `som_da_tela_sem_vandrel`: starts a capture that leaves out the calling
// window's web view and everything under it; answers the generation.
// Blocks the calling thread until the capture has started or failed.
shell::Resultado<uint32_t> iniciar_som_da_tela(shell::Aplicacao& app, std::shared_ptr<shell::Janela> janela,
                                               std::shared_ptr<shell::CanalDaPagina> canal,
                                               shell::IniciadorDeCaptura iniciar);

}  // namespace vandrel
