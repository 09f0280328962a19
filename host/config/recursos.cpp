#include "config/recursos.h"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

namespace vandrel::config {
namespace {

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys hold the files' own names; a malformed escape stays as written.
std::string decodificar_percentual(std::string_view caminho) {
  std::string saida;
  saida.reserve(caminho.size());
  for (size_t i = 0; i < caminho.size(); ++i) {
    if (caminho[i] == '%' && i + 2 < caminho.size() && valor_hex(caminho[i + 1]) >= 0 &&
        valor_hex(caminho[i + 2]) >= 0) {
      saida += static_cast<char>(valor_hex(caminho[i + 1]) * 16 + valor_hex(caminho[i + 2]));
      i += 2;
    } else {
      saida += caminho[i];
    }
  }
  return saida;
}

std::string extensao(std::string_view chave) {
  size_t barra = chave.rfind('/');
  std::string_view nome = barra == std::string_view::npos ? chave : chave.substr(barra + 1);
  size_t ponto = nome.rfind('.');
  if (ponto == std::string_view::npos) return {};
  std::string ext(nome.substr(ponto + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

bool comeca_com(std::span<const uint8_t> conteudo, size_t pos, std::string_view assinatura) {
  if (conteudo.size() < pos + assinatura.size()) return false;
  return std::equal(assinatura.begin(), assinatura.end(), conteudo.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

const ArquivoEmbutido* ClientAssetTable::buscar(std::string_view chave) const {
  auto it = std::lower_bound(arquivos.begin(), arquivos.end(), chave,
                             [](const ArquivoEmbutido& a, std::string_view c) { return a.chave < c; });
  return it != arquivos.end() && it->chave == chave ? &*it : nullptr;
}

const ArquivoEmbutido* ClientAssetTable::resolver(std::string_view caminho) const {
  if (caminho.ends_with('/')) caminho.remove_suffix(1);
  std::string chave;
  if (caminho.empty()) {
    chave = "/index.html";
  } else if (caminho.starts_with('/')) {
    chave = caminho;
  } else {
    chave = "/" + std::string(caminho);
  }
  for (const std::string& candidata : {chave, chave + ".html", chave + "/index.html", std::string("/index.html")}) {
    if (const ArquivoEmbutido* arquivo = buscar(candidata)) return arquivo;
  }
  return nullptr;
}

std::span<const std::string_view> ClientAssetTable::hashes_da_pagina(std::string_view pagina) const {
  auto it = std::lower_bound(hashes_por_pagina.begin(), hashes_por_pagina.end(), pagina,
                             [](const HashesDaPagina& h, std::string_view p) { return h.pagina < p; });
  if (it != hashes_por_pagina.end() && it->pagina == pagina) return it->hashes;
  return {};
}

std::optional<std::vector<uint8_t>> descomprimir(const ArquivoEmbutido& arquivo) {
  // One spare byte: a stream longer than recorded cannot fit exactly.
  std::vector<uint8_t> corpo(arquivo.tamanho + 1);
  size_t tamanho = corpo.size();
  if (BrotliDecoderDecompress(arquivo.comprimido.size(), arquivo.comprimido.data(), &tamanho, corpo.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      tamanho != arquivo.tamanho) {
    return std::nullopt;
  }
  corpo.resize(tamanho);
  return corpo;
}

std::string_view tipo_de_midia(std::string_view chave, std::span<const uint8_t> conteudo) {
  const std::string ext = extensao(chave);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";

  if (comeca_com(conteudo, 0, std::string_view("\0asm", 4))) return "application/wasm";
  if (comeca_com(conteudo, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (comeca_com(conteudo, 0, "RIFF") && comeca_com(conteudo, 8, "WAVE")) return "audio/x-wav";
  if (comeca_com(conteudo, 0, "RIFF") && comeca_com(conteudo, 8, "WEBP")) return "image/webp";
  if (comeca_com(conteudo, 0, "\xff\xd8\xff")) return "image/jpeg";
  if (comeca_com(conteudo, 0, "GIF87a") || comeca_com(conteudo, 0, "GIF89a")) return "image/gif";

  if (ext == "json") return "application/json";
  if (ext == "webmanifest") return "application/manifest+json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

std::optional<shell::RespostaDeRecurso> servir(const ClientAssetTable& tabela, std::string_view caminho) {
  caminho = caminho.substr(0, caminho.find_first_of("?#"));
  const ArquivoEmbutido* arquivo = tabela.resolver(decodificar_percentual(caminho));
  if (!arquivo) return std::nullopt;
  auto corpo = descomprimir(*arquivo);
  if (!corpo) return std::nullopt;

  shell::RespostaDeRecurso resposta;
  resposta.tipo = std::string(tipo_de_midia(arquivo->chave, *corpo));
  if (arquivo->chave.ends_with(".html")) {
    resposta.cabecalhos.emplace_back(
        "Content-Security-Policy",
        politica_da_pagina(tabela.origens, tabela.hashes_globais, tabela.hashes_da_pagina(arquivo->chave)));
  }
  resposta.corpo = std::move(*corpo);
  return resposta;
}

}  // namespace vandrel::config
