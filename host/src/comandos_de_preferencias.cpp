// Commands that touch only the preferences, the markers, the previous-session
// flag and the client log.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "src/arquivos.h"
#include "src/despacho.h"
#include "src/estado_do_host.h"

namespace vandrel {

namespace {

using shell::Chamada;
using shell::Json;

// The file marker is inverted: sair-ao-fechar exists when closing to the tray is off. The
// in-memory flag changes only when a Preferencias state is registered.
void definir_fechar_pra_bandeja(Chamada& c, Argumentos& a) {
  const bool ativo = a.obter<bool>("ativo");
  if (auto* p = c.app->estado().obter<Preferencias>()) p->fechar_na_bandeja = ativo;
  definir_marcador(kSairAoFechar, !ativo);
  c.resposta.resolver(nullptr);
}

void definir_iniciar_minimizado(Chamada& c, Argumentos& a) {
  definir_marcador(kIniciarMinimizado, a.obter<bool>("ativo"));
  c.resposta.resolver(nullptr);
}

void preferencias_nativas(Chamada& c, Argumentos&) {
  // Answers [closes to tray, starts minimized]. With no app folder, both markers read absent, so
  // the answer is [true, false].
  c.resposta.resolver(Json::array({!marcador_existe(kSairAoFechar), marcador_existe(kIniciarMinimizado)}));
}

void marcar_atualizacao(Chamada& c, Argumentos& a) {
  const bool ativo = a.obter<bool>("ativo");
  definir_marcador(kAcabouDeAtualizar, ativo);
  // Only setting the update flag removes the sessao-aberta file; clearing the flag leaves it in
  // place.
  if (ativo) {
    if (auto sessao = caminho_no_app(kSessaoAberta)) {
      std::error_code ignorado;
      std::filesystem::remove(*sessao, ignorado);
    }
  }
  c.resposta.resolver(nullptr);
}

void sessao_encerrou_mal(Chamada& c, Argumentos&) {
  auto* s = c.app->estado().obter<SessaoAnterior>();
  // exchange(false) makes the answer true at most once. Every later call, and any call with no
  // SessaoAnterior state, answers false.
  c.resposta.resolver(s != nullptr && s->encerrou_mal.exchange(false));
}

// Loops over partial writes. It stops silently on an error or a zero-byte write, leaving the rest
// of the buffer unwritten.
void escrever(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void registrar_no_arquivo(Chamada& c, Argumentos& a) {
  const std::string& linha = a.obter<std::string>("linha");
  if (auto pasta = pasta_do_app()) {
    std::error_code ignorado;
    std::filesystem::create_directories(*pasta, ignorado);
    const auto caminho = (*pasta / kLogDoCliente).string();
    // O_APPEND: every write lands at the end, also with other writers.
    int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      escrever(fd, linha.data(), linha.size());
      // The newline is written separately, so newlines inside linha are kept as they are and each
      // call ends with exactly one "\n".
      escrever(fd, "\n", 1);
      ::close(fd);
    }
  }
  // Always resolves with null, even when the folder or the file could not be used.
  c.resposta.resolver(nullptr);
}

}  // namespace

std::vector<ComandoDoHost> comandos_de_preferencias() {
  using T = TipoDeArgumento;
  return {
      {"definir_fechar_pra_bandeja", Execucao::Sincrona, {{"ativo", T::Booleano}}, definir_fechar_pra_bandeja},
      {"definir_iniciar_minimizado", Execucao::Sincrona, {{"ativo", T::Booleano}}, definir_iniciar_minimizado},
      {"preferencias_nativas", Execucao::Sincrona, {}, preferencias_nativas},
      {"marcar_atualizacao", Execucao::Sincrona, {{"ativo", T::Booleano}}, marcar_atualizacao},
      {"sessao_encerrou_mal", Execucao::Sincrona, {}, sessao_encerrou_mal},
      {"registrar_no_arquivo", Execucao::Sincrona, {{"linha", T::Texto}}, registrar_no_arquivo},
  };
}

}  // namespace vandrel
