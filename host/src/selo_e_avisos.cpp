#include "src/selo_e_avisos.h"

#include <utility>

#include "src/janela_principal.h"
#include "src/png.h"

namespace vandrel {

std::string dica_de_nao_lidas(uint32_t total) {
  if (total == 0) return "Vandrel";
  if (total == 1) return "Vandrel \u2014 1 mensagem n\u00e3o lida";
  return "Vandrel \u2014 " + std::to_string(total) + " mensagens n\u00e3o lidas";
}

void definir_selo(shell::Aplicacao& app, const std::optional<std::vector<uint8_t>>& png, uint32_t total) {
  if (auto janela = app.janela(kJanelaPrincipal)) {
    std::optional<shell::ImagemRgba> imagem;
    // Bytes that do not decode remove the overlay rather than keep a stale one.
    if (png) imagem = decodificar_png(png->data(), png->size());
    (void)janela->definir_sobreposicao(std::move(imagem));
  }
  if (auto bandeja = app.bandeja(kIdDaBandeja)) {
    (void)bandeja->definir_dica(dica_de_nao_lidas(total));
  }
  app.definir_contagem_de_nao_lidas(total);
}

void piscar_na_barra(shell::Aplicacao& app) {
  auto janela = app.janela(kJanelaPrincipal);
  if (!janela) return;
  auto focada = janela->focada();
  // A failed focus query counts as no focus: better one flash too many.
  if (focada.ok() && focada.valor()) return;
  (void)janela->pedir_atencao();
}

shell::Resultado<void> notificar(shell::Aplicacao& app, const std::string& titulo, const std::string& corpo,
                                 std::optional<std::string> canal) {
  shell::Aviso aviso;
  aviso.identidade = app.contexto().identificador;
  aviso.titulo = titulo;
  aviso.corpo = corpo;
  aviso.silencioso = true;
  // The click context: the application handle and the channel, nothing else.
  aviso.ao_clicar = [a = &app, c = std::move(canal)] { ao_clicar_no_aviso(*a, c); };
  return app.mostrar_aviso(std::move(aviso));
}

void ao_clicar_no_aviso(shell::Aplicacao& app, const std::optional<std::string>& canal) {
  if (!canal) {
    mostrar_janela_principal(app);
    return;
  }
  // The event follows the show on the window thread, so the page is told
  // only once its window is back; emitting itself is thread-safe.
  mostrar_janela_principal_e_depois(app, [a = &app, c = *canal] { (void)a->emitir(kEventoAvisoClicado, c); });
}

}  // namespace vandrel
