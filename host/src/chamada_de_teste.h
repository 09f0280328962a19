// Tests: a host command dispatched as the page would, with the test playing
// the window thread until the command has answered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/resposta_esperada.h"

namespace vandrel {

// Answers what the command answered; an empty answer (and a test failure)
// when none came within `prazo`.
inline RespostaDeTeste despachar_e_esperar(shell::teste::AplicacaoDeTeste& app, shell::Chamada c,
                                           std::chrono::steady_clock::duration prazo) {
  const std::string comando = c.comando;
  auto saida = despachar_e_tocar(app, std::move(c), prazo);
  EXPECT_TRUE(saida.tratado) << comando;
  EXPECT_TRUE(saida.resposta.has_value()) << comando << " never answered";
  return saida.resposta.value_or(RespostaDeTeste{});
}

}  // namespace vandrel
