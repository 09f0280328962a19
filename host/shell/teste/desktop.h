// In-memory desktop for unit tests: top-level windows as plain state that
// any number of connections, on any threads, look at and hide; every
// operation can be made to fail, and listings can be held back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/janelas_do_desktop.h"

namespace shell::teste {

struct JanelaDoDesktopDeTeste {
  bool visivel = true;
  std::string classe;
  std::string titulo;
  // Names of the operations that fail on this window ("visivel", "classe",
  // "titulo", "esconder").
  std::set<std::string> falhas;
};

class DesktopDeTeste {
 public:
  DesktopDeTeste();

  void adicionar(IdDeJanela id, JanelaDoDesktopDeTeste janela);
  // Opens a new connection; nothing while `sem_desktop` is set.
  AbridorDeJanelas abridor();
  void sem_desktop(bool ausente);
  // Every listing fails.
  void falhar_listagem(bool falhar);
  // While held, every listing waits until released.
  void segurar();
  void soltar();

  // Every operation of every connection in order: "abrir", "listar",
  // "visivel 3", "classe 3", "titulo 3", "esconder 3", "fechar", and
  // whatever the test notes itself.
  std::vector<std::string> registro() const;
  void anotar(std::string texto);
  std::set<IdDeJanela> escondidas() const;
  bool visivel(IdDeJanela id) const;
  int abertas() const;
  int fechadas() const;
  // Waits until `condicao` holds (checked whenever something happens);
  // false after `limite`.
  bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite) const;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;
};

}  // namespace shell::teste
