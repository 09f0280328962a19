/*
 * Validates origins, builds a page's content security policy from fixed directives plus script
 * hashes, computes and checks sha256 hash sources with GLib, and extracts inline script bodies
 * from HTML. origem_valida checks the scheme, an optional port and the host. origem_websocket maps
 * a valid origin to ws or wss for connect-src. politica_da_pagina joins the directives, appends
 * global and per-page hashes to script-src only, and drops empty sources. scripts_em_linha is a
 * small tokenizer that skips comments and scripts with src, so only inline bodies are returned.
 */
#include "config/politica.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace vandrel::config {
namespace {

bool eh_letra_ou_digito(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool eh_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool eh_espaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An ASCII case-insensitive prefix test, so prefixo must already be lowercase; the size test keeps
// reads in range as long as pos is at most texto.size().
bool comeca_sem_caixa(std::string_view texto, size_t pos, std::string_view prefixo) {
  if (texto.size() - pos < prefixo.size()) return false;
  for (size_t i = 0; i < prefixo.size(); ++i) {
    if (minuscula(texto[pos + i]) != prefixo[i]) return false;
  }
  return true;
}

// A host name of dot-separated labels, or a bracketed IPv6 literal.
bool host_valido(std::string_view host) {
  if (host.empty()) return false;
  // The bracketed form checks only the character set (hex digits, colons, dots) and a length of at
  // least 4, such as [::].
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return eh_hex(c) || c == ':' || c == '.'; });
  }
  size_t inicio = 0;
  while (true) {
    size_t fim = host.find('.', inicio);
    std::string_view rotulo = host.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    // Each label is 1 to 63 letters, digits or hyphens and may not start or end with a hyphen; a
    // trailing dot yields an empty label and fails.
    if (rotulo.empty() || rotulo.size() > 63) return false;
    if (rotulo.front() == '-' || rotulo.back() == '-') return false;
    if (!std::all_of(rotulo.begin(), rotulo.end(), [](char c) { return eh_letra_ou_digito(c) || c == '-'; })) {
      return false;
    }
    if (fim == std::string_view::npos) return true;
    inicio = fim + 1;
  }
}

bool base64_estrito(std::string_view texto) {
  // The length must be a multiple of four; up to two trailing '=' are skipped, and every other
  // character must be in the alphabet, so an '=' in the middle fails.
  if (texto.empty() || texto.size() % 4 != 0) return false;
  size_t preenchimento = 0;
  while (preenchimento < 2 && texto[texto.size() - 1 - preenchimento] == '=') ++preenchimento;
  return std::all_of(texto.begin(), texto.end() - static_cast<std::ptrdiff_t>(preenchimento),
                     [](char c) { return eh_letra_ou_digito(c) || c == '+' || c == '/'; });
}

std::optional<std::string> decodificar_base64(std::string_view texto) {
  if (!base64_estrito(texto)) return std::nullopt;
  // Copied to get a NUL-terminated string for g_base64_decode.
  std::string terminado(texto);
  gsize tamanho = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(terminado.c_str(), &tamanho), &g_free);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.get()), tamanho);
}

}  // namespace

