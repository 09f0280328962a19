// For the back end's unit tests: a private session bus (GTestDBus) per
// test suite, connections to it, and waits that run the main context until
// something happened. A wait has a generous bound only so a broken case
// fails instead of hanging; no test measures time.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace shell::gtk::teste {

class BarramentoDeTeste : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(dbus_);
    g_object_unref(dbus_);
    dbus_ = nullptr;
  }

  static std::string endereco() { return g_test_dbus_get_bus_address(dbus_); }

  // A new connection of its own (a peer of its own on the bus).
  static GDBusConnection* conectar() {
    GError* erro = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        endereco().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
    EXPECT_NE(c, nullptr) << (erro ? erro->message : "");
    g_clear_error(&erro);
    return c;
  }

  // Runs the default main context until `condicao` holds; false when the
  // bound ran out first.
  static bool esperar(const std::function<bool()>& condicao) {
    bool esgotado = false;
    guint guarda = g_timeout_add_seconds(
        30,
        [](gpointer d) -> gboolean {
          *static_cast<bool*>(d) = true;
          return G_SOURCE_REMOVE;
        },
        &esgotado);
    while (!condicao() && !esgotado) g_main_context_iteration(nullptr, TRUE);
    if (!esgotado) g_source_remove(guarda);
    return condicao();
  }

  // A method call answered while the main context runs (the callee may be
  // served by this very thread). Nothing on an error, whose text goes to `erro`.
  static GVariant* chamar(GDBusConnection* c, const char* destino, const char* caminho, const char* interface,
                          const char* metodo, GVariant* parametros, std::string* erro = nullptr) {
    struct Estado {
      bool pronto = false;
      GVariant* resposta = nullptr;
      std::string erro;
    } estado;
    g_dbus_connection_call(
        c, destino, caminho, interface, metodo, parametros, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer d) {
          auto* e = static_cast<Estado*>(d);
          GError* falha = nullptr;
          e->resposta = g_dbus_connection_call_finish(G_DBUS_CONNECTION(o), r, &falha);
          if (falha != nullptr) e->erro = falha->message;
          g_clear_error(&falha);
          e->pronto = true;
        },
        &estado);
    EXPECT_TRUE(esperar([&] { return estado.pronto; })) << metodo;
    if (erro != nullptr) *erro = estado.erro;
    return estado.resposta;
  }

  static GVariant* propriedade(GDBusConnection* c, const char* destino, const char* caminho,
                               const char* interface, const char* nome) {
    GVariant* r = chamar(c, destino, caminho, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, nome));
    if (r == nullptr) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  static std::string texto(GVariant* v) {
    std::string t = v ? g_variant_get_string(v, nullptr) : "";
    if (v) g_variant_unref(v);
    return t;
  }

  static void fechar(GDBusConnection*& c) {
    if (c == nullptr) return;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    c = nullptr;
  }

 private:
  static inline GTestDBus* dbus_ = nullptr;
};

}  // namespace shell::gtk::teste
