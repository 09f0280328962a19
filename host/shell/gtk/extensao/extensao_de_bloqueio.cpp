// The music window's web-process extension: every request whose address
// holds a blocked name is sent to the block scheme instead, which the host
// answers 403 "Blocked"; so it never leaves the machine. WebKit loads it
// into each web process of that window's context, with the block scheme
// and the names as initialization data ("(sas)").
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/bloqueio.h"

namespace {

struct Bloqueio {
  std::string prefixo;  // "<scheme>:"
  std::string destino;
  std::vector<std::string> nomes;
  std::vector<std::string_view> vistas;
};

gboolean ao_enviar_pedido(WebKitWebPage*, WebKitURIRequest* pedido, WebKitURIResponse*, gpointer dados) {
  const auto* bloqueio = static_cast<const Bloqueio*>(dados);
  const char* uri = webkit_uri_request_get_uri(pedido);
  if (uri == nullptr) return FALSE;
  const std::string_view endereco(uri);
  // Media re-sends a request it already had rewritten: leave it alone.
  if (endereco.substr(0, bloqueio->prefixo.size()) == bloqueio->prefixo) return FALSE;
  if (shell::contem_nome_bloqueado(endereco, bloqueio->vistas)) {
    webkit_uri_request_set_uri(pedido, bloqueio->destino.c_str());
  }
  return FALSE;
}

void ao_criar_pagina(WebKitWebExtension*, WebKitWebPage* pagina, gpointer dados) {
  g_signal_connect(pagina, "send-request", G_CALLBACK(ao_enviar_pedido), dados);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extensao,
                                                                                const GVariant* dados) {
  auto* variante = const_cast<GVariant*>(dados);
  if (variante == nullptr || !g_variant_is_of_type(variante, G_VARIANT_TYPE("(sas)"))) return;
  const gchar* esquema = nullptr;
  GVariantIter* nomes = nullptr;
  g_variant_get(variante, "(&sas)", &esquema, &nomes);
  // Lives as long as the web process.
  auto* bloqueio = new Bloqueio;
  bloqueio->prefixo = std::string(esquema) + ":";
  bloqueio->destino = std::string(esquema) + "://bloqueado/";
  const gchar* nome = nullptr;
  while (g_variant_iter_next(nomes, "&s", &nome)) {
    if (*nome != '\0') bloqueio->nomes.emplace_back(nome);
  }
  g_variant_iter_free(nomes);
  for (const auto& n : bloqueio->nomes) bloqueio->vistas.emplace_back(n);
  g_signal_connect(extensao, "page-created", G_CALLBACK(ao_criar_pagina), bloqueio);
}
