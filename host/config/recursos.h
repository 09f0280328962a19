// The client files compiled into the executable, how a request on the
// local content origin finds one, and the response served for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/politica.h"
#include "shell/aplicacao.h"

namespace vandrel::config {

struct ArquivoEmbutido {
  std::string_view chave;              // URL path, beginning with "/"
  std::span<const uint8_t> comprimido;  // Brotli
  std::size_t tamanho = 0;             // unpacked
};

struct HashesDaPagina {
  std::string_view pagina;
  std::span<const std::string_view> hashes;
};

struct ClientAssetTable {
  std::span<const ArquivoEmbutido> arquivos;          // sorted by key, bytewise
  std::span<const std::string_view> hashes_globais;   // scripts the host puts into every page
  std::span<const HashesDaPagina> hashes_por_pagina;  // inline scripts, sorted by page
  OrigensDaPolitica origens;

  // The entry of exactly this key, case included.
  const ArquivoEmbutido* buscar(std::string_view chave) const;
  // The entry that answers a request path, after the fallbacks: the path
  // less one trailing "/" (empty: "index.html"), then with ".html", then
  // with "/index.html", then "/index.html". Nothing when none exists.
  const ArquivoEmbutido* resolver(std::string_view caminho) const;
  std::span<const std::string_view> hashes_da_pagina(std::string_view pagina) const;
};

// The file's bytes; nothing when the stored data does not unpack to its
// recorded size.
std::optional<std::vector<uint8_t>> descomprimir(const ArquivoEmbutido& arquivo);

// HTML, scripts and style sheets by extension; the rest by content, then
// by extension; "application/octet-stream" when nothing fits.
std::string_view tipo_de_midia(std::string_view chave, std::span<const uint8_t> conteudo);

// The response for a request path as it stands in the URL (percent-encoded;
// a query or fragment is ignored): the unpacked file, its media type and,
// for a key ending in ".html", the Content-Security-Policy header. Nothing:
// no file answers.
std::optional<shell::RespostaDeRecurso> servir(const ClientAssetTable& tabela, std::string_view caminho);

// Defined by the source that vandrel_tabela_de_recursos() generates for each
// executable.
const ClientAssetTable& tabela_de_recursos();

}  // namespace vandrel::config
