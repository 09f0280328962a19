/*
 * Builds WebKit web contexts that block WebSocket connections whose address contains any of a
 * given set of names, and that refuse downloads. novo_contexto_de_bloqueio creates an ephemeral
 * context, registers a custom scheme that answers every request with an empty 403, and points
 * WebKit at a web extension found next to the executable, passing it the scheme and the names; the
 * extension is loaded once here to check it. instalar_filtro_de_websocket compiles content rules
 * from regras_de_websocket into a store in the user's cache folder, adds the filter when the
 * asynchronous save ends, and then calls the caller's callback. The remaining helpers turn off
 * view features and refuse responses that would turn into downloads.
 */
#include "shell/gtk/bloqueio_gtk.h"

#include <gmodule.h>
#include <libsoup/soup.h>

#include <cstring>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/gtk/contornos.h"
#include "shell/pastas_xdg.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kArquivoDaExtensao = VANDREL_EXTENSAO_DE_BLOQUEIO;
constexpr const char* kIdDoFiltro = "bloqueio-de-websocket";

// A regular expression of WebKit's content rules matching `texto` literally.
std::string literal(const std::string& texto) {
  std::string r;
  for (char c : texto) {
    // strchr also matches the terminating NUL when c is '\0', so NUL is excluded before the
    // lookup.
    if (c != '\0' && std::strchr(".*+?()[]{}|^$\\", c) != nullptr) r.push_back('\\');
    r.push_back(c);
  }
  return r;
}

// One rule blocks WebSocket loads whose address matches `filtro`, with case taken into account.
nlohmann::json regra(std::string filtro) {
  return {{"trigger", {{"url-filter", std::move(filtro)}, {"url-filter-is-case-sensitive", true},
                       {"resource-type", {"websocket"}}}},
          {"action", {{"type", "block"}}}};
}

// Every request on the scheme gets the same answer, whatever its path. The request's finish keeps
// the response it needs, so the local reference is dropped afterwards.
void responder_bloqueado(WebKitURISchemeRequest* pedido, gpointer) {
  // No body. The one header lets the page's fetch and XHR read the refusal:
  // WebKit treats the rewritten request as cross-origin.
  Ref<GInputStream> vazio = Ref<GInputStream>::adotar(g_memory_input_stream_new());
  WebKitURISchemeResponse* resposta = webkit_uri_scheme_response_new(vazio.get(), 0);
  webkit_uri_scheme_response_set_status(resposta, 403, "Blocked");
  SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(cabecalhos, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(resposta, cabecalhos);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(pedido, resposta);
  g_object_unref(resposta);
}

// Keeps the store and the content manager referenced across the asynchronous save. It is created
// with new, and ao_salvar_filtro deletes it.
struct SalvamentoDoFiltro {
  Ref<WebKitUserContentFilterStore> loja;
  Ref<WebKitUserContentManager> conteudo;
  std::function<void()> pronto;
};

void ao_salvar_filtro(GObject* origem, GAsyncResult* resultado, gpointer dados) {
  // Ownership is taken first, so the state is freed on every path through the callback.
  std::unique_ptr<SalvamentoDoFiltro> s(static_cast<SalvamentoDoFiltro*>(dados));
  GError* erro = nullptr;
  WebKitUserContentFilter* filtro =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(origem), resultado, &erro);
  // A failure leaves WebSocket connections unblocked, silently.
  g_clear_error(&erro);
  if (filtro != nullptr) {
    webkit_user_content_manager_add_filter(s->conteudo.get(), filtro);
    webkit_user_content_filter_unref(filtro);
  }
  // Runs whether the save succeeded or not.
  if (s->pronto) s->pronto();
}

void cancelar_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

// The scheme must be followed directly by ':', so a scheme that only starts with the same letters
// does not match. strncmp stops at a shorter uri's NUL, so uri[n] is read only when the first n
// characters match.
bool eh_endereco_de_bloqueio(const char* uri) {
  const size_t n = std::strlen(kEsquemaDeBloqueio);
  return uri != nullptr && std::strncmp(uri, kEsquemaDeBloqueio, n) == 0 && uri[n] == ':';
}

// Searched in this order: a folder beside the executable, then one under the lib folder of its
// parent, which is the installed layout.
std::vector<fs::path> pastas_da_extensao(const fs::path& executavel) {
  const fs::path pasta = executavel.parent_path();
  return {pasta / "web-extensions", pasta.parent_path() / "lib" / "vandrel" / "web-extensions"};
}

