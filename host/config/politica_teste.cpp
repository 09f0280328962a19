#include "config/politica.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vandrel::config {
namespace {

TEST(Politica, DiretivasComSuasFontesEmOrdem) {
  const OrigensDaPolitica origens{"https://api.exemplo.com", "https://css.exemplo.com", "https://fontes.exemplo.com"};
  const std::vector<Diretiva> esperadas = {
      {"base-uri", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", "https://api.exemplo.com", "wss://api.exemplo.com",
                       "blob:", "data:"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:", "https://fontes.exemplo.com"}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "data:", "blob:", "https://api.exemplo.com"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'", "https://css.exemplo.com"}},
      {"worker-src", {"'self'", "blob:"}},
  };
  EXPECT_EQ(diretivas_da_politica(origens), esperadas);
}

TEST(Politica, SoScriptSrcRecebeOsHashesGlobaisDepoisOsDaPagina) {
  // The test build's service is plain http: its socket origin is ws.
  const OrigensDaPolitica origens{"http://127.0.0.1:47811", "https://css.exemplo.com", "https://fontes.exemplo.com"};
  const std::string_view globais[] = {"'sha256-BBBB'", "'sha256-AAAA'"};
  const std::string_view da_pagina[] = {"'sha256-CCCC'"};
  EXPECT_EQ(politica_da_pagina(origens, globais, da_pagina),
            "base-uri 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:47811 ws://127.0.0.1:47811 blob: data:; "
            "default-src 'self'; font-src 'self' data: https://fontes.exemplo.com; form-action 'none'; "
            "frame-src 'none'; img-src 'self' data: blob: https:; "
            "media-src 'self' data: blob: http://127.0.0.1:47811; object-src 'none'; "
            "script-src 'self' 'wasm-unsafe-eval' blob: 'sha256-BBBB' 'sha256-AAAA' 'sha256-CCCC'; "
            "style-src 'self' 'unsafe-inline' https://css.exemplo.com; worker-src 'self' blob:");
}

TEST(Politica, OrigensAdmitidas) {
  for (std::string_view boa : {"https://api.vandrel.app", "http://127.0.0.1:47811", "https://localhost",
                               "https://a-b.c-d.example:65535", "http://[::1]:8080", "https://[fe80::1]"}) {
    EXPECT_TRUE(origem_valida(boa)) << boa;
  }
  for (std::string_view ruim : {
           "", "api.vandrel.app", "ftp://x.com", "https://", "https://x.com/", "https://x.com/api",
           "https://x.com:0", "https://x.com:65536", "https://x.com:", "https://x.com:12a", "https://user@x.com",
           "https://x.com?a", "https://x.com#a", "https://x .com", "https://x.com; script-src *",
           "https://x.com'", "https://x..com", "https://-x.com", "https://x.com\n", "https://[zz::1]",
           "https://[::1", "wss://x.com", "HTTPS://x.com",
       }) {
    EXPECT_FALSE(origem_valida(ruim)) << ruim;
  }
}

TEST(Politica, OrigemWebsocketDoMesmoHost) {
  EXPECT_EQ(origem_websocket("https://api.vandrel.app"), "wss://api.vandrel.app");
  EXPECT_EQ(origem_websocket("http://127.0.0.1:47811"), "ws://127.0.0.1:47811");
  EXPECT_EQ(origem_websocket("https://x.com/caminho"), "");
}

TEST(Politica, FonteDeHashEhOSha256EmBase64) {
  // Known digests: SHA-256("abc") and SHA-256("").
  EXPECT_EQ(fonte_de_hash(std::string_view("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(fonte_de_hash(std::string_view("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(fonte_de_hash(std::string_view("abc")).size(), 53u);
  EXPECT_TRUE(fonte_de_hash_valida(fonte_de_hash(std::string_view("x"))));
  for (std::string_view ruim : {"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0'",
                                "'sha384-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='",
                                "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAF!0='",
                                "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="}) {
    EXPECT_FALSE(fonte_de_hash_valida(ruim)) << ruim;
  }
}

TEST(Politica, ScriptsEmLinhaDeUmaPagina) {
  struct Caso {
    std::string_view html;
    std::vector<std::string_view> scripts;
  };
  for (const Caso& c : {
           Caso{"<script type=module src=/a.js></script><link href=x>", {}},
           Caso{"<script>a()</script><p><SCRIPT type='x'>b()</Script >", {"a()", "b()"}},
           Caso{"<!-- <script>nao()</script> --><script>sim()</script>", {"sim()"}},
           Caso{"<script data-x=\"src=y > z\">c()</script>", {"c()"}},  // '>' and "src" inside a value
           Caso{"<script data-src=y>d()</script>", {"d()"}},            // not the src attribute
           Caso{"<script\nSRC = \"/e.js\"></script>", {}},
           Caso{"<scripts>e()</scripts><scriptx>f()</scriptx>", {}},    // other elements
           Caso{"<script>if (a</scripts) g()</script>", {"if (a</scripts) g()"}},
           Caso{"<script>\n  h();\n</script>", {"\n  h();\n"}},      // the text exactly as written
           Caso{"<script></script>", {""}},
           Caso{"<script>sem_fim()", {"sem_fim()"}},
           Caso{"<script", {}},
           Caso{"<!-- <script>x()</script>", {}},
       }) {
    EXPECT_EQ(scripts_em_linha(c.html), c.scripts) << c.html;
  }
}

}  // namespace
}  // namespace vandrel::config
