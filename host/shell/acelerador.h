// Accelerator texts of global shortcuts ("CommandOrControl+Shift+K"):
// modifiers, then exactly one key, parts joined by "+", case-insensitive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/resultado.h"

namespace shell {

enum Modificador : uint8_t {
  kModControl = 1,  // CommandOrControl, Ctrl, Control
  kModShift = 2,
  kModAlt = 4,    // Alt, Option
  kModSuper = 8,  // Super, Meta
};

struct Acelerador {
  uint8_t modificadores = 0;  // Modificador bits
  // The key by its KeyboardEvent.code name: "KeyK", "Digit1", "F5", "Space".
  std::string tecla;
  bool operator==(const Acelerador&) const = default;
  auto operator<=>(const Acelerador&) const = default;
};

// The error text names the accelerator and what is wrong with it.
Resultado<Acelerador> ler_acelerador(std::string_view texto);

}  // namespace shell
