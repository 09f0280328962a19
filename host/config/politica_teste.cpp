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

// A minisign public-key file made here, base64-encoded whole.
std::string chave_em_base64(std::string_view comentario, std::string_view algoritmo, size_t bytes_da_chave,
                            std::string_view depois = "\n") {
  std::string binario(algoritmo);
  for (size_t i = 0; i < 8 + bytes_da_chave; ++i) binario += static_cast<char>(i * 7 + 1);
  auto codificar = [](std::string_view b) {
    std::unique_ptr<gchar, decltype(&g_free)> t(g_base64_encode(reinterpret_cast<const guchar*>(b.data()), b.size()),
                                               &g_free);
    return std::string(t.get());
  };
  return codificar(std::string(comentario) + "\n" + codificar(binario) + std::string(depois));
}

TEST(ChavePublica, ArquivoMinisignEmBase64) {
  const std::string chave = chave_em_base64("untrusted comment: minisign public key 0807060504030201", "Ed", 32);
  EXPECT_EQ(chave.size(), 152u);
  auto lida = ler_chave_publica(chave);
  ASSERT_TRUE(lida);
  EXPECT_EQ(lida->comentario, "minisign public key 0807060504030201");
  EXPECT_EQ(lida->id[0], 1);
  EXPECT_EQ(lida->id[7], 7 * 7 + 1);
  EXPECT_EQ(lida->chave[0], 8 * 7 + 1);
  EXPECT_EQ(lida->chave[31], static_cast<uint8_t>(39 * 7 + 1));
  EXPECT_TRUE(ler_chave_publica(chave_em_base64("untrusted comment: x", "Ed", 32, "")));  // no final newline
}

TEST(ChavePublica, RecusaOQueNaoEhUmArquivoDeChave) {
  const std::string boa = chave_em_base64("untrusted comment: k", "Ed", 32);
  for (const std::string& ruim : {
           std::string(""),
           boa.substr(0, boa.size() - 4),                          // cut
           boa + "\n",                                             // not strict base64
           "#" + boa.substr(1),
           chave_em_base64("trusted comment: k", "Ed", 32),        // not the public-key file
           chave_em_base64("untrusted comment: k", "ED", 32),      // other algorithm
           chave_em_base64("untrusted comment: k", "Ed", 31),      // short key
           chave_em_base64("untrusted comment: k", "Ed", 33),
           chave_em_base64("untrusted comment: k", "Ed", 32, "\nmais\n"),
       }) {
    EXPECT_FALSE(ler_chave_publica(ruim)) << ruim;
  }
}

}  // namespace
}  // namespace vandrel::config
