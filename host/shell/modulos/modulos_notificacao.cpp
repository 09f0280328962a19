/*
 * Serves the page's notification commands by showing desktop toasts through the application at
 * once, without schedules, actions or listeners. One Estado, shared by every handler and guarded
 * by its mutex, counts ids, keeps the toasts not yet closed or clicked and keeps the channel
 * definitions the page created. A toast is listed before it is shown; its click or close callback,
 * which may run on another thread, later removes it by its show order. Permission commands always
 * answer granted, and the unsupported ones refuse with a reason.
 */
#include "shell/modulos/modulos_notificacao.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/janela.h"

namespace shell {

namespace {

constexpr const char* kModulo = "notification";
// Toasts whose close is never reported must not pile up.
constexpr size_t kMaximoDeAtivos = 128;
// Channel definitions are only stored and listed; this bound caps the number of distinct ids.
constexpr size_t kMaximoDeCanais = 256;

struct Estado {
  std::mutex mutex;
  // Ids handed to toasts whose options name none, starting at 1.
  int64_t proximo_id = 1;
  uint64_t proxima_ordem = 1;
  struct Ativo {
    uint64_t ordem;  // tells toasts apart when the page reuses an id
    Json dados;
  };
  std::deque<Ativo> ativos;  // in show order
  std::vector<Json> canais;  // in creation order

