#include "config/recursos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vandrel::config {
namespace {

namespace fs = std::filesystem;

// The table linked into the tests comes from this folder (tests/CMakeLists.txt).
const fs::path kDist = VANDREL_DIST_DE_TESTE;

// The two files the tests' build passes as injected scripts, in that order.
constexpr std::string_view kHashDoXJs = "'sha256-l0wREfZsfvor95thUjeenOE3k7Xu35erNh/uLQLGswY='";
constexpr std::string_view kHashDoSwJs = "'sha256-F6aoyVmaIdJnJfCkck09To3WFHT2Ag9dFkmwCDx+XQY='";
// The inline script of configuracoes/index.html.
constexpr std::string_view kHashDaPaginaDeConfiguracoes = "'sha256-ME/Gp7cV8suXCWamChfOGaOT/z3Xowet1iPH34ueV4Y='";

std::vector<uint8_t> arquivo_da_dist(const std::string& relativo) {
  std::ifstream f(kDist / relativo, std::ios::binary);
  EXPECT_TRUE(f) << relativo;
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string politica_com_script_src(std::string_view script_src) {
  return "base-uri 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost https://api.teste.example wss://api.teste.example blob: data:; "
         "default-src 'self'; "
         "font-src 'self' data: https://fontes.teste.example; "
         "form-action 'none'; frame-src 'none'; "
         "img-src 'self' data: blob: https:; "
         "media-src 'self' data: blob: https://api.teste.example; "
         "object-src 'none'; "
         "script-src " +
         std::string(script_src) +
         "; "
         "style-src 'self' 'unsafe-inline' https://css.teste.example; "
         "worker-src 'self' blob:";
}

std::optional<std::string> cabecalho(const shell::RespostaDeRecurso& r, std::string_view nome) {
  for (const auto& [n, v] : r.cabecalhos) {
    if (n == nome) return v;
  }
  return std::nullopt;
}

TEST(TabelaDeRecursos, CadaArquivoDaDistEhUmaChaveQueVoltaByteAByte) {
  const ClientAssetTable& tabela = tabela_de_recursos();
  std::vector<std::string> esperadas;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    if (e.is_regular_file()) esperadas.push_back("/" + fs::relative(e.path(), kDist).generic_string());
  }
  std::sort(esperadas.begin(), esperadas.end());
  std::vector<std::string> chaves;
  for (const auto& a : tabela.arquivos) chaves.emplace_back(a.chave);
  EXPECT_EQ(chaves, esperadas);  // also: stored in sorted order

  for (const auto& a : tabela.arquivos) {
    auto conteudo = descomprimir(a);
    ASSERT_TRUE(conteudo) << a.chave;
    EXPECT_EQ(*conteudo, arquivo_da_dist(std::string(a.chave.substr(1)))) << a.chave;
  }
}

TEST(TabelaDeRecursos, PedidoEncontraSuaChaveComAsAlternativas) {
  const ClientAssetTable& tabela = tabela_de_recursos();
  struct Caso {
    std::string_view pedido, chave;
  };
  for (const Caso& c : {
           Caso{"/", "/index.html"},
           Caso{"", "/index.html"},
           Caso{"/index.html", "/index.html"},
           Caso{"index.html", "/index.html"},
           Caso{"/settings", "/index.html"},  // no key, no .html, no /index.html
           Caso{"/sobre", "/sobre.html"},
           Caso{"/sobre/", "/sobre.html"},
           Caso{"/configuracoes", "/configuracoes/index.html"},
           Caso{"/configuracoes/", "/configuracoes/index.html"},
           Caso{"/configuracoes/index.html", "/configuracoes/index.html"},
           Caso{"/assets/x.js", "/assets/x.js"},
           Caso{"/assets/x.js/", "/assets/x.js"},    // one trailing slash is dropped
           Caso{"/assets/x.js//", "/index.html"},    // only one
           Caso{"/INDEX.HTML", "/index.html"},       // case matters: falls through
           Caso{"/ASSETS/X.JS", "/index.html"},
           Caso{"/Sobre", "/index.html"},
           Caso{"/assets", "/index.html"},           // a folder without index.html
           Caso{"/assets/nada.js", "/index.html"},
       }) {
    const ArquivoEmbutido* a = tabela.resolver(c.pedido);
    ASSERT_NE(a, nullptr) << c.pedido;
    EXPECT_EQ(a->chave, c.chave) << "pedido \"" << c.pedido << "\"";
  }
}

TEST(TabelaDeRecursos, ServirIgnoraConsultaEFragmentoEDecodificaPercentual) {
  const auto js = arquivo_da_dist("assets/x.js");
  for (std::string_view pedido : {"/assets/x.js?v=3", "/assets/x.js#topo", "/assets/%78.js", "/assets%2Fx.js"}) {
    auto r = servir(tabela_de_recursos(), pedido);
    ASSERT_TRUE(r) << pedido;
    EXPECT_EQ(r->corpo, js) << pedido;
  }
  // A malformed escape stays as written and so finds no key.
  auto r = servir(tabela_de_recursos(), "/assets/x.j%s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, "text/html");
}

TEST(TabelaDeRecursos, ScriptEhServidoByteAByteSemPolitica) {
  auto r = servir(tabela_de_recursos(), "/assets/x.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corpo, arquivo_da_dist("assets/x.js"));
  EXPECT_EQ(r->tipo, "text/javascript");
  EXPECT_TRUE(r->cabecalhos.empty());
}

TEST(TabelaDeRecursos, PaginaLevaAPoliticaComOsHashesGlobaisEmOrdem) {
  const auto index = arquivo_da_dist("index.html");
  const std::string esperada =
      politica_com_script_src("'self' 'wasm-unsafe-eval' blob: " + std::string(kHashDoXJs) + " " + std::string(kHashDoSwJs));
  for (std::string_view pedido : {"/", "", "/index.html", "/settings", "/INDEX.HTML"}) {
    auto r = servir(tabela_de_recursos(), pedido);
    ASSERT_TRUE(r) << pedido;
    EXPECT_EQ(r->corpo, index) << pedido;
    EXPECT_EQ(r->tipo, "text/html") << pedido;
    ASSERT_EQ(r->cabecalhos.size(), 1u) << pedido;
    EXPECT_EQ(r->cabecalhos[0].first, "Content-Security-Policy");
    EXPECT_EQ(r->cabecalhos[0].second, esperada) << pedido;
  }
}

TEST(TabelaDeRecursos, PaginaComScriptEmLinhaAcrescentaOSeuDepoisDosGlobais) {
  const ClientAssetTable& tabela = tabela_de_recursos();
  ASSERT_EQ(tabela.hashes_da_pagina("/configuracoes/index.html").size(), 1u);
  EXPECT_EQ(tabela.hashes_da_pagina("/configuracoes/index.html")[0], kHashDaPaginaDeConfiguracoes);
  EXPECT_TRUE(tabela.hashes_da_pagina("/index.html").empty());
  EXPECT_TRUE(tabela.hashes_da_pagina("/assets/x.js").empty());

  auto r = servir(tabela, "/configuracoes/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->corpo, arquivo_da_dist("configuracoes/index.html"));
  EXPECT_EQ(cabecalho(*r, "Content-Security-Policy"),
            politica_com_script_src("'self' 'wasm-unsafe-eval' blob: " + std::string(kHashDoXJs) + " " +
                                    std::string(kHashDoSwJs) + " " + std::string(kHashDaPaginaDeConfiguracoes)));
}

TEST(TabelaDeRecursos, TiposDeMidiaDosArquivosServidos) {
  const std::map<std::string_view, std::string_view> esperados = {
      {"/index.html", "text/html"},
      {"/sobre.html", "text/html"},
      {"/assets/x.js", "text/javascript"},
      {"/sw.js", "text/javascript"},
      {"/assets/estilo.css", "text/css"},
      {"/assets/modelo.wasm", "application/wasm"},
      {"/assets/imagem.png", "image/png"},
      {"/assets/som.wav", "audio/x-wav"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/_headers", "application/octet-stream"},
      {"/assets/vazio.txt", "application/octet-stream"},
  };
  for (const auto& [chave, tipo] : esperados) {
    auto r = servir(tabela_de_recursos(), chave);
    ASSERT_TRUE(r) << chave;
    EXPECT_EQ(r->tipo, tipo) << chave;
    EXPECT_EQ(cabecalho(*r, "Content-Security-Policy").has_value(), chave.ends_with(".html")) << chave;
  }
}

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(TipoDeMidia, ExtensaoPrimeiroParaPaginasScriptsEEstilosDepoisConteudo) {
  using namespace std::literals;
  constexpr std::string_view kWasm = "\0asm\1\0\0\0"sv;
  struct Caso {
    std::string_view chave, conteudo, tipo;
  };
  for (const Caso& c : {
           Caso{"/a.js", kWasm, "text/javascript"},  // the extension wins for scripts
           Caso{"/a.mjs", "x", "text/javascript"},
           Caso{"/A.CSS", "x", "text/css"},
           Caso{"/a.html", "\x89PNG\r\n\x1a\n", "text/html"},
           Caso{"/modelo", kWasm, "application/wasm"},  // no extension: the content
           Caso{"/a.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
           Caso{"/som", "RIFF\x10\0\0\0WAVEfmt "sv, "audio/x-wav"},
           Caso{"/i", "RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
           Caso{"/f.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
           Caso{"/g", "GIF89a", "image/gif"},
           Caso{"/RIFF", "RIFF", "application/octet-stream"},  // too short to tell
           Caso{"/dados.json", "{}", "application/json"},
           Caso{"/icone.svg", "<svg/>", "image/svg+xml"},
           Caso{"/favicon.ico", "\0\0\1\0"sv, "image/x-icon"},
           Caso{"/_headers", "/*", "application/octet-stream"},
           Caso{"/a.html/x", "", "application/octet-stream"},  // the extension is the last segment's
       }) {
    EXPECT_EQ(tipo_de_midia(c.chave, bytes(c.conteudo)), c.tipo) << c.chave;
  }
}

TEST(TabelaDeRecursos, SemIndexNemChaveNenhumArquivoResponde) {
  const ArquivoEmbutido arquivos[] = {{"/a.js", {}, 0}};
  ClientAssetTable tabela{arquivos, {}, {}, {}};
  EXPECT_EQ(tabela.resolver("/"), nullptr);
  EXPECT_EQ(tabela.resolver("/b.js"), nullptr);
  EXPECT_FALSE(servir(tabela, "/"));
  EXPECT_FALSE(servir(tabela, "/settings"));
}

TEST(TabelaDeRecursos, DadosQueNaoDescomprimemNoTamanhoGravadoNaoSaoServidos) {
  const ArquivoEmbutido& original = *tabela_de_recursos().buscar("/assets/x.js");
  const uint8_t lixo[] = {0xff, 0xff, 0xff, 0xff};
  const ArquivoEmbutido arquivos[] = {
      {"/curto.js", original.comprimido, original.tamanho - 1},  // the stream is longer than recorded
      {"/index.html", lixo, 10},                               // not Brotli
      {"/longo.js", original.comprimido, original.tamanho + 1},  // shorter than recorded
  };
  ClientAssetTable tabela{arquivos, {}, {}, {}};
  for (const auto& a : arquivos) EXPECT_FALSE(descomprimir(a)) << a.chave;
  EXPECT_FALSE(servir(tabela, "/curto.js"));
  EXPECT_FALSE(servir(tabela, "/"));
  EXPECT_FALSE(servir(tabela, "/longo.js"));
}

}  // namespace
}  // namespace vandrel::config
