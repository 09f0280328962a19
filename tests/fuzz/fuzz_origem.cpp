// Fuzz target: any bytes through the origin serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/origem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view url(reinterpret_cast<const char*>(dados), tamanho);
  const std::string origem = vandrel::serializar_origem(url);
  if (origem == vandrel::kOrigemOpaca) return 0;
  // Printable ASCII with a scheme and a host, and its own origin.
  if (origem.find("://") == std::string::npos) std::abort();
  for (char c : origem) {
    if (c <= 0x20 || c >= 0x7F) std::abort();
  }
  if (vandrel::serializar_origem(origem) != origem) std::abort();
  return 0;
}