  // Removes the first toast with this order; a toast already dropped by the bound or removed by an
  // earlier click or close is simply not found.
  void esquecer(uint64_t ordem) {
    std::lock_guard<std::mutex> trava(mutex);
    for (auto it = ativos.begin(); it != ativos.end(); ++it) {
      if (it->ordem == ordem) {
        ativos.erase(it);
        return;
      }
    }
  }
};

struct Opcoes {
  std::string titulo;
  std::string corpo;
  std::optional<int32_t> id;
  std::optional<std::string> canal;
};

// A key holding JSON null counts as missing, so {"body": null} is the same as no body.
bool ausente(const Json& o, const char* chave) {
  auto it = o.find(chave);
  return it == o.end() || it->is_null();
}

std::optional<int32_t> como_id(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(v.get<uint64_t>());
  }
  const auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(n);
}

Resultado<Opcoes> ler_opcoes(const Json& o) {
  const std::string prefixo = "invalid notification options: ";
  if (!o.is_object()) return falha(prefixo + "expected an object");
  // Checked first, so options with a schedule are refused for that reason even when other fields
  // are also wrong; this text has no prefix.
  if (!ausente(o, "schedule")) return falha("scheduled notifications are not supported by this shell");
  Opcoes op;
  auto titulo = o.find("title");
  if (titulo == o.end() || !titulo->is_string()) return falha(prefixo + "`title` must be a string");
  op.titulo = titulo->get<std::string>();
  if (!ausente(o, "body")) {
    if (!o.at("body").is_string()) return falha(prefixo + "`body` must be a string");
    op.corpo = o.at("body").get<std::string>();
  }
  if (!ausente(o, "id")) {
    op.id = como_id(o.at("id"));
    if (!op.id) return falha(prefixo + "`id` must be a 32-bit integer");
  }
  if (!ausente(o, "channelId")) {
    if (!o.at("channelId").is_string()) return falha(prefixo + "`channelId` must be a string");
    op.canal = o.at("channelId").get<std::string>();
  }
  return op;
}

// Brings the window that showed the toast back, on the window thread.
void trazer_janela(Aplicacao* app, std::weak_ptr<Janela> janela) {
  (void)app->na_thread_da_janela([janela = std::move(janela)] {
    // The window may have closed before the task runs; then nothing happens.
    auto j = janela.lock();
    if (!j) return;
    (void)j->mostrar();
    (void)j->desminimizar();
    (void)j->focar();
  });
}

Resultado<void> mostrar(Chamada& c, const Opcoes& op, const std::shared_ptr<Estado>& estado) {
  uint64_t ordem = 0;
  {
    std::lock_guard<std::mutex> trava(estado->mutex);
    // Only toasts without an id advance the counter, so a page id can equal a generated one;
    // `ordem` still tells them apart.
    const int64_t id = op.id ? *op.id : estado->proximo_id++;
    Json dados = {{"id", id}, {"title", op.titulo}, {"body", op.corpo}};
    if (op.canal) dados["channelId"] = *op.canal;
    ordem = estado->proxima_ordem++;
    // Listed before it is shown: its close may be reported at once.
    estado->ativos.push_back({ordem, std::move(dados)});
    while (estado->ativos.size() > kMaximoDeAtivos) estado->ativos.pop_front();
  }
  // The mutex is released before showing, since a close reported at once calls esquecer, which
  // locks it again.
  Aviso aviso;
  aviso.identidade = c.app->contexto().identificador;
  aviso.titulo = op.titulo;
  aviso.corpo = op.corpo;
  aviso.silencioso = true;
  std::weak_ptr<Estado> fraco = estado;
  // The callbacks hold Estado weakly, so a toast outliving the module removes nothing, and hold
  // the window weakly, so a click after it is gone brings nothing back.
  aviso.ao_clicar = [app = c.app, janela = std::weak_ptr<Janela>(c.janela), fraco, ordem] {
    if (auto e = fraco.lock()) e->esquecer(ordem);
    trazer_janela(app, janela);
  };
  aviso.ao_fechar = [fraco, ordem] {
    if (auto e = fraco.lock()) e->esquecer(ordem);
  };
  auto r = c.app->mostrar_aviso(std::move(aviso));
  // A failed show leaves no entry; its error text becomes the call's refusal.
  if (!r) estado->esquecer(ordem);
  return r;
}

using Tratador = void (*)(Chamada&, const std::shared_ptr<Estado>&);

void notify(Chamada& c, const std::shared_ptr<Estado>& estado) {
  if (ausente(c.argumentos, "options")) {
    c.resposta.rejeitar("invalid notification options: missing `options`");
    return;
  }
  auto op = ler_opcoes(c.argumentos["options"]);
  if (!op) {
    c.resposta.rejeitar(op.erro());
    return;
  }
  c.resposta.responder(mostrar(c, op.valor(), estado));
}

void batch(Chamada& c, const std::shared_ptr<Estado>& estado) {
  auto it = c.argumentos.find("notifications");
  if (it == c.argumentos.end() || !it->is_array()) {
    c.resposta.rejeitar("invalid arguments: `notifications` must be an array of notification options");
    return;
  }
  // All checked before any is shown, so a bad entry shows nothing.
  std::vector<Opcoes> todas;
  for (const auto& o : *it) {
    auto op = ler_opcoes(o);
    if (!op) {
      c.resposta.rejeitar(op.erro());
      return;
    }
    todas.push_back(std::move(op).valor());
  }
  // If a show fails partway, the toasts shown before it stay on screen and listed, and the call is
  // refused.
  for (const auto& op : todas) {
    if (auto r = mostrar(c, op, estado); !r) {
      c.resposta.rejeitar(r.erro());
      return;
    }
  }
  c.resposta.resolver(nullptr);
}

void cancel(Chamada& c, const std::shared_ptr<Estado>&) {
  auto it = c.argumentos.find("notifications");
  if (it == c.argumentos.end() || !it->is_array()) {
    c.resposta.rejeitar("invalid arguments: `notifications` must be an array of notification ids");
    return;
  }
  // Ids are only checked for range; a valid list changes nothing.
  for (const auto& id : *it) {
    if (!como_id(id)) {
      c.resposta.rejeitar("invalid arguments: `notifications` must be an array of notification ids");
      return;
    }
  }
  // Nothing is ever pending here (no schedules), so nothing is cancelled.
  c.resposta.resolver(nullptr);
}

void get_pending(Chamada& c, const std::shared_ptr<Estado>&) { c.resposta.resolver(Json::array()); }

void get_active(Chamada& c, const std::shared_ptr<Estado>& estado) {
  Json lista = Json::array();
  {
    std::lock_guard<std::mutex> trava(estado->mutex);
    for (const auto& a : estado->ativos) lista.push_back(a.dados);
  }
  c.resposta.resolver(std::move(lista));
}

void remove_active(Chamada& c, const std::shared_ptr<Estado>&) {
  c.resposta.rejeitar("notification.remove_active is not supported by this shell: a shown notification stays until "
                      "the user or the desktop closes it");
}

void register_action_types(Chamada& c, const std::shared_ptr<Estado>&) {
  c.resposta.rejeitar("notification.register_action_types is not supported by this shell: its notifications have "
                      "no action buttons");
}

void register_listener(Chamada& c, const std::shared_ptr<Estado>&) {
  c.resposta.rejeitar("notification.register_listener is not supported by this shell: a click on a notification "
                      "brings its window back and sends no event");
}

void create_channel(Chamada& c, const std::shared_ptr<Estado>& estado) {
  auto it = c.argumentos.find("channel");
  if (it == c.argumentos.end() || !it->is_object() || !it->contains("id") || !(*it)["id"].is_string() ||
      (*it)["id"].get<std::string>().empty()) {
    c.resposta.rejeitar("invalid arguments: `channel` must be an object with a non-empty string `id`");
    return;
  }
  const std::string id = (*it)["id"].get<std::string>();
  std::lock_guard<std::mutex> trava(estado->mutex);
  // A known id is replaced in place, keeping its position in the list; only a new id counts
  // against kMaximoDeCanais.
  for (auto& canal : estado->canais) {
    if (canal.value("id", std::string()) == id) {
      canal = *it;  // same id: the new definition replaces the old
      c.resposta.resolver(nullptr);
      return;
    }
  }
  if (estado->canais.size() >= kMaximoDeCanais) {
    c.resposta.rejeitar("too many notification channels (at most " + std::to_string(kMaximoDeCanais) + ")");
    return;
  }
  estado->canais.push_back(*it);
  c.resposta.resolver(nullptr);
}

void delete_channel(Chamada& c, const std::shared_ptr<Estado>& estado) {
  auto it = c.argumentos.find("id");
  if (it == c.argumentos.end() || !it->is_string()) {
    c.resposta.rejeitar("invalid arguments: `id` must be a string");
    return;
  }
  std::lock_guard<std::mutex> trava(estado->mutex);
  // Removes every definition with this id; an unknown id still succeeds.
  std::erase_if(estado->canais, [&](const Json& canal) { return canal.value("id", std::string()) == it->get<std::string>(); });
  c.resposta.resolver(nullptr);
}

void list_channels(Chamada& c, const std::shared_ptr<Estado>& estado) {
  std::lock_guard<std::mutex> trava(estado->mutex);
  // Built while the lock is held, so a concurrent create or delete cannot change it midway.
  c.resposta.resolver(Json(estado->canais));
}

// Inside the host the page may always show notifications.
void is_permission_granted(Chamada& c, const std::shared_ptr<Estado>&) { c.resposta.resolver(true); }
void concedida(Chamada& c, const std::shared_ptr<Estado>&) { c.resposta.resolver("granted"); }

}  // namespace

void registrar_modulo_de_notificacao(Ponte& ponte) {
  auto estado = std::make_shared<Estado>();
  // Sixteen command names on thirteen functions: show is notify, and three permission queries
  // share the "granted" answer. Every lambda holds the same Estado.
  const std::pair<const char*, Tratador> comandos[] = {
      {"is_permission_granted", is_permission_granted},
      {"request_permission", concedida},
      {"permission_state", concedida},
      {"check_permissions", concedida},
      {"notify", notify},
      {"show", notify},
      {"batch", batch},
      {"cancel", cancel},
      {"get_pending", get_pending},
      {"get_active", get_active},
      {"remove_active", remove_active},
      {"register_action_types", register_action_types},
      {"register_listener", register_listener},
      {"create_channel", create_channel},
      {"delete_channel", delete_channel},
      {"list_channels", list_channels},
  };
  for (const auto& [nome, tratador] : comandos) {
    ponte.registrar(kModulo, nome, [estado, t = tratador](Chamada& c) { t(c, estado); });
  }
}

}  // namespace shell
