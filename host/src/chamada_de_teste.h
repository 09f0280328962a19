// Tests: a host command dispatched as the page would, with the test playing
// the window thread until the command has answered.
#pragma once

#include <gtest/gtest.h>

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

// Answers what the command answered; an empty answer (and a test failure)
// when none came within `prazo`.
inline RespostaDeTeste despachar_e_esperar(shell::teste::AplicacaoDeTeste& app, shell::Chamada c,
                                           std::chrono::steady_clock::duration prazo) {
  struct Estado {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<RespostaDeTeste> resposta;
  };
  auto estado = std::make_shared<Estado>();
  const auto inicio = std::chrono::steady_clock::now();
  const std::string comando = c.comando;
  c.resposta = shell::Respondedor([estado, inicio](bool ok, shell::Json v) {
    std::lock_guard<std::mutex> trava(estado->mutex);
    estado->resposta = RespostaDeTeste{ok, std::move(v), std::chrono::steady_clock::now() - inicio};
    estado->cv.notify_all();
  });
  EXPECT_TRUE(despachar_comando(c));
  std::unique_lock<std::mutex> trava(estado->mutex);
  while (!estado->resposta && std::chrono::steady_clock::now() < inicio + prazo) {
    trava.unlock();
    app.executar_pendentes();
    trava.lock();
    estado->cv.wait_for(trava, std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(estado->resposta.has_value()) << comando << " never answered";
  return estado->resposta.value_or(RespostaDeTeste{});
}

}  // namespace vandrel
