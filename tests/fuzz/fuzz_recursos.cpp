// Forged request paths of the local scheme reach the asset lookup
// (percent-decoding, the fallbacks) through the context the shell serves
// from, on the tests' small embedded table: nothing may crash, and every
// answer is one embedded file, whole, with its type and, for pages only,
// the policy header.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuracao.h"
#include "config/recursos.h"

using namespace vandrel;

namespace {

struct Arquivo {
  std::string_view chave;
  std::vector<uint8_t> conteudo;
};

const std::vector<Arquivo>& arquivos() {
  static const std::vector<Arquivo> todos = [] {
    std::vector<Arquivo> v;
    for (const auto& a : config::tabela_de_recursos().arquivos) {
      auto conteudo = config::descomprimir(a);
      if (!conteudo) std::abort();
      v.push_back({a.chave, std::move(*conteudo)});
    }
    return v;
  }();
  return todos;
}

bool tem_politica(const shell::RespostaDeRecurso& r) {
  for (const auto& [nome, valor] : r.cabecalhos) {
    if (nome == "Content-Security-Policy" && !valor.empty()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  static const shell::ContextoDaAplicacao contexto =
      config::contexto_da_aplicacao(config::tabela_de_recursos(), config::definicoes_de_build());
  // The back end hands over the URI's path as a C string.
  std::string_view caminho(reinterpret_cast<const char*>(dados), tamanho);
  caminho = caminho.substr(0, caminho.find('\0'));

  const auto resposta = contexto.recursos(caminho);
  // "/index.html" is the last fallback and exists here: every path is answered.
  if (!resposta) std::abort();
  bool achado = false;
  for (const Arquivo& a : arquivos()) {
    if (a.conteudo == resposta->corpo && config::tipo_de_midia(a.chave, a.conteudo) == resposta->tipo &&
        a.chave.ends_with(".html") == tem_politica(*resposta)) {
      achado = true;
      break;
    }
  }
  if (!achado) std::abort();

  // A path that names a key exactly is that key, before any fallback.
  const config::ClientAssetTable& tabela = config::tabela_de_recursos();
  if (const auto* exato = tabela.buscar(caminho); exato && !caminho.ends_with('/')) {
    if (tabela.resolver(caminho) != exato) std::abort();
  }
  return 0;
}
