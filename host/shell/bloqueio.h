// The request blocker's match, the same in the host and in the web
// processes (the music window's extension builds this file too).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// Letters, digits, "-", ".", "_" and "~": what a URI never needs to encode.
bool eh_nao_reservado(unsigned char c);

// `uri` with every percent-encoded unreserved character (letters, digits,
// "-", ".", "_", "~") decoded; everything else as it stands.
std::string decodificar_nao_reservados(std::string_view uri);

// True when one of `nomes` is a case-sensitive substring of the whole
// `uri`, as it stands or with its unreserved characters decoded: a server
// reads "doubleclick%2Enet" as the name.
bool contem_nome_bloqueado(std::string_view uri, std::span<const std::string_view> nomes);

}  // namespace shell
