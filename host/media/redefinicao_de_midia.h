// `perguntar_midia_de_novo`: the web view's microphone and camera decisions
// of the calling page's origin go back to "ask".
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "shell/aplicacao.h"
#include "shell/tarefas.h"

namespace vandrel {

inline constexpr const char* kRecusaNaoDesfeita = "o WebView2 não desfez a recusa";
// How long the command waits for each of the two answers.
inline constexpr std::chrono::milliseconds kEsperaPorResposta{3000};

// On the window thread: resets the microphone and the camera decision of
// `origem` in one request; each kind's completion sends whether it was
// done, a refused request sends false.
void redefinir_permissoes_de_midia(shell::Janela* janela, const std::string& origem, shell::Remetente<bool> remetente);

// Blocks the calling (task) thread for at most kEsperaPorResposta per answer.
shell::Resultado<void> perguntar_midia_de_novo(shell::Aplicacao& app, std::shared_ptr<shell::Janela> janela);

}  // namespace vandrel
