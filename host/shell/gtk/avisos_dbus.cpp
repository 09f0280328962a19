/*
 * Shows desktop notifications over D-Bus and routes the server's click and close signals back to
 * per-toast callbacks. AvisosDbus owns a shared Estado holding the connection, the signal
 * subscriptions and a deque of open toasts. Each subscription holds only a weak_ptr to that state,
 * so a signal that arrives after destruction finds nothing and returns. mostrar connects lazily,
 * reconnecting if the connection closed, asks the server whether the body may be markup, sends
 * Notify and records the returned id with the unique bus name that answered. Click and close
 * signals act only when both sender and id match a recorded toast, and every access to the deque
 * goes through the mutex while callbacks run after it is released.
 */
#include "shell/gtk/avisos_dbus.h"

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/gtk/gobjeto.h"

namespace shell::gtk {

namespace {

// Signal subscriptions and the NameOwnerChanged filter use this well-known name. Each toast
// records instead the unique name that answered its Notify.
constexpr char kServico[] = "org.freedesktop.Notifications";
constexpr char kCaminho[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// Notify blocks the window thread; a hung server must not freeze it long.
constexpr int kEsperaMs = 5000;
// Toasts whose close never comes (a lost signal, a buggy server) are
// forgotten oldest first beyond this.
constexpr size_t kMaximoAbertos = 256;

// Frees the error, so the caller must not touch `erro` afterwards. The remote-error prefix GDBus
// adds is stripped, leaving only the server's own message, and a null error gives 'unknown error'.
std::string texto_do_erro(GError* erro) {
  if (erro == nullptr) return "unknown error";
  g_dbus_error_strip_remote_error(erro);
  std::string t = erro->message ? erro->message : "unknown error";
  g_error_free(erro);
  return t;
}

// GVariant strings must be UTF-8; anything else would abort the call.
std::string utf8(const std::string& s) { return texto_livre(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()))); }

// Owns one reference to a GVariant and drops it at scope end. Copying is deleted so the reference
// is released exactly once.
struct Variante {
  GVariant* v = nullptr;
  explicit Variante(GVariant* p) : v(p) {}
  ~Variante() {
    if (v) g_variant_unref(v);
  }
  Variante(const Variante&) = delete;
  Variante& operator=(const Variante&) = delete;
};

}  // namespace

// Works byte by byte: only &, < and > are replaced, while quotes and UTF-8 multibyte sequences
// pass unchanged. For example, 'a<b>&c' becomes 'a&lt;b&gt;&amp;c', and an already escaped '&amp;'
// is escaped again to '&amp;amp;'.
std::string escapar_markup(const std::string& texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (char c : texto) {
    switch (c) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      default: saida += c;
    }
  }
  return saida;
}

// Shared between AvisosDbus and the signal handlers; `mutex` guards `conexao`, `inscricoes` and
// `abertos`.
struct AvisosDbus::Estado {
  std::string nome_do_app;
  std::string endereco;

  mutable std::mutex mutex;
  Ref<GDBusConnection> conexao;
  std::vector<guint> inscricoes;
  // One shown toast. Its id is only matched together with `dono`, so equal ids from different
  // servers stay apart.
  struct Aberto {
    uint32_t id = 0;
    std::string dono;  // unique bus name of the server that showed it
    std::function<void()> ao_clicar;
    std::function<void()> ao_fechar;
  };
  std::deque<Aberto> abertos;

  // Must run with the mutex held and `conexao` set. Each unsubscribe makes GDBus release that
  // subscription's weak_ptr through liberar_dado.
  void cancelar_inscricoes() {
    for (guint i : inscricoes) g_dbus_connection_signal_unsubscribe(conexao.get(), i);
    inscricoes.clear();
  }

