/*
 * Decides a page's media request from the per-origin store, builds the prompt text, and records
 * the user's choice. The host's flow is: call decidir_pedido_de_midia; on Perguntar, show
 * texto_da_pergunta for a_perguntar; then pass the answer to registrar_escolha with those same
 * kinds.
 */
#include "shell/permissoes.h"

namespace shell {

VereditoDeMidia decidir_pedido_de_midia(bool pagina_local, const std::string& origem, const PedidoDeMidia& pedido,
                                        DecisoesDeMidia* decisoes) {
  using T = VereditoDeMidia::Tipo;
  // Pages outside the local origin are refused before anything else, screen capture included.
  if (!pagina_local) return {T::Negar, {}};
  // A display request may also name audio or video: it is the screen's.
  if (pedido.tela) return {T::Permitir, {}};

  std::vector<TipoDeMidia> pedidos;
  if (pedido.microfone) pedidos.push_back(TipoDeMidia::Microfone);
  if (pedido.camera) pedidos.push_back(TipoDeMidia::Camera);
  // A request naming neither microphone nor camera, nor the screen, is denied.
  if (pedidos.empty()) return {T::Negar, {}};

  std::vector<TipoDeMidia> a_perguntar;
  for (auto tipo : pedidos) {
    // Without a store, every kind reads as undecided, so the user is asked.
    const auto d = decisoes ? decisoes->decisao(origem, tipo) : DecisaoDeMidia::Perguntar;
    // One blocked kind refuses the whole request, as the engine cannot grant half.
    if (d == DecisaoDeMidia::Bloqueada) return {T::Negar, {}};
    if (d == DecisaoDeMidia::Perguntar) a_perguntar.push_back(tipo);
  }
  // For example, microphone Permitida with camera Perguntar asks about the camera only; both
  // Permitida allows without a prompt.
  if (a_perguntar.empty()) return {T::Permitir, {}};
  return {T::Perguntar, std::move(a_perguntar)};
}

std::string texto_da_pergunta(std::string_view origem, const std::vector<TipoDeMidia>& tipos) {
  bool microfone = false, camera = false;
  // Every kind that is not Microfone marks the camera.
  for (auto t : tipos) (t == TipoDeMidia::Microfone ? microfone : camera) = true;
  std::string o_que = microfone && camera ? "microfone e câmera" : microfone ? "microfone" : "câmera";
  return std::string(origem) + " quer usar " + o_que;
}

bool registrar_escolha(EscolhaDoUsuario escolha, const std::string& origem, const std::vector<TipoDeMidia>& tipos,
                       DecisoesDeMidia* decisoes) {
  // A closed prompt writes nothing to the store and denies this request.
  if (escolha == EscolhaDoUsuario::Fechou) return false;
  const auto d = escolha == EscolhaDoUsuario::Permitir ? DecisaoDeMidia::Permitida : DecisaoDeMidia::Bloqueada;
  // The store's result on saving is ignored; the answer follows the choice either way.
  if (decisoes) (void)decisoes->definir(origem, tipos, d);
  return escolha == EscolhaDoUsuario::Permitir;
}

}  // namespace shell
