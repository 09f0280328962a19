// The panic hook: every fatal failure of the host is recorded in the panic
// log and on standard error, then the process ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace vandrel {

struct ErroFatal {
  std::string arquivo;  // "?" when unknown
  unsigned linha = 0;
  unsigned coluna = 0;
  std::optional<std::string> mensagem;
};

// "<seconds>s desde 1970", or "hora desconhecida" before 1970.
std::string texto_da_hora(std::chrono::system_clock::time_point agora);
// "[" hora "] PANIC: panicked at file:line:col:\nmessage\n".
std::string entrada_de_panico(const ErroFatal& erro, std::chrono::system_clock::time_point agora);

// Writes the entry to the panic log (when LOCALAPPDATA is set) and to
// standard error, followed there by one more line break.
void gancho_de_panico(const ErroFatal& erro);

// Installs the hook for uncaught exceptions, std::terminate and fatal signals.
void instalar_gancho_de_panico();

// A failed check of the host's own: hook, then the process ends. clang 14
// with this libstdc++ has no std::source_location but has the builtins.
#if defined(__cpp_lib_source_location)
[[noreturn]] void entrar_em_panico(std::string mensagem, std::source_location onde = std::source_location::current());
#else
[[noreturn]] void entrar_em_panico(std::string mensagem, const char* arquivo = __builtin_FILE(),
                                   unsigned linha = __builtin_LINE(), unsigned coluna = __builtin_COLUMN());
#endif

}  // namespace vandrel
