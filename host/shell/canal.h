// The wire form of a page channel on the local content origin: the page
// opens one streaming response per channel at a reserved path and reads
// the host's messages from it, each framed by its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

// The page names a channel in command arguments by this text and its id.
inline constexpr std::string_view kPrefixoDoValorDoCanal = "__CANAL__:";
// The channel's stream: this path and the id, on the local content origin.
inline constexpr std::string_view kPrefixoDoCaminhoDoCanal = "/__canal__/";
// First bytes of every channel stream; then frames of a 32-bit little-endian
// length and that many bytes.
inline constexpr uint8_t kPreambuloDoCanal[4] = {'V', 'C', 'N', '1'};
// The page refuses a longer frame; the host never sends one.
inline constexpr size_t kMaximoDaMensagemDoCanal = size_t{16} << 20;

// The id of "__CANAL__:<decimal>"; nothing for anything else.
std::optional<uint64_t> canal_do_valor(std::string_view valor);
// The id of the path "/__canal__/<decimal>"; nothing for anything else.
std::optional<uint64_t> canal_do_caminho(std::string_view caminho);

// Appends one message as a frame; false (nothing appended) when it is
// longer than a frame may be.
bool enquadrar(std::vector<uint8_t>& saida, const uint8_t* dados, size_t tamanho);

}  // namespace shell
