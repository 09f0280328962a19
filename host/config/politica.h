// The page's content security policy, the CSP hash sources of scripts, and
// the checks of the build settings that end up in it. Free of the shell so
// that the asset generator builds it too and refuses bad settings early.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::config {

// Origin of the host's IPC endpoint, admitted for the page's calls.
inline constexpr std::string_view kOrigemDoIpc = "http://ipc.localhost";

// The deployment origins the policy names.
struct OrigensDaPolitica {
  std::string_view servico;         // the service API's https origin
  std::string_view fonte_css;       // web-font stylesheet server
  std::string_view fonte_arquivos;  // web-font file server
};

struct Diretiva {
  std::string nome;
  std::vector<std::string> fontes;
  bool operator==(const Diretiva&) const = default;
};

// "http(s)://host[:port]" and nothing else: no path, no user, no blank,
// nothing that could end a source or a directive in the header.
bool origem_valida(std::string_view origem);

// The WebSocket origin of the same host: https -> wss, http -> ws; empty
// when `origem` is not valid.
std::string origem_websocket(std::string_view origem);

// The directive map, each directive's sources in order, directives sorted
// by name.
std::vector<Diretiva> diretivas_da_politica(const OrigensDaPolitica& origens);

// The header value for one page: script-src gets the global hashes in
// their order, then the page's own; no other directive changes.
std::string politica_da_pagina(const OrigensDaPolitica& origens,
                               std::span<const std::string_view> hashes_globais,
                               std::span<const std::string_view> hashes_da_pagina);

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string fonte_de_hash(std::span<const uint8_t> script);
std::string fonte_de_hash(std::string_view script);
bool fonte_de_hash_valida(std::string_view fonte);

// The text of every inline script (a <script> element without src) of an
// HTML page, in document order; comments are skipped.
std::vector<std::string_view> scripts_em_linha(std::string_view html);

}  // namespace vandrel::config
