/*
 * Keeps one instance per user over the session bus. adquirir exports an object with a single Abrir
 * method at a path built from the identifier, then asks the bus for <identifier>.Instancia without
 * queueing. When the name is granted, later launches' Abrir calls reach ao_chamar, which checks
 * the caller's user and hands the arguments and folder to ao_abrir. Otherwise the object is
 * withdrawn and this launch's arguments go to the owner's Abrir. dono_ and registro_ are the
 * shared state, and the destructor releases the name, unregisters the object and drops the
 * connection reference taken in the constructor.
 */
#include "shell/gtk/instancia_unica.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace shell::gtk {

namespace {

constexpr const char* kBarramento = "org.freedesktop.DBus";
constexpr const char* kCaminhoDoBarramento = "/org/freedesktop/DBus";
constexpr guint32 kNaoEnfileirar = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kDonoPrimario = 1;
constexpr guint32 kJaEraDono = 4;
// How many times adquirir retries when the name was refused but its owner was gone before Abrir
// reached it.
constexpr int kTentativas = 5;

// Dots become slashes and any character outside [A-Za-z0-9_] becomes "_", e.g. "com.vandrel.app"
// gives "/com/vandrel/app/Instancia"; "com..vandrel" gives an empty element, which adquirir
// rejects through g_variant_is_object_path.
std::string caminho_de(const std::string& identificador) {
  std::string c = "/";
  for (char ch : identificador) {
    const bool valido = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    c.push_back(ch == '.' ? '/' : (valido ? ch : '_'));
  }
  return c + "/Instancia";
}

// Returns the message and frees the error, leaving the pointer null; a null error gives a generic
// text.
std::string tomar_erro(GError*& erro) {
  std::string t = erro != nullptr ? erro->message : "unknown error";
  g_clear_error(&erro);
  return t;
}

}  // namespace

// Asks the bus daemon for the Unix uid behind the sender's connection and compares it with this
// process's uid; a null input or a failed call (waited on for up to 5000 ms) counts as another
// user.
bool remetente_do_mesmo_usuario(GDBusConnection* conexao, const char* remetente) {
  if (conexao == nullptr || remetente == nullptr) return false;
  GError* erro = nullptr;
  GVariant* r = g_dbus_connection_call_sync(conexao, kBarramento, kCaminhoDoBarramento, kBarramento,
                                            "GetConnectionUnixUser", g_variant_new("(s)", remetente),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &erro);
  if (r == nullptr) {
    g_clear_error(&erro);
    return false;
  }
  guint32 uid = 0;
  g_variant_get(r, "(u)", &uid);
  g_variant_unref(r);
  return uid == static_cast<guint32>(::getuid());
}

// The connection gets its own reference, released in the destructor; a null connection stays null
// and makes adquirir fail.
InstanciaUnica::InstanciaUnica(GDBusConnection* conexao, std::string identificador, AoAbrir ao_abrir)
    : conexao_(conexao != nullptr ? G_DBUS_CONNECTION(g_object_ref(conexao)) : nullptr),
      nome_(identificador + ".Instancia"),
      caminho_(caminho_de(identificador)),
      ao_abrir_(std::move(ao_abrir)) {}

