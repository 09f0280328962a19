// Capture of the system's sound without the sound of one process tree, as
// the host's logic sees it: a client that signals when sound has arrived
// and hands it over in packets of whole frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/resultado.h"

namespace shell {

// The captured format: signed 16-bit little-endian samples, two interleaved
// channels (left, then right), 48,000 frames per second.
inline constexpr uint32_t kQuadrosPorSegundo = 48000;
inline constexpr uint32_t kBytesPorQuadro = 4;

struct PacoteDeSom {
  // quadros * kBytesPorQuadro bytes, valid until liberar_pacote.
  const uint8_t* dados = nullptr;
  uint32_t quadros = 0;
  // The system flags the stretch as silence: its data is not to be read.
  bool silencioso = false;
};

// A started capture. One thread owns it and alone calls it; destroying it
// releases everything it holds.
class ClienteDeCaptura {
 public:
  virtual ~ClienteDeCaptura() = default;

  // Waits at most `limite` for the signal that sound has arrived; false on
  // a time-out or a failure. The signal resets itself.
  virtual bool esperar(std::chrono::milliseconds limite) = 0;
  // Frames of the next pending packet; 0 when none is pending.
  virtual Resultado<uint32_t> tamanho_do_proximo_pacote() = 0;
  // Takes the next pending packet.
  virtual Resultado<PacoteDeSom> obter_pacote() = 0;
  // Gives back the packet taken, with its frame count.
  virtual Resultado<void> liberar_pacote(uint32_t quadros) = 0;
  // Stops the stream; nothing arrives after it.
  virtual Resultado<void> parar() = 0;
};

// Starts a capture of every sound except that of `processo` and of all the
// processes under it.
using IniciadorDeCaptura = std::function<Resultado<std::unique_ptr<ClienteDeCaptura>>(uint32_t processo)>;

// Managed state: how this system starts a capture. Placed at start by
// whoever builds the application; without it every start fails.
struct CapturaDoSistema {
  IniciadorDeCaptura iniciar;
};

// A platform failure as text: "<message> (0x8889000A)", or the code alone
// ("0x8889000A") when there is no message for it.
inline std::string texto_de_falha(uint32_t codigo, std::string_view mensagem) {
  char hexa[16];
  std::snprintf(hexa, sizeof hexa, "0x%08X", static_cast<unsigned>(codigo));
  if (mensagem.empty()) return hexa;
  return std::string(mensagem) + " (" + hexa + ")";
}

// --- the Linux back end (shell/gtk) --------------------------------------

// Tags every sound stream that this process and every process started
// from it afterwards will open, through the environment they inherit, so
// that a capture can leave them out even where their process ids are not
// this system's (sandboxed web processes). Call it at start, before any
// other thread or child process exists.
void marcar_arvore_do_processo();

// The capture on PipeWire.
Resultado<std::unique_ptr<ClienteDeCaptura>> iniciar_captura_pipewire(uint32_t processo);

}  // namespace shell
