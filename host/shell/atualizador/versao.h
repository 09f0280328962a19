// Semantic versions: the host's own and the ones the update server offers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A semantic version. (Not major/minor: glibc may define those as macros.)
struct Versao {
  uint64_t maior = 0;
  uint64_t menor = 0;
  uint64_t correcao = 0;
  std::vector<std::string> pre_lancamento;  // dot-separated identifiers
  std::string build;                        // ignored when comparing
  std::string texto() const;
};
// "1.2.3", "1.2.3-beta.1", "1.2.3+abc"; nothing for anything else (leading
// zeros, missing parts, blanks, a "v" prefix).
std::optional<Versao> analisar_versao(std::string_view texto);
// Precedence of semantic versions: the build part does not count.
std::strong_ordering comparar_versoes(const Versao& a, const Versao& b);

}  // namespace shell