// The first folder holding a regular file wins. Missing paths are collected for the error, and the
// folder is returned rather than the file because WebKit takes a directory.
Resultado<fs::path> achar_extensao(const fs::path& executavel) {
  std::string procurado;
  for (const auto& pasta : pastas_da_extensao(executavel)) {
    const fs::path arquivo = pasta / kArquivoDaExtensao;
    std::error_code e;
    if (!fs::is_regular_file(arquivo, e)) {
      procurado += (procurado.empty() ? "" : ", ") + arquivo.string();
      continue;
    }
    // Loaded here once, so that a broken file is reported instead of being
    // skipped quietly by the web process.
    GModule* modulo = g_module_open(arquivo.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (modulo == nullptr) return falha("cannot load the web extension " + arquivo.string() + ": " + g_module_error());
    gpointer entrada = nullptr;
    const bool tem_entrada = g_module_symbol(modulo, "webkit_web_extension_initialize_with_user_data", &entrada);
    // The module is opened only to check it; it is closed at once.
    g_module_close(modulo);
    if (!tem_entrada) return falha("the web extension " + arquivo.string() + " has no entry point");
    return pasta;
  }
  return falha("the web extension is missing (looked for " + procurado + ")");
}

// Empty names get no rule. The encoded-character rules are always added, so an empty list still
// yields them.
std::string regras_de_websocket(const std::vector<std::string>& nomes) {
  auto regras = nlohmann::json::array();
  for (const auto& nome : nomes) {
    if (!nome.empty()) regras.push_back(regra(literal(nome)));
  }
  // The rules cannot decode: an address that percent-encodes an unreserved
  // character (which no address needs) may spell a name, and is refused.
  for (const char* codificado : {"%2[dDeE]", "%3[0-9]", "%[46][1-9a-fA-F]", "%[57][0-9aA]", "%5[fF]", "%7[eE]"}) {
    regras.push_back(regra(codificado));
  }
  return regras.dump();
}

// On failure c.erro is set and the context is still returned, but without the extension directory
// or its user data.
ContextoDeBloqueio novo_contexto_de_bloqueio(const std::vector<std::string>& nomes) {
  ContextoDeBloqueio c;
  c.contexto = Ref<WebKitWebContext>::adotar(webkit_web_context_new_ephemeral());
  contornos::configurar_contexto(c.contexto.get());
  webkit_web_context_register_uri_scheme(c.contexto.get(), kEsquemaDeBloqueio, responder_bloqueado, nullptr, nullptr);
  // Nothing of such a view is downloaded; this catches what the view's
  // policy does not.
  g_signal_connect(c.contexto.get(), "download-started", G_CALLBACK(cancelar_download), nullptr);
  WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(c.contexto.get());
  // A secure page's fetch still gets the refusal, not a mixed-content error.
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, kEsquemaDeBloqueio);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, kEsquemaDeBloqueio);

  std::error_code e;
  // /proc/self/exe is Linux's link to the running executable.
  const fs::path executavel = fs::read_symlink("/proc/self/exe", e);
  auto pasta = e ? Resultado<fs::path>(falha("cannot find the executable: " + e.message())) : achar_extensao(executavel);
  if (!pasta) {
    c.erro = pasta.erro();
    return c;
  }
  webkit_web_context_set_web_extensions_directory(c.contexto.get(), pasta.valor().c_str());
  GVariantBuilder lista;
  g_variant_builder_init(&lista, G_VARIANT_TYPE("as"));
  for (const auto& nome : nomes) g_variant_builder_add(&lista, "s", nome.c_str());
  // g_variant_new ends the builder, and the user data is the tuple (scheme, names).
  webkit_web_context_set_web_extensions_initialization_user_data(
      c.contexto.get(), g_variant_new("(sas)", kEsquemaDeBloqueio, &lista));
  return c;
}

// Turns off workers and the download attribute, features that this file counts as going past the
// blocking.
void desligar_o_que_passa_pelo_bloqueio(WebKitSettings* ajustes) {
  contornos::desligar_recurso(ajustes, "ServiceWorkers");
  contornos::desligar_recurso(ajustes, "SharedWorker");
  contornos::desligar_recurso(ajustes, "DownloadAttribute");
}

// An unsupported MIME type or a Content-Disposition of "attachment" is refused. A response without
// HTTP headers is let through.
bool deve_recusar_resposta(WebKitResponsePolicyDecision* decisao) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decisao)) return true;
  WebKitURIResponse* resposta = webkit_response_policy_decision_get_response(decisao);
  SoupMessageHeaders* cabecalhos = webkit_uri_response_get_http_headers(resposta);
  if (cabecalhos == nullptr) return false;
  char* disposicao = nullptr;
  const bool anexo = soup_message_headers_get_content_disposition(cabecalhos, &disposicao, nullptr) != FALSE &&
                     g_ascii_strcasecmp(disposicao, "attachment") == 0;
  g_free(disposicao);
  return anexo;
}

void instalar_filtro_de_websocket(WebKitUserContentManager* conteudo, const std::vector<std::string>& nomes,
                                  const std::string& identificador, std::function<void()> pronto) {
  // The filter store lives in the user's cache folder, or in the temporary folder when no cache
  // folder is known, under a folder named by `identificador`.
  auto cache = pasta_de_cache_do_usuario();
  const fs::path pasta = (cache ? *cache : fs::path(g_get_tmp_dir())) / identificador / "filtros-de-conteudo";
  // Handed to ao_salvar_filtro, which owns and frees it.
  auto* s = new SalvamentoDoFiltro{
      Ref<WebKitUserContentFilterStore>::adotar(webkit_user_content_filter_store_new(pasta.c_str())),
      Ref<WebKitUserContentManager>::compartilhar(conteudo), std::move(pronto)};
  const std::string regras = regras_de_websocket(nomes);
  GBytes* bytes = g_bytes_new(regras.data(), regras.size());
  webkit_user_content_filter_store_save(s->loja.get(), kIdDoFiltro, bytes, nullptr, ao_salvar_filtro, s);
  g_bytes_unref(bytes);
}

}  // namespace shell::gtk