InstanciaUnica::~InstanciaUnica() {
  // Only the owner releases the name, and only while the connection is still open; any reply is
  // discarded.
  if (dono_ && conexao_ != nullptr && !g_dbus_connection_is_closed(conexao_)) {
    GVariant* r = g_dbus_connection_call_sync(conexao_, kBarramento, kCaminhoDoBarramento, kBarramento,
                                              "ReleaseName", g_variant_new("(s)", nome_.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r != nullptr) g_variant_unref(r);
  }
  // The object is unregistered after the name is released, so the name never points at a
  // connection without the object.
  retirar();
  if (conexao_ != nullptr) g_object_unref(conexao_);
}

void InstanciaUnica::ao_chamar(GDBusConnection* conexao, const gchar* remetente, const gchar*, const gchar*,
                               const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacao,
                               gpointer dados) {
  // dados is the InstanciaUnica that exportar passed at registration.
  auto* self = static_cast<InstanciaUnica*>(dados);
  if (g_strcmp0(metodo, "Abrir") != 0) {
    g_dbus_method_invocation_return_error(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          metodo);
    return;
  }
  // Only the same user's launches may bring the window forward.
  if (!remetente_do_mesmo_usuario(conexao, remetente)) {
    g_dbus_method_invocation_return_error_literal(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "not the same user");
    return;
  }
  std::vector<std::string> argumentos;
  GVariantIter* it = nullptr;
  const gchar* pasta = nullptr;
  // The iterator is a new one that must be freed, while "&s" borrows pasta from parametros; it is
  // copied into pasta_texto before the call returns.
  g_variant_get(parametros, "(as&s)", &it, &pasta);
  const gchar* a = nullptr;
  while (g_variant_iter_next(it, "&s", &a)) argumentos.emplace_back(a);
  g_variant_iter_free(it);
  std::string pasta_texto = pasta != nullptr ? pasta : "";
  // Answer first: the second launch ends without waiting for the window.
  g_dbus_method_invocation_return_value(invocacao, nullptr);
  // ao_abrir_ may be empty, as when nullptr is passed; the caller is then answered and nothing
  // else happens.
  if (self->ao_abrir_) self->ao_abrir_(std::move(argumentos), std::move(pasta_texto));
}

Resultado<void> InstanciaUnica::exportar() {
  // A no-op while registered; retirar resets registro_ so each turn of adquirir's loop can export
  // again.
  if (registro_ != 0) return {};
  const std::string xml = "<node><interface name='" + nome_ +
                          "'><method name='Abrir'><arg type='as' name='argumentos' direction='in'/>"
                          "<arg type='s' name='pasta' direction='in'/></method></interface></node>";
  GError* erro = nullptr;
  GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(xml.c_str(), &erro);
  if (no == nullptr) return falha("single instance: " + tomar_erro(erro));
  // Static because GDBus keeps the pointer for as long as the object stays registered; only method
  // calls are handled.
  static const GDBusInterfaceVTable tabela = {ao_chamar, nullptr, nullptr, {nullptr}};
  // this is the user data ao_chamar receives, so the object must be unregistered before the
  // InstanciaUnica goes, which the destructor does.
  registro_ = g_dbus_connection_register_object(conexao_, caminho_.c_str(), no->interfaces[0], &tabela, this, nullptr,
                                                &erro);
  g_dbus_node_info_unref(no);
  if (registro_ == 0) return falha("single instance: " + tomar_erro(erro));
  return {};
}

void InstanciaUnica::retirar() {
  if (registro_ != 0 && conexao_ != nullptr) g_dbus_connection_unregister_object(conexao_, registro_);
  registro_ = 0;
}

Resultado<bool> InstanciaUnica::adquirir(const std::vector<std::string>& argumentos, const std::string& pasta) {
  if (conexao_ == nullptr) return falha("single instance: no session bus");
  // A name or path the bus would reject fails here, before anything is sent.
  if (!g_dbus_is_name(nome_.c_str()) || !g_variant_is_object_path(caminho_.c_str())) {
    return falha("single instance: the identifier makes no bus name");
  }
  // Once owned, a later call returns true without touching the bus.
  if (dono_) return true;
  for (int tentativa = 0; tentativa < kTentativas; ++tentativa) {
    // The object is there before the name, so no launch finds the name
    // without it.
    if (auto r = exportar(); !r) return Erro{r.erro()};
    GError* erro = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conexao_, kBarramento, kCaminhoDoBarramento, kBarramento,
                                              "RequestName", g_variant_new("(su)", nome_.c_str(), kNaoEnfileirar),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &erro);
    if (r == nullptr) {
      retirar();
      return falha("single instance: " + tomar_erro(erro));
    }
    guint32 resposta = 0;
    g_variant_get(r, "(u)", &resposta);
    g_variant_unref(r);
    if (resposta == kDonoPrimario || resposta == kJaEraDono) {
      dono_ = true;
      return true;
    }
    // Without the name no launch will call this object, so it is withdrawn before trying the
    // owner.
    retirar();

    GVariantBuilder lista;
    g_variant_builder_init(&lista, G_VARIANT_TYPE("as"));
    for (const auto& a : argumentos) g_variant_builder_add(&lista, "s", a.c_str());
    // NO_AUTO_START keeps the bus from starting a service for the name; an empty "()" reply means
    // the owner took the launch, since ao_chamar answers before it runs ao_abrir.
    GVariant* entregue =
        g_dbus_connection_call_sync(conexao_, nome_.c_str(), caminho_.c_str(), nome_.c_str(), "Abrir",
                                    g_variant_new("(ass)", &lista, pasta.c_str()), G_VARIANT_TYPE("()"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &erro);
    if (entregue != nullptr) {
      g_variant_unref(entregue);
      return false;
    }
    // The running instance ended in between: try to be the one.
    const bool sumiu = g_error_matches(erro, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                       g_error_matches(erro, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    std::string texto = tomar_erro(erro);
    if (!sumiu) {
      // Another instance holds the name: this one must not run beside it.
      std::fprintf(stderr, "[instancia] the running instance did not take the launch: %s\n", texto.c_str());
      return false;
    }
  }
  // Five turns in which the name was refused and its owner then gone end in an error, so the
  // caller never runs without the name.
  return falha("single instance: the bus name kept changing owner");
}

}  // namespace shell::gtk
