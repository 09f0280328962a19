// HTTP(S) downloads for the updater; the desktop back end implements it
// (libsoup), unit tests give their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/resultado.h"

namespace shell {

// An update may come from https only, or from plain http on a loopback
// host (127.0.0.1, ::1, localhost) when `loopback` admits it. Addresses
// with a user name or password are refused.
bool url_de_atualizacao_admitida(std::string_view url, bool loopback);
// "http://" + a loopback host, with or without a port and a path.
bool eh_http_loopback(std::string_view url);

struct RecepcaoHttp {
  // Asked for the first address and for every redirect's target; a false
  // ends the request with a refusal.
  std::function<bool(const std::string& url)> admitir;
  // The answer is a success: its announced length, when it has one.
  std::function<Resultado<void>(std::optional<uint64_t> tamanho)> ao_iniciar;
  // Each chunk of the body in order; an error ends the request with it.
  std::function<Resultado<void>(std::span<const uint8_t> pedaco)> ao_pedaco;
  // Asked about twice a second while the request runs, also while it waits
  // on the server; an error ends the request with it.
  std::function<Resultado<void>()> vigiar;
};

class ClienteHttp {
 public:
  virtual ~ClienteHttp() = default;
  // GET `url`, following redirects that `admitir` admits; blocks until the
  // body has ended. An answer other than 2xx, a refused redirect, a body
  // shorter than announced or a network failure is an error with a clear text.
  virtual Resultado<void> obter(const std::string& url, const RecepcaoHttp& recepcao) = 0;
};

}  // namespace shell
