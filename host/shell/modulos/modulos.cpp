/*
 * Registers the host's commands on the bridge under the modules window, event, app, opener and
 * process. Each handler reads its arguments from the call, checks their types, reaches the window
 * or the application the call carries, and turns the back end's result into JSON or an error text
 * that starts with the command's full name. Every handler except process.restart goes through
 * `registrar_comando`, which answers each call once, also when the handler throws a standard
 * exception. `registrar_modulos` is the only function outside the anonymous namespace and
 * registers all five groups in one go.
 */
#include "shell/modulos/modulos.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/aplicacao.h"
#include "shell/janela.h"

namespace shell {

namespace {

using Execucao = std::function<Resultado<Json>(Chamada&)>;

// "window" and "title" give "window.title", the prefix of every error text of that command.
std::string nome_completo(std::string_view modulo, std::string_view comando) {
  return std::string(modulo) + "." + std::string(comando);
}

// Every handler answers through here, so each call is answered exactly
// once, also when the handler throws.
void registrar_comando(Ponte& ponte, std::string_view modulo, std::string_view comando, Execucao f) {
  // The result is built either by the handler or by the catch block, so after the try exactly one
  // branch below answers the call: a value resolves it, an error rejects it with its text.
  ponte.registrar(std::string(modulo), std::string(comando),
                  [nome = nome_completo(modulo, comando), f = std::move(f)](Chamada& c) {
                    std::optional<Resultado<Json>> r;
                    try {
                      r.emplace(f(c));
                    } catch (const std::exception& e) {
                      r.emplace(falha(nome + " failed: " + e.what()));
                    }
                    if (r->ok()) {
                      c.resposta.resolver(std::move(*r).valor());
                    } else {
                      c.resposta.rejeitar(r->erro());
                    }
                  });
}

// Gives texts such as "invalid args `x` for command window.monitor_from_point: expected a number".
Erro argumento_invalido(const std::string& nome, std::string_view argumento, std::string_view esperado) {
  return falha("invalid args `" + std::string(argumento) + "` for command " + nome + ": expected " +
               std::string(esperado));
}

// A backend failure, named after the command that met it.
template <class T, class M>
Resultado<Json> mapear(const std::string& nome, const Resultado<T>& r, M m) {
  // `m` converts the back end's value into something Json can be built from; a failure keeps the
  // back end's text after the command name.
  if (!r) return falha(nome + ": " + r.erro());
  return Json(m(r.valor()));
}

Resultado<Json> vazio(const std::string& nome, const Resultado<void>& r) {
  if (!r) return falha(nome + ": " + r.erro());
  // A successful action answers null.
  return Json(nullptr);
}

Resultado<Aplicacao*> aplicacao(const Chamada& c, const std::string& nome) {
  // Fails for calls that carry no application, so handlers never dereference a null application.
  if (!c.app) return falha(nome + ": no application");
  return c.app;
}

// Optional text argument: nothing when absent or null.
Resultado<std::optional<std::string>> texto_opcional(const Chamada& c, const std::string& nome,
                                                     std::string_view argumento) {
  auto it = c.argumentos.find(argumento);
  // An argument of the wrong type is an error, not an absence: a label given as 5 is refused
  // rather than ignored.
  if (it == c.argumentos.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return argumento_invalido(nome, argumento, "a text");
  return std::optional<std::string>(it->get<std::string>());
}

Resultado<std::string> texto(const Chamada& c, const std::string& nome, std::string_view argumento) {
  auto r = texto_opcional(c, nome, argumento);
  if (!r) return Erro{r.erro()};
  // A required text: absent and null fail with the same message as a wrong type.
  if (!r.valor()) return argumento_invalido(nome, argumento, "a text");
  return *r.valor();
}

// --- window ---------------------------------------------------------------

Json json_de(const TamanhoFisico& t) { return {{"width", t.largura}, {"height", t.altura}}; }
Json json_de(const PosicaoFisica& p) { return {{"x", p.x}, {"y", p.y}}; }
// An area is nested as {"position": {...}, "size": {...}}, all in physical pixels.
Json json_de(const AreaFisica& a) {
  return {{"position", json_de(PosicaoFisica{a.x, a.y})}, {"size", json_de(TamanhoFisico{a.largura, a.altura})}};
}
Json json_de(const Monitor& m) {
  // A monitor's own area is flattened into top-level "position" and "size", while its work area
  // stays nested.
  Json area = json_de(m.area);
  return {{"name", m.nome},
          {"position", area["position"]},
          {"size", area["size"]},
          {"workArea", json_de(m.area_de_trabalho)},
          {"scaleFactor", m.escala}};
}
// A missing monitor answers null.
Json json_de(const std::optional<Monitor>& m) { return m ? json_de(*m) : Json(nullptr); }

// The calling window, or the one the page names by `label`.
Resultado<std::shared_ptr<Janela>> janela_alvo(const Chamada& c, const std::string& nome) {
  // A label names the target even when it is the caller's own; a null label counts as absent and
  // the calling window is used.
  auto rotulo = texto_opcional(c, nome, "label");
  if (!rotulo) return Erro{rotulo.erro()};
  if (rotulo.valor()) {
    auto app = aplicacao(c, nome);
    if (!app) return Erro{app.erro()};
    auto j = app.valor()->janela(*rotulo.valor());
    if (!j) return falha(nome + ": no window labelled " + *rotulo.valor());
    return j;
  }
  if (!c.janela) return falha(nome + ": no calling window");
  return c.janela;
}

using AcaoNaJanela = std::function<Resultado<Json>(Janela&, const std::string& nome)>;

void janela(Ponte& ponte, std::string_view comando, AcaoNaJanela f) {
  // The target is resolved before `f` runs, so a bad label or a missing window never reaches the
  // window action.
  registrar_comando(ponte, "window", comando, [nome = nome_completo("window", comando), f = std::move(f)](Chamada& c) {
    auto alvo = janela_alvo(c, nome);
    if (!alvo) return Resultado<Json>(Erro{alvo.erro()});
    return f(*alvo.valor(), nome);
  });
}

// A state this shell has no way to read: a clear refusal instead of a guess.
void nao_sabe(Ponte& ponte, std::string_view comando, std::string_view o_que) {
  // The refusal text is built once at registration, for instance "this shell cannot tell whether a
  // window is fullscreen (window.is_fullscreen)".
  registrar_comando(ponte, "window", comando,
                    [texto = "this shell cannot tell " + std::string(o_que) + " (" + nome_completo("window", comando) +
                             ")"](Chamada&) { return Resultado<Json>(falha(texto)); });
}

bool contem(const AreaFisica& a, double x, double y) {
  // Half-open on the right and bottom: with a monitor at x 0 and width 1920, x 1920 belongs to the
  // monitor to its right. Adding in double keeps the sum of a signed position and an unsigned size
  // from wrapping.
  return x >= a.x && y >= a.y && x < static_cast<double>(a.x) + a.largura && y < static_cast<double>(a.y) + a.altura;
}

Resultado<Json> alternar_maximizacao(Janela& j, const std::string& nome) {
  // The state is read first and the opposite action taken; a failed read is reported and nothing
  // is changed.
  auto m = j.maximizada();
  if (!m) return falha(nome + ": " + m.erro());
  return vazio(nome, m.valor() ? j.desmaximizar() : j.maximizar());
}

void registrar_janela(Ponte& ponte) {
  // The boolean and text getters pass the back end's value through unchanged.
  janela(ponte, "is_maximized",
         [](Janela& j, const std::string& n) { return mapear(n, j.maximizada(), [](bool v) { return v; }); });
  janela(ponte, "is_minimized",
         [](Janela& j, const std::string& n) { return mapear(n, j.minimizada(), [](bool v) { return v; }); });
  janela(ponte, "is_focused",
         [](Janela& j, const std::string& n) { return mapear(n, j.focada(), [](bool v) { return v; }); });
  janela(ponte, "is_visible",
         [](Janela& j, const std::string& n) { return mapear(n, j.visivel(), [](bool v) { return v; }); });
  janela(ponte, "is_decorated",
         [](Janela& j, const std::string& n) { return mapear(n, j.decorada(), [](bool v) { return v; }); });
  janela(ponte, "is_resizable",
         [](Janela& j, const std::string& n) { return mapear(n, j.redimensionavel(), [](bool v) { return v; }); });
  janela(ponte, "is_always_on_top",
         [](Janela& j, const std::string& n) { return mapear(n, j.sempre_no_topo(), [](bool v) { return v; }); });
  janela(ponte, "title",
         [](Janela& j, const std::string& n) { return mapear(n, j.titulo(), [](const std::string& v) { return v; }); });
  janela(ponte, "inner_size", [](Janela& j, const std::string& n) {
    return mapear(n, j.tamanho_interno(), [](const TamanhoFisico& t) { return json_de(t); });
  });
  janela(ponte, "outer_size", [](Janela& j, const std::string& n) {
    return mapear(n, j.tamanho_externo(), [](const TamanhoFisico& t) { return json_de(t); });
  });
  janela(ponte, "inner_position", [](Janela& j, const std::string& n) {
    return mapear(n, j.posicao_interna(), [](const PosicaoFisica& p) { return json_de(p); });
  });
  janela(ponte, "outer_position", [](Janela& j, const std::string& n) {
    return mapear(n, j.posicao_externa(), [](const PosicaoFisica& p) { return json_de(p); });
  });
  janela(ponte, "scale_factor",
         [](Janela& j, const std::string& n) { return mapear(n, j.fator_de_escala(), [](double v) { return v; }); });
  janela(ponte, "current_monitor", [](Janela& j, const std::string& n) {
    return mapear(n, j.monitor_atual(), [](const std::optional<Monitor>& m) { return json_de(m); });
  });
  janela(ponte, "primary_monitor", [](Janela& j, const std::string& n) {
    return mapear(n, j.monitor_primario(), [](const std::optional<Monitor>& m) { return json_de(m); });
  });
  janela(ponte, "available_monitors", [](Janela& j, const std::string& n) {
    return mapear(n, j.monitores(), [](const std::vector<Monitor>& ms) {
      Json lista = Json::array();
      for (const auto& m : ms) lista.push_back(json_de(m));
      return lista;
    });
  });
  // The point is in physical pixels of the desktop, as the monitors' areas.
  registrar_comando(ponte, "window", "monitor_from_point", [](Chamada& c) -> Resultado<Json> {
    const std::string nome = "window.monitor_from_point";
    const auto x = c.argumentos.find("x");
    const auto y = c.argumentos.find("y");
    if (x == c.argumentos.end() || !x->is_number()) return argumento_invalido(nome, "x", "a number");
    if (y == c.argumentos.end() || !y->is_number()) return argumento_invalido(nome, "y", "a number");
    auto alvo = janela_alvo(c, nome);
    if (!alvo) return Erro{alvo.erro()};
    const double px = x->get<double>();
    const double py = y->get<double>();
    // The first monitor whose area holds the point is answered; a point outside every monitor
    // answers null.
    return mapear(nome, alvo.valor()->monitores(), [&](const std::vector<Monitor>& ms) {
      for (const auto& m : ms) {
        if (contem(m.area, px, py)) return json_de(m);
      }
      return Json(nullptr);
    });
  });
  registrar_comando(ponte, "window", "get_all_windows", [](Chamada& c) -> Resultado<Json> {
    auto app = aplicacao(c, "window.get_all_windows");
    if (!app) return Erro{app.erro()};
    Json rotulos = Json::array();
    // Labels come in the order the application lists its windows; no label argument is read.
    for (const auto& j : app.valor()->janelas()) rotulos.push_back(j->rotulo());
    return rotulos;
  });

  // These states are refused on every call.
  nao_sabe(ponte, "is_maximizable", "whether a window can be maximized");
  nao_sabe(ponte, "is_minimizable", "whether a window can be minimized");
  nao_sabe(ponte, "is_closable", "whether a window can be closed");
  nao_sabe(ponte, "is_enabled", "whether a window is enabled");
  nao_sabe(ponte, "is_fullscreen", "whether a window is fullscreen");
  nao_sabe(ponte, "cursor_position", "the pointer's position");
  nao_sabe(ponte, "theme", "a window's theme");
  nao_sabe(ponte, "activity_name", "an activity name: desktop windows have none");
  nao_sabe(ponte, "scene_identifier", "a scene identifier: desktop windows have none");

  janela(ponte, "minimize", [](Janela& j, const std::string& n) { return vazio(n, j.minimizar()); });
  janela(ponte, "maximize", [](Janela& j, const std::string& n) { return vazio(n, j.maximizar()); });
  janela(ponte, "unmaximize", [](Janela& j, const std::string& n) { return vazio(n, j.desmaximizar()); });
  janela(ponte, "toggle_maximize", alternar_maximizacao);
  // The title bar's double click: a window that cannot be resized keeps its size.
  janela(ponte, "internal_toggle_maximize", [](Janela& j, const std::string& n) -> Resultado<Json> {
    auto r = j.redimensionavel();
    if (!r) return falha(n + ": " + r.erro());
    // A window that cannot be resized answers null without any change.
    if (!r.valor()) return Json(nullptr);
    return alternar_maximizacao(j, n);
  });
  janela(ponte, "start_dragging", [](Janela& j, const std::string& n) { return vazio(n, j.iniciar_arrasto()); });
  // The same path as the window manager's close button: the host's close
  // handling sees it and may keep the window.
  janela(ponte, "close", [](Janela& j, const std::string& n) { return vazio(n, j.pedir_fechamento()); });
}

// --- event ----------------------------------------------------------------

bool nome_de_evento_valido(std::string_view evento) {
  // An empty name fails; the check is by byte, so "app:ready" passes while a space or any
  // non-ASCII byte fails.
  if (evento.empty()) return false;
  for (unsigned char ch : evento) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '/' || ch == ':' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

Resultado<std::string> evento(const Chamada& c, const std::string& nome) {
  // The event name is required and must pass the character check before any handler uses it.
  auto e = texto(c, nome, "event");
  if (!e) return e;
  if (!nome_de_evento_valido(e.valor())) {
    return argumento_invalido(nome, "event", "an event name of letters, digits, '-', '/', ':' and '_'");
  }
  return e;
}

// The target of emit_to: a window label, {"label": ...}, or {"kind": "Any"}.
// Nothing: every page.
Resultado<std::optional<std::string>> alvo_do_evento(const Chamada& c, const std::string& nome) {
  // A target object with a string label takes that label and ignores "kind"; {"kind": "Any"}
  // counts only without a label key; an object with a non-string label, a missing target or any
  // other value is refused.
  auto it = c.argumentos.find("target");
  const char* esperado = "a window label, an object with a label, or {\"kind\": \"Any\"}";
  if (it == c.argumentos.end()) return argumento_invalido(nome, "target", esperado);
  if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
  if (it->is_object()) {
    auto rotulo = it->find("label");
    if (rotulo != it->end() && rotulo->is_string()) return std::optional<std::string>(rotulo->get<std::string>());
    auto tipo = it->find("kind");
    if (rotulo == it->end() && tipo != it->end() && *tipo == "Any") return std::optional<std::string>{};
  }
  return argumento_invalido(nome, "target", esperado);
}

// A missing payload and a null payload both send null.
Json carga(const Chamada& c) {
  auto it = c.argumentos.find("payload");
  return it == c.argumentos.end() ? Json(nullptr) : *it;
}

void registrar_eventos(Ponte& ponte) {
  // The page keeps its listeners itself; the host only hands out ids.
  auto proximo_id = std::make_shared<std::atomic<uint64_t>>(1);
  registrar_comando(ponte, "event", "listen", [proximo_id](Chamada& c) -> Resultado<Json> {
    auto e = evento(c, "event.listen");
    if (!e) return Erro{e.erro()};
    return Json(proximo_id->fetch_add(1));
  });
  registrar_comando(ponte, "event", "unlisten", [](Chamada& c) -> Resultado<Json> {
    const std::string nome = "event.unlisten";
    auto e = evento(c, nome);
    if (!e) return Erro{e.erro()};
    // The id is checked for type only; nothing is stored to remove.
    auto id = c.argumentos.find("eventId");
    if (id == c.argumentos.end() || !id->is_number_unsigned())
      return argumento_invalido(nome, "eventId", "a listener id");
    return Json(nullptr);
  });
  registrar_comando(ponte, "event", "emit", [](Chamada& c) -> Resultado<Json> {
    const std::string nome = "event.emit";
    auto e = evento(c, nome);
    if (!e) return Erro{e.erro()};
    auto app = aplicacao(c, nome);
    if (!app) return Erro{app.erro()};
    // Sent through the application with no target, so it reaches every page that listens.
    return vazio(nome, app.valor()->emitir(e.valor(), carga(c)));
  });
  // Events reach every page of the local content origin; a target that
  // shows no such page has no listener, so nothing is sent for it.
  registrar_comando(ponte, "event", "emit_to", [](Chamada& c) -> Resultado<Json> {
    const std::string nome = "event.emit_to";
    auto e = evento(c, nome);
    if (!e) return Erro{e.erro()};
    auto alvo = alvo_do_evento(c, nome);
    if (!alvo) return Erro{alvo.erro()};
    auto app = aplicacao(c, nome);
    if (!app) return Erro{app.erro()};
    // A label that names no window, or a window not showing the local content origin, answers null
    // without sending; otherwise the send is the same as in emit.
    if (alvo.valor()) {
      auto j = app.valor()->janela(*alvo.valor());
      if (!j) return Json(nullptr);
      auto endereco = j->endereco();
      if (!endereco) return falha(nome + ": " + endereco.erro());
      if (!eh_origem_local(endereco.valor())) return Json(nullptr);
    }
    return vazio(nome, app.valor()->emitir(e.valor(), carga(c)));
  });
}

// --- app ------------------------------------------------------------------

void registrar_app(Ponte& ponte) {
  // The pointer to member picks which string of the context the command answers; `ponte` is
  // captured by reference and used only while `registrar_app` runs.
  auto do_contexto = [&ponte](std::string_view comando, std::string ContextoDaAplicacao::*campo) {
    registrar_comando(ponte, "app", comando,
                      [nome = nome_completo("app", comando), campo](Chamada& c) -> Resultado<Json> {
                        auto app = aplicacao(c, nome);
                        if (!app) return Erro{app.erro()};
                        return Json(app.valor()->contexto().*campo);
                      });
  };
  do_contexto("name", &ContextoDaAplicacao::nome);
  do_contexto("version", &ContextoDaAplicacao::versao);
  do_contexto("identifier", &ContextoDaAplicacao::identificador);
  // Answers the shell's version constant, with no application needed.
  registrar_comando(ponte, "app", kComandoDaVersaoDoShell,
                    [](Chamada&) -> Resultado<Json> { return Json(std::string(kVersaoDoShell)); });
  // The running program cannot know which package format installed it.
  registrar_comando(ponte, "app", "bundle_type", [](Chamada&) -> Resultado<Json> { return Json(nullptr); });
  // Always true, without asking the application.
  registrar_comando(ponte, "app", "supports_multiple_windows", [](Chamada&) -> Resultado<Json> { return Json(true); });
  // The desktop has no application-level events to listen to.
  registrar_comando(ponte, "app", "register_listener", [](Chamada&) -> Resultado<Json> { return Json(nullptr); });
  registrar_comando(ponte, "app", "remove_listener", [](Chamada&) -> Resultado<Json> { return Json(nullptr); });
}

// --- opener and process -----------------------------------------------------

bool tem_caractere_de_controle(std::string_view url) {
  // Bytes below 0x20, such as tab or newline, and DEL count as control characters.
  for (unsigned char ch : url) {
    if (ch < 0x20 || ch == 0x7f) return true;
  }
  return false;
}

// The checks run in order: the URL text, any "with" program (refused), control characters, then
// the admission predicate; without a predicate every URL is refused, and the application is
// reached only once all of these pass.
void registrar_opener(Ponte& ponte, UrlAdmitida url_admitida) {
  registrar_comando(
      ponte, "opener", "open_url", [url_admitida = std::move(url_admitida)](Chamada& c) -> Resultado<Json> {
        const std::string nome = "opener.open_url";
        auto url = texto(c, nome, "url");
        if (!url) return Erro{url.erro()};
        auto com = c.argumentos.find("with");
        const bool com_programa = com != c.argumentos.end() && !com->is_null();
        if (com_programa) return falha(nome + ": not allowed to open a URL with a particular program");
        // A control character has no place in a URL handed to the desktop.
        if (tem_caractere_de_controle(url.valor()) || !url_admitida || !url_admitida(url.valor(), false)) {
          return falha(nome + ": not allowed to open " + url.valor());
        }
        auto app = aplicacao(c, nome);
        if (!app) return Erro{app.erro()};
        return vazio(nome, app.valor()->abrir_url(url.valor()));
      });
}

void registrar_processo(Ponte& ponte) {
  // Registered directly on the bridge, so this handler answers the call itself on both paths.
  ponte.registrar("process", "restart", [](Chamada& c) {
    if (!c.app) {
      c.resposta.rejeitar("process.restart: no application");
      return;
    }
    // Answered first: the process ends on the way.
    c.resposta.resolver(nullptr);
    c.app->reiniciar();
  });
}

}  // namespace

// The groups are registered in a fixed order: window, event, app, opener, then process.
void registrar_modulos(Ponte& ponte, UrlAdmitida url_admitida) {
  registrar_janela(ponte);
  registrar_eventos(ponte);
  registrar_app(ponte);
  registrar_opener(ponte, std::move(url_admitida));
  registrar_processo(ponte);
}

}  // namespace shell
