// Commands of the music window.
#include "music/musica.h"
#include "src/despacho.h"

namespace vandrel {

namespace {

// Replies with the open result itself, so a failure to open or navigate becomes the command's
// error and success answers null.
void tocar_musica(shell::Chamada& c, Argumentos& a) {
  c.resposta.responder(abrir_janela_de_musica(*c.app, a.obter<std::string>("videoId")));
}

void fechar_musica(shell::Chamada& c, Argumentos&) {
  fechar_janela_de_musica(*c.app);
  c.resposta.resolver(nullptr);
}

}  // namespace

// Dispatch checks that videoId is text before tocar_musica runs.
std::vector<ComandoDoHost> comandos_da_musica() {
  using T = TipoDeArgumento;
  return {
      {"tocar_musica", Execucao::Assincrona, {{"videoId", T::Texto}}, tocar_musica},
      {"fechar_musica", Execucao::Assincrona, {}, fechar_musica},
  };
}

}  // namespace vandrel
