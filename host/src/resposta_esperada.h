// A host command dispatched as the page would, with the caller playing the
// window thread until the command has answered (unit tests and fuzzing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/teste/teste.h"
#include "src/despacho.h"

namespace vandrel {

struct RespostaDeTeste {
  bool ok = false;
  shell::Json valor;
  std::chrono::steady_clock::duration tempo{};  // from the dispatch to the answer
};

struct DespachoEsperado {
  bool tratado = false;                    // the dispatcher knew the command
  std::optional<RespostaDeTeste> resposta;  // empty: no answer within the time
};

// Dispatches `c` and runs the test window's pending work until the command
// has answered or `prazo` has passed. The answer's state outlives the call,
// so a late answer from a task thread lands in memory that still exists.
inline DespachoEsperado despachar_e_tocar(shell::teste::AplicacaoDeTeste& app, shell::Chamada c,
                                          std::chrono::steady_clock::duration prazo) {
  struct Estado {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<RespostaDeTeste> resposta;
  };
  auto estado = std::make_shared<Estado>();
  const auto inicio = std::chrono::steady_clock::now();
  c.resposta = shell::Respondedor([estado, inicio](bool ok, shell::Json v) {
    std::lock_guard<std::mutex> trava(estado->mutex);
    estado->resposta = RespostaDeTeste{ok, std::move(v), std::chrono::steady_clock::now() - inicio};
    estado->cv.notify_all();
  });
  DespachoEsperado saida;
  saida.tratado = despachar_comando(c);
  if (!saida.tratado) return saida;
  std::unique_lock<std::mutex> trava(estado->mutex);
  while (!estado->resposta && std::chrono::steady_clock::now() < inicio + prazo) {
    trava.unlock();
    app.executar_pendentes();
    trava.lock();
    estado->cv.wait_for(trava, std::chrono::milliseconds(1));
  }
  saida.resposta = estado->resposta;
  return saida;
}

}  // namespace vandrel
