/*
 * Turns global key presses into messages for the page: register parses and grabs accelerators for
 * one page channel, and each press or release the key service reports is sent as JSON to the
 * channel that registered it. Both commands and the event callback share one Estado, which owns
 * the key service and the map from accelerator to registration.
 */
#include "shell/modulos/modulos_atalhos.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace shell {

namespace {

constexpr const char* kModulo = "global-shortcut";

struct Registro {
  std::string texto;  // as the page wrote it
  std::shared_ptr<CanalDaPagina> canal;
};

struct Estado {
  std::shared_ptr<TeclasGlobais> teclas;
  // Keyed by the parsed accelerator, so "Ctrl+K" and "control+k" share one entry and one grab.
  std::map<Acelerador, Registro> registros;

  void ao_evento(const Acelerador& a, bool pressionada) {
    auto it = registros.find(a);
    // A release still queued after unregister_all finds nothing here and is dropped.
    if (it == registros.end()) return;
    const std::string texto = Json{{"shortcut", it->second.texto}, {"state", pressionada ? "Pressed" : "Released"}}
                                  .dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!it->second.canal->enviar(std::vector<uint8_t>(texto.begin(), texto.end()))) {
      // The page that registered it is gone: nobody hears this key any more.
      const Acelerador solto = it->first;
      registros.erase(it);
      teclas->liberar(solto);
    }
  }
};

void registrar(Chamada& c, Estado& e) {
  const std::string nome = "global-shortcut.register";
  auto atalhos = c.argumentos.find("shortcuts");
  const bool lista = atalhos != c.argumentos.end() && atalhos->is_array() &&
                     std::all_of(atalhos->begin(), atalhos->end(), [](const Json& v) { return v.is_string(); });
  if (!lista) {
    c.resposta.rejeitar("invalid args `shortcuts` for command " + nome + ": expected a list of accelerator texts");
    return;
  }
  auto handler = c.argumentos.find("handler");
  auto canal = handler != c.argumentos.end() && c.canal ? c.canal(*handler) : nullptr;
  if (!canal) {
    c.resposta.rejeitar("invalid args `handler` for command " + nome + ": expected a page channel");
    return;
  }
  if (auto d = e.teclas->disponivel(); !d) {
    c.resposta.rejeitar(d.erro());
    return;
  }
  // Every text is read before anything is grabbed.
  std::vector<std::pair<Acelerador, std::string>> pedidos;
  for (const auto& v : *atalhos) {
    auto a = ler_acelerador(v.get_ref<const std::string&>());
    if (!a) {
      c.resposta.rejeitar(a.erro());
      return;
    }
    pedidos.emplace_back(std::move(a).valor(), v.get<std::string>());
  }
  std::vector<Acelerador> novos;
  for (const auto& [a, texto] : pedidos) {
    // Accelerators already held or repeated in this call are skipped, so only grabs made by this
    // call are undone on failure and older registrations keep theirs.
    if (e.registros.count(a) != 0 || std::find(novos.begin(), novos.end(), a) != novos.end()) continue;
    if (auto r = e.teclas->capturar(a); !r) {
      for (const auto& n : novos) e.teclas->liberar(n);
      c.resposta.rejeitar("the shortcut \"" + texto + "\" cannot be registered: " + r.erro());
      return;
    }
    novos.push_back(a);
  }
  // Entries change only after every grab worked; each now points to this channel, and a repeated
  // accelerator keeps the last text in the list.
  for (auto& [a, texto] : pedidos) e.registros[a] = Registro{std::move(texto), canal};
  c.resposta.resolver(nullptr);
}

void liberar_todos(Chamada& c, Estado& e) {
  for (const auto& [a, _] : e.registros) e.teclas->liberar(a);
  e.registros.clear();
  c.resposta.resolver(nullptr);
}

}  // namespace

void registrar_modulo_de_atalhos(Ponte& ponte, std::shared_ptr<TeclasGlobais> teclas) {
  auto estado = std::make_shared<Estado>();
  estado->teclas = std::move(teclas);
  // Weak, because the service keeps this callback while Estado keeps the service; a strong capture
  // would keep both alive forever.
  estado->teclas->ao_evento([fraco = std::weak_ptr<Estado>(estado)](const Acelerador& a, bool pressionada) {
    if (auto e = fraco.lock()) e->ao_evento(a, pressionada);
  });
  ponte.registrar(kModulo, "register", [estado](Chamada& c) { registrar(c, *estado); });
  ponte.registrar(kModulo, "unregister_all", [estado](Chamada& c) { liberar_todos(c, *estado); });
}

}  // namespace shell
