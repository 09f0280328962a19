// The IPC bridge's routing, the same for every back end: the back end
// turns a page message into a Chamada and hands it here, on the window
// thread. Every call is answered exactly once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/aplicacao.h"

namespace shell {

// A module command's address as the page writes it: "modulo|comando".
inline constexpr char kSeparadorDeModulo = '|';

using ComandoDeModulo = std::function<void(Chamada& chamada)>;

class Ponte {
 public:
  Ponte(TratadorDeComando ao_comando, std::function<bool(const PedidoDeVerificacao&)> verificar);

  // Registers the handler of a module command ("window", "minimize").
  void registrar(std::string modulo, std::string comando, ComandoDeModulo tratador);

  void receber(Chamada chamada);

 private:
  TratadorDeComando ao_comando_;
  std::function<bool(const PedidoDeVerificacao&)> verificar_;
  std::map<std::string, ComandoDeModulo, std::less<>> modulos_;
};

}  // namespace shell
