/* The bare baseline of the round-trip benchmark: one WebKitGTK window, a
 * script-message handler with reply that answers at once, and a custom
 * scheme that serves a page of its own and the files of one folder. The
 * page speaks the end-to-end harness's protocol (ops echo, fetch, bench).
 *
 * Usage: webkit_nu FOLDER HARNESS_ORIGIN [LEVER...]
 * Built and run by ida_e_volta.py next to this file; alavancas.py runs it
 * with one engine lever at a time (names in aplicar_alavanca). */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *pasta;
static char *pagina;

/* The ops mirror the test page's: bench times batches of 10 calls, since
 * performance.now() ticks in whole ms here too. */
static const char *const kPagina =
    "<!doctype html><meta charset=utf-8><title>nu</title><script>\n"
    "const HARNESS = %s;\n"
    "const postar = async (caminho, corpo) => {\n"
    "  for (let i = 0; i < 25; i++) {\n"
    "    try {\n"
    "      await fetch(HARNESS + caminho, {method: 'POST', mode: 'no-cors', cache: 'no-store',\n"
    "        headers: {'Content-Type': 'text/plain;charset=UTF-8'}, body: JSON.stringify(corpo)});\n"
    "      return;\n"
    "    } catch (e) { await new Promise((r) => setTimeout(r, 200)); }\n"
    "  }\n"
    "};\n"
    "const invocar = async (cmd, args) => {\n"
    "  const r = JSON.parse(await window.webkit.messageHandlers.nu.postMessage(JSON.stringify({cmd, args: args || {}})));\n"
    "  if (!r.ok) throw r.valor;\n"
    "  return r.valor;\n"
    "};\n"
    "const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');\n"
    "const ops = {\n"
    "  echo: (op) => op.valor,\n"
    "  fetch: async (op) => {\n"
    "    const r = await fetch(op.url, {cache: 'no-store'});\n"
    "    const corpo = await r.arrayBuffer();\n"
    "    return {status: r.status, csp: r.headers.get('content-security-policy'), tipo: r.headers.get('content-type'),\n"
    "      tamanho: corpo.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', corpo))};\n"
    "  },\n"
    "  bench: async (op) => {\n"
    "    const lotes = [];\n"
    "    const inicio = performance.now();\n"
    "    let inicioDoLote = inicio;\n"
    "    for (let i = 1; i <= op.n; i++) {\n"
    "      await invocar(op.cmd, op.args);\n"
    "      if (i %% 10 === 0) {\n"
    "        const agora = performance.now();\n"
    "        lotes.push(agora - inicioDoLote);\n"
    "        inicioDoLote = agora;\n"
    "      }\n"
    "    }\n"
    "    return {total_ms: performance.now() - inicio, n: op.n, lotes};\n"
    "  },\n"
    "};\n"
    "(async () => {\n"
    "  await postar('/pronto', {url: location.href});\n"
    "  for (;;) {\n"
    "    let op;\n"
    "    try {\n"
    "      const r = await fetch(HARNESS + '/proximo', {cache: 'no-store'});\n"
    "      if (r.status === 204) continue;\n"
    "      op = await r.json();\n"
    "    } catch (e) { await new Promise((r) => setTimeout(r, 200)); continue; }\n"
    "    let resposta;\n"
    "    try {\n"
    "      const f = ops[op.op];\n"
    "      if (!f) throw 'op desconhecida';\n"
    "      resposta = {id: op.id, ok: true, valor: (await f(op)) ?? null};\n"
    "    } catch (e) { resposta = {id: op.id, ok: false, valor: String(e)}; }\n"
    "    await postar('/resposta', resposta);\n"
    "  }\n"
    "})();\n"
    "</script>\n";