  // Takes the toasts that match, out of the lock's reach.
  std::vector<Aberto> retirar(const std::function<bool(const Aberto&)>& criterio) {
    // Matches are moved out under the lock so callers run their callbacks after it is released. A
    // callback that re-enters AvisosDbus would otherwise deadlock on this non-recursive mutex, and
    // for the same reason the predicate must not lock it.
    std::vector<Aberto> fora;
    std::lock_guard<std::mutex> trava(mutex);
    for (auto it = abertos.begin(); it != abertos.end();) {
      if (criterio(*it)) {
        fora.push_back(std::move(*it));
        it = abertos.erase(it);
      } else {
        ++it;
      }
    }
    return fora;
  }
};

namespace {

using Estado = AvisosDbus::Estado;

// Each subscription's user data is a heap weak_ptr. lock() yields null once the owning AvisosDbus
// is gone, and the shared_ptr it returns keeps the state alive while a handler runs.
std::shared_ptr<Estado> do_dado(gpointer dado) { return static_cast<std::weak_ptr<Estado>*>(dado)->lock(); }

// Destroy-notify for a subscription, called by GDBus when it is unsubscribed.
void liberar_dado(gpointer dado) { delete static_cast<std::weak_ptr<Estado>*>(dado); }

// Only the server that showed a toast may click or close it.
void ao_acao(GDBusConnection*, const gchar* remetente, const gchar*, const gchar*, const gchar*, GVariant* parametros,
             gpointer dado) {
  auto estado = do_dado(dado);
  // The type check guards g_variant_get, which would abort on a mismatched signature.
  if (!estado || remetente == nullptr || !g_variant_is_of_type(parametros, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* acao = nullptr;
  g_variant_get(parametros, "(u&s)", &id, &acao);
  // Only the default action, which mostrar offers when a click callback exists, counts as a click.
  // The toast stays recorded until its close arrives.
  if (g_strcmp0(acao, "default") != 0) return;
  std::function<void()> clique;
  {
    std::lock_guard<std::mutex> trava(estado->mutex);
    for (const auto& a : estado->abertos) {
      if (a.id == id && a.dono == remetente) {
        // Copied under the lock and called after it is released, so the callback may use
        // AvisosDbus freely.
        clique = a.ao_clicar;
        break;
      }
    }
  }
  if (clique) clique();
}

void ao_fechado(GDBusConnection*, const gchar* remetente, const gchar*, const gchar*, const gchar*,
                GVariant* parametros, gpointer dado) {
  auto estado = do_dado(dado);
  if (!estado || remetente == nullptr || !g_variant_is_of_type(parametros, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, motivo = 0;
  g_variant_get(parametros, "(uu)", &id, &motivo);
  // `um` stops after the first match, so one close removes at most one toast even if the same id
  // from the same server were recorded twice. The close reason is read but not used.
  const std::string dono = remetente;
  bool um = false;
  auto fora = estado->retirar([&](const Estado::Aberto& a) {
    if (um || a.id != id || a.dono != dono) return false;
    um = true;
    return true;
  });
  for (auto& a : fora) {
    if (a.ao_fechar) a.ao_fechar();
  }
}

// A server that goes away takes its toasts with it.
void ao_trocar_dono(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parametros,
                    gpointer dado) {
  auto estado = do_dado(dado);
  if (!estado || !g_variant_is_of_type(parametros, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* nome = nullptr;
  const gchar* antigo = nullptr;
  const gchar* novo = nullptr;
  g_variant_get(parametros, "(&s&s&s)", &nome, &antigo, &novo);
  // An empty old owner means the name was just acquired, so there is nothing to drop. A hand-over
  // to a new owner still drops every toast of the old one.
  if (g_strcmp0(nome, kServico) != 0 || antigo == nullptr || *antigo == '\0') return;
  const std::string dono = antigo;
  auto fora = estado->retirar([&](const Estado::Aberto& a) { return a.dono == dono; });
  for (auto& a : fora) {
    if (a.ao_fechar) a.ao_fechar();
  }
}

Resultado<Ref<GDBusConnection>> conectar(const std::shared_ptr<Estado>& estado) {
  std::lock_guard<std::mutex> trava(estado->mutex);
  // An open connection is reused. A closed one is replaced: its subscriptions are cancelled and
  // its toasts forgotten without calling their ao_fechar.
  if (estado->conexao && !g_dbus_connection_is_closed(estado->conexao.get())) return estado->conexao;
  if (estado->conexao) {
    estado->cancelar_inscricoes();
    estado->conexao = {};
    // Toasts of a lost connection can no longer be clicked or closed.
    estado->abertos.clear();
  }
  GError* erro = nullptr;
  GDBusConnection* c = nullptr;
  // With no address the shared session bus is used. Otherwise a private connection is opened to
  // that address and registered with its bus, as the tests do.
  if (estado->endereco.empty()) {
    c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erro);
  } else {
    c = g_dbus_connection_new_for_address_sync(
        estado->endereco.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
  }
  // texto_do_erro frees `erro` here as well.
  if (c == nullptr) return falha("no D-Bus session bus for notifications: " + texto_do_erro(erro));
  estado->conexao = Ref<GDBusConnection>::adotar(c);

  // Handlers dispatch in the main context that is thread default at this moment. Each subscription
  // gets its own weak_ptr, freed on unsubscribe.
  auto inscrever = [&](const char* remetente, const char* interface, const char* sinal, const char* caminho,
                       const char* arg0, GDBusSignalCallback cb) {
    estado->inscricoes.push_back(g_dbus_connection_signal_subscribe(
        c, remetente, interface, sinal, caminho, arg0, G_DBUS_SIGNAL_FLAGS_NONE, cb,
        new std::weak_ptr<Estado>(estado), liberar_dado));
  };
  inscrever(kServico, kInterface, "ActionInvoked", kCaminho, nullptr, ao_acao);
  inscrever(kServico, kInterface, "NotificationClosed", kCaminho, nullptr, ao_fechado);
  // arg0 limits NameOwnerChanged to changes of the notification service's name.
  inscrever("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kServico,
            ao_trocar_dono);
  return estado->conexao;
}

// Queries the capabilities on every toast and returns true only when 'body-markup' is listed. A
// failure, or no answer within kEsperaMs, becomes an error and no toast is sent.
Resultado<bool> le_markup(GDBusConnection* c) {
  GError* erro = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, kServico, kCaminho, kInterface, "GetCapabilities", nullptr,
                                            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kEsperaMs, nullptr,
                                            &erro);
  if (r == nullptr) return falha("could not show the notification: " + texto_do_erro(erro));
  Variante resposta(r);
  GVariantIter* it = nullptr;
  g_variant_get(r, "(as)", &it);
  const gchar* cap = nullptr;
  bool markup = false;
  // With &s each string is borrowed from the reply; the iterator itself must be freed after the
  // loop.
  while (g_variant_iter_loop(it, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(it);
  return markup;
}

}  // namespace

// Only stores the settings; no connection is made until the first mostrar.
AvisosDbus::AvisosDbus(std::string nome_do_app, std::string endereco) : estado_(std::make_shared<Estado>()) {
  estado_->nome_do_app = std::move(nome_do_app);
  estado_->endereco = std::move(endereco);
}

// Cancelling the subscriptions frees their weak_ptrs, and open toasts are forgotten without
// calling ao_fechar.
AvisosDbus::~AvisosDbus() {
  std::lock_guard<std::mutex> trava(estado_->mutex);
  if (estado_->conexao) estado_->cancelar_inscricoes();
  estado_->abertos.clear();
}

size_t AvisosDbus::abertos() const {
  std::lock_guard<std::mutex> trava(estado_->mutex);
  return estado_->abertos.size();
}

Resultado<void> AvisosDbus::mostrar(Aviso aviso, const std::string& icone) {
  // Connection and capability errors return before anything is sent or recorded.
  auto conexao = conectar(estado_);
  if (!conexao) return Erro{conexao.erro()};
  GDBusConnection* c = conexao.valor().get();

  auto markup = le_markup(c);
  if (!markup) return Erro{markup.erro()};
  // The summary is plain text for every server; the body may be markup.
  const std::string corpo = markup.valor() ? escapar_markup(utf8(aviso.corpo)) : utf8(aviso.corpo);

  GVariantBuilder acoes;
  g_variant_builder_init(&acoes, G_VARIANT_TYPE("as"));
  // The action list is key then label. Without a click callback the toast carries no actions.
  if (aviso.ao_clicar) {
    g_variant_builder_add(&acoes, "s", "default");
    g_variant_builder_add(&acoes, "s", "Abrir");
  }
  GVariantBuilder dicas;
  g_variant_builder_init(&dicas, G_VARIANT_TYPE("a{sv}"));
  if (aviso.silencioso) g_variant_builder_add(&dicas, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  if (!aviso.identidade.empty()) {
    g_variant_builder_add(&dicas, "{sv}", "desktop-entry", g_variant_new_string(utf8(aviso.identidade).c_str()));
  }
  // Servers that read no desktop entry show this icon; a file as a URI.
  std::string uri_do_icone;
  if (!icone.empty()) {
    // g_filename_to_uri fails on a relative path, which leaves the icon empty.
    if (gchar* uri = g_filename_to_uri(icone.c_str(), nullptr, nullptr)) uri_do_icone = texto_livre(uri);
  }
  // Notify takes app name, replaces_id 0 so each toast is new, icon URI, summary, body, actions,
  // hints and expire timeout -1 for the server's default. g_variant_new consumes both builders and
  // returns a floating reference, which the message then sinks.
  GVariant* corpo_da_chamada =
      g_variant_new("(susssasa{sv}i)", utf8(estado_->nome_do_app).c_str(), 0u, uri_do_icone.c_str(),
                    utf8(aviso.titulo).c_str(), corpo.c_str(), &acoes, &dicas, -1);

  Ref<GDBusMessage> pedido = Ref<GDBusMessage>::adotar(g_dbus_message_new_method_call(kServico, kCaminho, kInterface, "Notify"));
  g_dbus_message_set_body(pedido.get(), corpo_da_chamada);
  GError* erro = nullptr;
  // The message is sent by hand, not with g_dbus_connection_call_sync, so the reply's sender, the
  // server's unique bus name, can be read and stored as the toast's owner.
  GDBusMessage* r = g_dbus_connection_send_message_with_reply_sync(c, pedido.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                                   kEsperaMs, nullptr, nullptr, &erro);
  if (r == nullptr) return falha("could not show the notification: " + texto_do_erro(erro));
  Ref<GDBusMessage> resposta = Ref<GDBusMessage>::adotar(r);
  // An error reply arrives as an ordinary message; g_dbus_message_to_gerror turns it into `erro`.
  if (g_dbus_message_to_gerror(r, &erro)) return falha("could not show the notification: " + texto_do_erro(erro));
  GVariant* corpo_da_resposta = g_dbus_message_get_body(r);
  const char* dono = g_dbus_message_get_sender(r);
  if (corpo_da_resposta == nullptr || !g_variant_is_of_type(corpo_da_resposta, G_VARIANT_TYPE("(u)")) ||
      dono == nullptr) {
    return falha("could not show the notification: the notification server gave an unexpected answer");
  }
  guint32 id = 0;
  g_variant_get(corpo_da_resposta, "(u)", &id);

  // Past kMaximoAbertos the oldest toasts are dropped without calling their ao_fechar. For
  // example, 300 toasts that never close leave the last 256.
  std::lock_guard<std::mutex> trava(estado_->mutex);
  estado_->abertos.push_back({id, dono, std::move(aviso.ao_clicar), std::move(aviso.ao_fechar)});
  while (estado_->abertos.size() > kMaximoAbertos) estado_->abertos.pop_front();
  return {};
}

}  // namespace shell::gtk
