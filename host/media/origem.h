// The origin of a page's address as ASCII text: scheme, "://", host and a
// port only when it is not the scheme's default; "null" for an opaque
// origin or an address that cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace vandrel {

inline constexpr std::string_view kOrigemOpaca = "null";

std::string serializar_origem(std::string_view url);

}  // namespace vandrel
