// Fuzz target: any text through the global shortcuts' accelerator reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/acelerador.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  auto a = shell::ler_acelerador(texto);
  if (!a) {
    // A refusal always names the text it refuses.
    if (a.erro().rfind("the shortcut \"" + texto + "\" cannot be read: ", 0) != 0) std::abort();
    return 0;
  }
  const auto& v = a.valor();
  if (v.tecla.empty() || v.modificadores > 15) std::abort();
  // What was read, written back in the plain form, reads the same.
  std::string escrito;
  if (v.modificadores & shell::kModControl) escrito += "Ctrl+";
  if (v.modificadores & shell::kModShift) escrito += "Shift+";
  if (v.modificadores & shell::kModAlt) escrito += "Alt+";
  if (v.modificadores & shell::kModSuper) escrito += "Super+";
  auto de_novo = shell::ler_acelerador(escrito + v.tecla);
  if (!de_novo || !(de_novo.valor() == v)) std::abort();
  return 0;
}