bool origem_valida(std::string_view origem) {
  std::string_view resto;
  if (origem.starts_with("https://")) {
    resto = origem.substr(8);
  } else if (origem.starts_with("http://")) {
    resto = origem.substr(7);
  } else {
    return false;
  }
  std::string_view host = resto;
  size_t dois_pontos = resto.rfind(':');
  if (dois_pontos != std::string_view::npos && resto.find(']', dois_pontos) == std::string_view::npos) {
    host = resto.substr(0, dois_pontos);
    std::string_view porta = resto.substr(dois_pontos + 1);
    // At most five digits, so the parse cannot overflow; 99999 is parsed and then rejected by the
    // 1 to 65535 range check.
    if (porta.empty() || porta.size() > 5) return false;
    if (!std::all_of(porta.begin(), porta.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    unsigned valor = 0;
    std::from_chars(porta.data(), porta.data() + porta.size(), valor);
    if (valor == 0 || valor > 65535) return false;
  }
  return host_valido(host);
}

std::string origem_websocket(std::string_view origem) {
  if (!origem_valida(origem)) return {};
  if (origem.starts_with("https://")) return "wss://" + std::string(origem.substr(8));
  return "ws://" + std::string(origem.substr(7));
}

std::vector<Diretiva> diretivas_da_politica(const OrigensDaPolitica& o) {
  const std::string servico(o.servico);
  return {
      {"base-uri", {"'self'"}},
      {"connect-src",
       {"'self'", "ipc:", std::string(kOrigemDoIpc), servico, origem_websocket(o.servico), "blob:", "data:"}},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'", "data:", std::string(o.fonte_arquivos)}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "data:", "blob:", servico}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'", std::string(o.fonte_css)}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

std::string politica_da_pagina(const OrigensDaPolitica& origens, std::span<const std::string_view> hashes_globais,
                               std::span<const std::string_view> hashes_da_pagina) {
  std::string texto;
  // diretivas_da_politica builds a fresh vector on every call, so appending hashes here never
  // affects other pages.
  for (auto& diretiva : diretivas_da_politica(origens)) {
    if (diretiva.nome == "script-src") {
      diretiva.fontes.insert(diretiva.fontes.end(), hashes_globais.begin(), hashes_globais.end());
      diretiva.fontes.insert(diretiva.fontes.end(), hashes_da_pagina.begin(), hashes_da_pagina.end());
    }
    if (!texto.empty()) texto += "; ";
    texto += diretiva.nome;
    for (const auto& fonte : diretiva.fontes) {
      if (fonte.empty()) continue;  // an origin this build does not set
      texto += ' ';
      texto += fonte;
    }
  }
  return texto;
}

// Hashes the exact bytes and wraps the base64 digest as a policy source; 32 digest bytes give 44
// base64 characters, so the result is always 53 characters long.
std::string fonte_de_hash(std::span<const uint8_t> script) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> soma(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  g_checksum_update(soma.get(), script.data(), static_cast<gssize>(script.size()));
  guint8 resumo[32];
  gsize tamanho = sizeof resumo;
  g_checksum_get_digest(soma.get(), resumo, &tamanho);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(resumo, tamanho), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

std::string fonte_de_hash(std::string_view script) {
  return fonte_de_hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
}

bool fonte_de_hash_valida(std::string_view fonte) {
  // 53 is the 8-character prefix, 44 base64 characters and the closing quote; the decoded digest
  // must be 32 bytes.
  if (fonte.size() != 53 || !fonte.starts_with("'sha256-") || !fonte.ends_with("'")) return false;
  std::string_view base64 = fonte.substr(8, 44);
  auto bytes = decodificar_base64(base64);
  return bytes && bytes->size() == 32;
}

std::vector<std::string_view> scripts_em_linha(std::string_view html) {
  std::vector<std::string_view> scripts;
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    // A comment is skipped whole; an unclosed comment ends the scan.
    if (html.compare(i, 4, "<!--") == 0) {
      size_t fim = html.find("-->", i + 4);
      if (fim == std::string_view::npos) break;
      i = fim + 3;
      continue;
    }
    // <script matches only when followed by whitespace, '>', '/' or the end of input, so a tag
    // such as <scripts is skipped one character at a time.
    if (!comeca_sem_caixa(html, i, "<script") || (i + 7 < n && !eh_espaco(html[i + 7]) && html[i + 7] != '>' &&
                                                   html[i + 7] != '/')) {
      ++i;
      continue;
    }
    // The start tag's attributes, quoted values included.
    size_t j = i + 7;
    bool tem_src = false;
    while (j < n && html[j] != '>') {
      if (eh_espaco(html[j]) || html[j] == '/') {
        ++j;
        continue;
      }
      size_t inicio = j;
      while (j < n && !eh_espaco(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/') ++j;
      if (j == inicio) {
        ++j;
        continue;
      }
      // Only an attribute named exactly src, in any case, counts; srcset fails the length check.
      if (comeca_sem_caixa(html, inicio, "src") && j - inicio == 3) tem_src = true;
      while (j < n && eh_espaco(html[j])) ++j;
      if (j < n && html[j] == '=') {
        ++j;
        while (j < n && eh_espaco(html[j])) ++j;
        if (j < n && (html[j] == '"' || html[j] == '\'')) {
          // A quoted value runs to its matching quote, so a '>' inside quotes does not end the
          // tag; an unclosed quote consumes the rest of the input.
          size_t fecha = html.find(html[j], j + 1);
          j = fecha == std::string_view::npos ? n : fecha + 1;
        } else {
          while (j < n && !eh_espaco(html[j]) && html[j] != '>') ++j;
        }
      }
    }
    // A start tag with no closing '>' yields no body.
    if (j >= n) break;
    const size_t conteudo = j + 1;
    // The raw text ends at the first "</script" followed by a delimiter;
    // an unclosed element runs to the end, as a browser reads it.
    size_t fim = n;
    for (size_t k = conteudo; k + 8 <= n; ++k) {
      if (comeca_sem_caixa(html, k, "</script") &&
          (k + 8 == n || eh_espaco(html[k + 8]) || html[k + 8] == '>' || html[k + 8] == '/')) {
        fim = k;
        break;
      }
    }
    // Scripts with src are skipped; an inline script with an empty body still yields an empty
    // entry.
    if (!tem_src) scripts.push_back(html.substr(conteudo, fim - conteudo));
    // Resumes just after </script; any remaining characters of the end tag are then skipped by the
    // outer loop one at a time.
    i = fim == n ? n : fim + 8;
  }
  return scripts;
}

}  // namespace vandrel::config
