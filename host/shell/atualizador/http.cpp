/*
 * Checks update URLs by inspecting their text. host_de extracts the host from a URL with a given
 * scheme, and sem_controle rejects any space, control byte or DEL anywhere in it. The two public
 * checks combine these: https passes with any host, while plain http passes only for a loopback
 * host and only when the caller allows it.
 */
#include "shell/atualizador/http.h"

namespace shell {

namespace {

// The host part of the URL's authority; nothing when the URL has a user
// part or no host.
std::optional<std::string_view> host_de(std::string_view url, std::string_view esquema) {
  if (!url.starts_with(esquema)) return std::nullopt;
  std::string_view resto = url.substr(esquema.size());
  std::string_view autoridade = resto.substr(0, resto.find_first_of("/?#"));
  if (autoridade.find('@') != std::string_view::npos || autoridade.empty()) return std::nullopt;
  if (autoridade.starts_with('[')) {
    const size_t fecha = autoridade.find(']');
    if (fecha == std::string_view::npos) return std::nullopt;
    std::string_view depois = autoridade.substr(fecha + 1);
    // "[::1]:8080" yields "[::1]", but "[::1]x" is refused because only a port may follow the
    // bracket.
    if (!depois.empty() && !depois.starts_with(':')) return std::nullopt;
    return autoridade.substr(0, fecha + 1);
  }
  // "localhost:8080" yields "localhost"; an authority like ":8080" has an empty host and is
  // refused below.
  std::string_view host = autoridade.substr(0, autoridade.find(':'));
  if (host.empty()) return std::nullopt;
  return host;
}

bool sem_controle(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool eh_http_loopback(std::string_view url) {
  if (!sem_controle(url)) return false;
  auto host = host_de(url, "http://");
  return host && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost");
}

bool url_de_atualizacao_admitida(std::string_view url, bool loopback) {
  if (!sem_controle(url)) return false;
  if (host_de(url, "https://")) return true;
  return loopback && eh_http_loopback(url);
}

}  // namespace shell