static void responder(WebKitURISchemeRequest *pedido, guint status, const char *tipo, gchar *corpo, gsize tamanho) {
  GInputStream *fluxo = g_memory_input_stream_new_from_data(corpo, (gssize)tamanho, g_free);
  WebKitURISchemeResponse *r = webkit_uri_scheme_response_new(fluxo, (gint64)tamanho);
  webkit_uri_scheme_response_set_status(r, status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(r, tipo);
  webkit_uri_scheme_request_finish_with_response(pedido, r);
  g_object_unref(r);
  g_object_unref(fluxo);
}

static void ao_pedir(WebKitURISchemeRequest *pedido, gpointer dados) {
  (void)dados;
  const char *caminho = webkit_uri_scheme_request_get_path(pedido);
  if (caminho == NULL || strcmp(caminho, "/") == 0) {
    responder(pedido, 200, "text/html", g_strdup(pagina), strlen(pagina));
    return;
  }
  gchar *arquivo = NULL;
  gsize tamanho = 0;
  /* Only plain names under the folder: no way out of it. */
  if (strstr(caminho, "..") == NULL) {
    gchar *completo = g_build_filename(pasta, caminho, NULL);
    if (!g_file_get_contents(completo, &arquivo, &tamanho, NULL)) arquivo = NULL;
    g_free(completo);
  }
  if (arquivo == NULL) {
    responder(pedido, 404, "text/plain", g_strdup("not found"), 9);
    return;
  }
  const char *tipo = g_str_has_suffix(caminho, ".js")     ? "text/javascript"
                     : g_str_has_suffix(caminho, ".html") ? "text/html"
                     : g_str_has_suffix(caminho, ".css")  ? "text/css"
                                                           : "application/octet-stream";
  responder(pedido, 200, tipo, arquivo, tamanho);
}

static gboolean ao_receber(WebKitUserContentManager *m, JSCValue *valor, WebKitScriptMessageReply *resposta,
                           gpointer dados) {
  (void)m;
  (void)dados;
  /* The host's answer to the benchmark's command, as text like the host's. */
  JSCValue *r = jsc_value_new_string(jsc_value_get_context(valor), "{\"ok\":true,\"valor\":[true,false]}");
  webkit_script_message_reply_return_value(resposta, r);
  g_object_unref(r);
  return TRUE;
}

/* One engine setting at a time, to measure what it costs or saves. The
 * context's come before the first web view; "pressao=..." is read apart. */
static const char *const kAlavancas[] = {"sandbox", "cache-documento", "sem-aceleracao", "sem-webgl",
                                         "sem-canvas-acelerado", "sem-cache-de-paginas", NULL};

static gboolean alavanca_conhecida(const char *nome) {
  if (strncmp(nome, "pressao=", 8) == 0) return TRUE;
  for (int i = 0; kAlavancas[i] != NULL; i++)
    if (strcmp(nome, kAlavancas[i]) == 0) return TRUE;
  return FALSE;
}

static void alavanca_do_contexto(const char *nome, WebKitWebContext *contexto) {
  if (strcmp(nome, "sandbox") == 0) webkit_web_context_set_sandbox_enabled(contexto, TRUE);
  if (strcmp(nome, "cache-documento") == 0) webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

static void alavanca_dos_ajustes(const char *nome, WebKitSettings *ajustes) {
  if (strcmp(nome, "sem-aceleracao") == 0)
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (strcmp(nome, "sem-webgl") == 0) webkit_settings_set_enable_webgl(ajustes, FALSE);
  if (strcmp(nome, "sem-canvas-acelerado") == 0) webkit_settings_set_enable_2d_canvas_acceleration(ajustes, FALSE);
  if (strcmp(nome, "sem-cache-de-paginas") == 0) webkit_settings_set_enable_page_cache(ajustes, FALSE);
}

/* "pressao=LIMIT_MB" or "pressao=LIMIT_MB,CONSERVATIVE,STRICT,POLL_S":
 * the web process's memory-pressure settings. */
static WebKitMemoryPressureSettings *pressao_de(int argc, char **argv) {
  for (int i = 3; i < argc; i++) {
    if (strncmp(argv[i], "pressao=", 8) != 0) continue;
    guint limite = 0;
    double conservador = 0, estrito = 0, intervalo = 0;
    int n = sscanf(argv[i] + 8, "%u,%lf,%lf,%lf", &limite, &conservador, &estrito, &intervalo);
    WebKitMemoryPressureSettings *p = webkit_memory_pressure_settings_new();
    if (n >= 1) webkit_memory_pressure_settings_set_memory_limit(p, limite);
    if (n >= 3) {
      webkit_memory_pressure_settings_set_strict_threshold(p, estrito);
      webkit_memory_pressure_settings_set_conservative_threshold(p, conservador);
    }
    if (n >= 4) webkit_memory_pressure_settings_set_poll_interval(p, intervalo);
    return p;
  }
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    g_printerr("usage: %s FOLDER HARNESS_ORIGIN [LEVER...]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  pasta = argv[1];
  gchar *origem = g_strescape(argv[2], NULL);
  gchar *literal = g_strdup_printf("\"%s\"", origem);
  pagina = g_strdup_printf(kPagina, literal);
  g_free(literal);
  g_free(origem);

  WebKitMemoryPressureSettings *pressao = pressao_de(argc, argv);
  WebKitWebContext *contexto = pressao ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressao, NULL)
                                       : webkit_web_context_new();
  if (pressao) webkit_memory_pressure_settings_free(pressao);
  for (int i = 3; i < argc; i++) {
    if (!alavanca_conhecida(argv[i])) {
      g_printerr("unknown lever: %s\n", argv[i]);
      return 2;
    }
    alavanca_do_contexto(argv[i], contexto);
  }
  webkit_web_context_register_uri_scheme(contexto, "nu", ao_pedir, NULL, NULL);
  WebKitSecurityManager *seguranca = webkit_web_context_get_security_manager(contexto);
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, "nu");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, "nu");

  WebKitUserContentManager *conteudo = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, "nu", NULL);
  g_signal_connect(conteudo, "script-message-with-reply-received::nu", G_CALLBACK(ao_receber), NULL);

  GtkWidget *janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(janela), 800, 600);
  GtkWidget *web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager",
                                           conteudo, NULL));
  for (int i = 3; i < argc; i++) alavanca_dos_ajustes(argv[i], webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web)));
  gtk_container_add(GTK_CONTAINER(janela), web);
  g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(janela);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), "nu://localhost/");
  gtk_main();
  g_free(pagina);
  return 0;
}
