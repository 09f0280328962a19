// The unread count on the launcher entry of docks that read the
// com.canonical.Unity.LauncherEntry signal (Ubuntu Dock, Dash to Dock, Plank).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/resultado.h"

namespace shell::gtk {

class LancadorUnity {
 public:
  // `id_do_desktop`: the desktop entry's name without ".desktop";
  // `endereco`: a D-Bus address, empty for the session bus.
  explicit LancadorUnity(std::string id_do_desktop, std::string endereco = {});
  ~LancadorUnity();
  LancadorUnity(const LancadorUnity&) = delete;
  LancadorUnity& operator=(const LancadorUnity&) = delete;

  // 0 hides the count.
  Resultado<void> definir_contagem(uint32_t total);

  const std::string& uri() const { return uri_; }

 private:
  struct Conexao;
  std::string uri_;
  std::string caminho_;
  std::string endereco_;
  std::unique_ptr<Conexao> conexao_;
};

}  // namespace shell::gtk
