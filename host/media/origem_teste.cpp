#include "media/origem.h"

#include <gtest/gtest.h>

#include "shell/aplicacao.h"

namespace vandrel {
namespace {

TEST(Origem, SerializacaoAscii) {
  struct Caso {
    const char* url;
    const char* origem;
  } casos[] = {
      {"vandrel://localhost/index.html", "vandrel://localhost"},
      {"VANDREL://LocalHost/x?y#z", "vandrel://localhost"},
      {"vandrel://localhost", "vandrel://localhost"},
      {"  http://127.0.0.1:47821/longe\n", "http://127.0.0.1:47821"},
      // The scheme's default port is left out, another one is kept.
      {"http://example.com:80/", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"ws://example.com:80", "ws://example.com"},
      {"wss://example.com:443/s", "wss://example.com"},
      {"https://example.com:80/", "https://example.com:80"},
      {"http://example.com:0080/", "http://example.com"},
      {"http://example.com:/", "http://example.com"},
      {"vandrel://localhost:80/", "vandrel://localhost:80"},
      {"http://usuario:senha@example.com:8080/a", "http://example.com:8080"},
      {"http://a@b@example.com/", "http://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"http://example.com?q", "http://example.com"},
      {"http://example.com#f", "http://example.com"},
      {"blob:https://example.com/0f6e", "https://example.com"},
      // Opaque origins, and what is no address.
      {"blob:vandrel://localhost/0f6e", "null"},
      {"blob:blob:https://example.com/x", "null"},
      {"data:text/html,<p>oi</p>", "null"},
      {"about:blank", "null"},
      {"javascript:alert(1)", "null"},
      {"file:///etc/passwd", "null"},
      {"", "null"},
      {"localhost/index.html", "null"},
      {"://x", "null"},
      {"1http://x/", "null"},
      {"http://", "null"},
      {"http:///x", "null"},
      {"http://exa mple.com/", "null"},
      {"http://exámple.com/", "null"},
      {"http://example.com:65536/", "null"},
      {"http://example.com:99999999999999999999/", "null"},
      {"http://example.com:8a/", "null"},
      {"http://[::1/", "null"},
      {"http://[::1]x/", "null"},
      {"http://[zz]/", "null"},
  };
  for (const auto& c : casos) EXPECT_EQ(serializar_origem(c.url), c.origem) << c.url;
}

TEST(Origem, PaginaLocalTemAOrigemLocalDoShell) {
  // The shell keys the local pages' decisions by its constant; the reset
  // reaches them only if both agree.
  EXPECT_EQ(serializar_origem(std::string(shell::kOrigemLocal) + "/index.html"), shell::kOrigemLocal);
}

}  // namespace
}  // namespace vandrel
