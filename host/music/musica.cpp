/*
 * Opens, navigates and closes a second window on the embed page, handing each window step to the
 * window thread while the calling thread waits on a one-shot channel. abrir_janela_de_musica
 * builds the address with endereco_do_embed. It then has abrir_ou_navegar either create a window
 * from definicao_da_janela_de_musica or navigate the existing one, and only for a new window it
 * posts a check that the ad blocker is in place. Blocker failures go to standard error and never
 * fail the command.
 */
#include "music/musica.h"

#include <iostream>
#include <memory>
#include <utility>

#include "config/configuracao.h"
#include "shell/bloqueio.h"
#include "shell/tarefas.h"

namespace vandrel {

namespace {

void escrever_falha_do_bloqueio(const std::string& texto) { std::cerr << kFalhaDoBloqueio << texto << '\n'; }

// On the window thread. The new window, or nothing when an existing one was
// navigated and shown.
shell::Resultado<std::shared_ptr<shell::Janela>> abrir_ou_navegar(shell::Aplicacao& app, const std::string& endereco) {
  if (auto janela = app.janela(kRotuloDaJanelaDeMusica)) {
    // Its blocker is in place since it was created.
    if (auto r = janela->navegar(endereco); !r) return shell::falha(r.erro());
    (void)janela->mostrar();
    return std::shared_ptr<shell::Janela>();
  }
  return app.criar_janela(definicao_da_janela_de_musica(endereco));
}

}  // namespace

bool eh_host_de_anuncio(std::string_view texto) { return shell::contem_nome_bloqueado(texto, HOSTS_DE_ANUNCIO); }

std::optional<std::string> endereco_do_embed(std::string_view origem, std::string_view video_id) {
  // Only these two exact ids are refused; "..." and "../x" pass, the slash in the latter being
  // encoded so it stays one segment.
  if (video_id == "." || video_id == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string endereco(origem);
  endereco += "/embed/";
  for (char c : video_id) {
    const auto b = static_cast<unsigned char>(c);
    if (shell::eh_nao_reservado(b)) {
      endereco.push_back(c);
    } else {
      // Each byte that is not unreserved becomes % plus two upper-case hex digits: '/' (0x2F)
      // gives "%2F", and a two-byte UTF-8 letter gives two escapes.
      endereco += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  endereco += kConsultaDoEmbed;
  return endereco;
}

shell::DefinicaoDeJanela definicao_da_janela_de_musica(std::string endereco) {
  shell::DefinicaoDeJanela d;
  d.rotulo = std::string(kRotuloDaJanelaDeMusica);
  d.endereco = std::move(endereco);
  d.titulo = std::string(kTituloDaJanelaDeMusica);
  d.tamanho = {kLarguraDaJanelaDeMusica, kAlturaDaJanelaDeMusica};
  d.redimensionavel = true;
  d.visivel = true;
  // Autoplay without a gesture, as in the main window.
  d.argumentos_do_navegador = std::string(config::kArgumentosDoNavegador);
  d.bloqueio.assign(HOSTS_DE_ANUNCIO.begin(), HOSTS_DE_ANUNCIO.end());
  return d;
}

shell::Resultado<void> abrir_janela_de_musica(shell::Aplicacao& app, std::string_view video_id) {
  const auto* origem = app.estado().obter<OrigemDoEmbed>();
  if (origem == nullptr) return shell::falha("no embed origin was placed");
  auto endereco = endereco_do_embed(origem->origem, video_id);
  if (!endereco) return shell::falha("videoId \"" + std::string(video_id) + "\" is no path segment");

  auto [remetente, receptor] = shell::canal_unico<shell::Resultado<std::shared_ptr<shell::Janela>>>();
  auto* a = &app;
  // The closure needs the application only while this thread waits below in receber.
  auto entregue = app.na_thread_da_janela(
      [a, e = std::move(*endereco), r = std::move(remetente)]() mutable { r.enviar(abrir_ou_navegar(*a, e)); });
  // Three failures are told apart: the hand-over refused, the channel giving no value, and the
  // window thread's own create or navigate failing.
  if (!entregue) return shell::falha(entregue.erro());
  auto aberta = receptor.receber();
  if (!aberta) return shell::falha(aberta.erro());
  if (!aberta.valor()) return shell::falha(aberta.valor().erro());

  // An empty pointer means an existing window was navigated, whose blocker was installed when it
  // was created, so only a new window is checked; this hand-over is not awaited.
  if (auto nova = aberta.valor().valor()) {
    auto instalado = app.na_thread_da_janela([nova] { instalar_bloqueio_de_anuncios(*nova); });
    if (!instalado) escrever_falha_do_bloqueio(instalado.erro());
  }
  return {};
}

void instalar_bloqueio_de_anuncios(shell::Janela& janela) {
  if (auto r = janela.estado_do_bloqueio(); !r) escrever_falha_do_bloqueio(r.erro());
}

void fechar_janela_de_musica(shell::Aplicacao& app) {
  auto [remetente, receptor] = shell::canal_unico<bool>();
  auto* a = &app;
  auto entregue = app.na_thread_da_janela([a, r = std::move(remetente)]() mutable {
    // A missing window is no error; the sender still reports true, so the caller's wait ends.
    if (auto janela = a->janela(kRotuloDaJanelaDeMusica)) (void)janela->pedir_fechamento();
    r.enviar(true);
  });
  // A refused closure has dropped its sender: the wait ends at once.
  if (entregue) (void)receptor.receber();
}

}  // namespace vandrel
