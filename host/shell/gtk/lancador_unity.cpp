#include "shell/gtk/lancador_unity.h"

#include <gio/gio.h>

#include "shell/gtk/gobjeto.h"

namespace shell::gtk {

struct LancadorUnity::Conexao {
  Ref<GDBusConnection> c;
};

namespace {

// An object path of our own for the signal, from the desktop id.
std::string caminho_para(const std::string& id) {
  // Each '.' or '/' becomes a single separator, and any other character outside [A-Za-z0-9_]
  // becomes '_'. For example "org.example.App" gives "/org/example/App", and "a..b-c" gives
  // "/a/b_c". Trailing separators are dropped, an empty id gives "/", and any path still invalid
  // falls back to "/".
  std::string caminho = "/";
  for (char ch : id) {
    const bool valido = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    if (ch == '.' || ch == '/') {
      if (caminho.back() != '/') caminho += '/';
    } else {
      caminho += valido ? ch : '_';
    }
  }
  while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
  return g_variant_is_object_path(caminho.c_str()) ? caminho : "/";
}

}  // namespace

LancadorUnity::LancadorUnity(std::string id_do_desktop, std::string endereco)
    : uri_("application://" + id_do_desktop + ".desktop"),
      caminho_(caminho_para(id_do_desktop)),
      endereco_(std::move(endereco)),
      conexao_(std::make_unique<Conexao>()) {}

LancadorUnity::~LancadorUnity() = default;

Resultado<void> LancadorUnity::definir_contagem(uint32_t total) {
  // A connection that has closed is dropped and opened anew here, so a count sent after the bus
  // went away still gets through.
  if (!conexao_->c || g_dbus_connection_is_closed(conexao_->c.get())) {
    GError* erro = nullptr;
    GDBusConnection* c = nullptr;
    if (endereco_.empty()) {
      c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erro);
    } else {
      // With an explicit address the connection authenticates as a client and registers on the bus
      // as a message-bus peer.
      c = g_dbus_connection_new_for_address_sync(
          endereco_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &erro);
    }
    if (c == nullptr) {
      std::string texto = erro ? erro->message : "unknown error";
      if (erro) g_error_free(erro);
      return falha("no D-Bus session bus for the launcher count: " + texto);
    }
    conexao_->c = Ref<GDBusConnection>::adotar(c);
  }

  GVariantBuilder propriedades;
  g_variant_builder_init(&propriedades, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&propriedades, "{sv}", "count", g_variant_new_int64(total));
  // A total of zero hides the badge rather than showing 0.
  g_variant_builder_add(&propriedades, "{sv}", "count-visible", g_variant_new_boolean(total > 0));
  GError* erro = nullptr;
  // Broadcast: every dock listening on the bus picks it up.
  if (!g_dbus_connection_emit_signal(conexao_->c.get(), nullptr, caminho_.c_str(), "com.canonical.Unity.LauncherEntry",
                                     "Update", g_variant_new("(sa{sv})", uri_.c_str(), &propriedades), &erro)) {
    std::string texto = erro ? erro->message : "unknown error";
    if (erro) g_error_free(erro);
    return falha("could not update the launcher count: " + texto);
  }
  return {};
}

}  // namespace shell::gtk
