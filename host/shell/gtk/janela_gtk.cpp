/*
 * Implements one application window on GTK 3 and WebKitGTK. The constructor builds the GtkWindow
 * and its WebKitWebView, injects the page scripts and message handlers only when the bridge is on,
 * and picks a web context of its own when blocking rules are given. Window and view signals go to
 * static handlers that get this through their user data. Page messages become Chamada objects
 * handed to the application's bridge, with replies brought back to the window thread, and media
 * permission requests pass through decidir_pedido and a queue of modal prompts. The public queries
 * and actions return an error once destruida_ is set, and convert between GTK's logical units and
 * physical pixels with the widget's scale factor; geracao_da_pagina_ counts documents so channels
 * of an earlier page are refused.
 */
#include <unistd.h>

#include <cmath>
#include <string>

#include "scripts_injetados.h"
#include "shell/canal.h"
#include "shell/gtk/aplicacao_gtk.h"
#include "shell/gtk/bloqueio_gtk.h"
#include "shell/gtk/contornos.h"
#include "shell/selo.h"

namespace shell::gtk {

namespace {

// The handler whose messages expect a reply; the constructor connects the signal with the same
// name as its detail.
constexpr const char* kManipulador = "vandrel";
// The page interface's consumption reports: no answer, so no promise per report.
constexpr const char* kManipuladorDoConsumo = "vandrel_consumo";

Erro sem_janela() { return Erro{"the window is gone"}; }

// Wraps the RGBA bytes in a pixbuf with alpha and a row stride of width×4; an empty image or a
// buffer of the wrong size gives null, e.g. 16×16 needs exactly 1024 bytes. The pixbuf keeps its
// own reference to the bytes, so the local one is dropped.
GdkPixbuf* pixbuf_de(const ImagemRgba& imagem) {
  if (imagem.largura == 0 || imagem.altura == 0 ||
      imagem.pixels.size() != static_cast<size_t>(imagem.largura) * imagem.altura * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(imagem.pixels.data(), imagem.pixels.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(imagem.largura),
                                           static_cast<int>(imagem.altura), static_cast<int>(imagem.largura * 4));
  g_bytes_unref(bytes);
  return p;
}

// GDK reports monitor rectangles in logical units; each is multiplied by the integer scale, e.g. a
// 1920×1080 geometry at scale 2 becomes 3840×2160 physical pixels. The name is the model string,
// empty when GDK has none.
Monitor monitor_de(GdkMonitor* m) {
  Monitor r;
  const int escala = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, t;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &t);
  auto area = [escala](const GdkRectangle& a) {
    return AreaFisica{a.x * escala, a.y * escala, static_cast<uint32_t>(a.width * escala),
                      static_cast<uint32_t>(a.height * escala)};
  };
  r.area = area(g);
  r.area_de_trabalho = area(t);
  r.escala = escala;
  const char* modelo = gdk_monitor_get_model(m);
  r.nome = modelo ? modelo : "";
  return r;
}

}  // namespace

JanelaGtk::JanelaGtk(AplicacaoGtk& app, const DefinicaoDeJanela& d, bool ponte, bool adiar)
    : app_(app), rotulo_(d.rotulo), ponte_(ponte), bloqueio_(d.bloqueio) {
  janela_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(janela_, d.titulo.c_str());
  // The definition's sizes are logical and rounded to the nearest int.
  gtk_window_set_default_size(janela_, static_cast<int>(std::lround(d.tamanho.largura)),
                              static_cast<int>(std::lround(d.tamanho.altura)));
  gtk_window_set_decorated(janela_, d.decorada);
  gtk_window_set_resizable(janela_, d.redimensionavel);
  // Hints are set only when a bound exists, and the flags name only the bounds given, so the other
  // fields of g are ignored.
  if (d.minimo || d.maximo) {
    GdkGeometry g{};
    int dicas = 0;
    if (d.minimo) {
      g.min_width = static_cast<int>(std::lround(d.minimo->largura));
      g.min_height = static_cast<int>(std::lround(d.minimo->altura));
      dicas |= GDK_HINT_MIN_SIZE;
    }
    if (d.maximo) {
      g.max_width = static_cast<int>(std::lround(d.maximo->largura));
      g.max_height = static_cast<int>(std::lround(d.maximo->altura));
      dicas |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(janela_, nullptr, &g, GdkWindowHints(dicas));
  }

  WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
  if (ponte_) {
    // The page interface reaches only pages of the local content origin.
    const std::string padrao = std::string(kOrigemLocal) + "/*";
    const gchar* permitidos[] = {padrao.c_str(), nullptr};
    for (const char* script : kScriptsInjetados) {
      WebKitUserScript* s = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidos, nullptr);
      webkit_user_content_manager_add_script(conteudo, s);
      webkit_user_script_unref(s);
    }
    // The reply variant lets the page await an answer; ao_receber_mensagem holds the reply until
    // the bridge responds.
    webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, kManipulador, nullptr);
    g_signal_connect(conteudo, "script-message-with-reply-received::vandrel", G_CALLBACK(ao_receber_mensagem), this);
    webkit_user_content_manager_register_script_message_handler(conteudo, kManipuladorDoConsumo);
    g_signal_connect(conteudo, "script-message-received::vandrel_consumo", G_CALLBACK(ao_receber_consumo), this);
  }
  // A window with blocking rules gets a context of its own, kept alive in contexto_do_bloqueio_; a
  // setup error is kept for estado_do_bloqueio to report.
  WebKitWebContext* contexto = app.contexto_web();
  if (!bloqueio_.empty()) {
    auto c = novo_contexto_de_bloqueio(bloqueio_);
    contexto_do_bloqueio_ = c.contexto;
    erro_do_bloqueio_ = c.erro;
    contexto = contexto_do_bloqueio_.get();
  }
  WebKitWebsitePolicies* politicas = contornos::politicas_do_site(d.argumentos_do_navegador);
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto,
                                          "user-content-manager", conteudo, "website-policies", politicas, nullptr));
  contornos::depois_da_primeira_web_view();
  // The web view keeps its own references to the policies and the content manager, so the local
  // ones are dropped after it is built.
  g_object_unref(politicas);
  g_object_unref(conteudo);

  WebKitSettings* ajustes = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_enable_media_stream(ajustes, TRUE);
  webkit_settings_set_enable_webrtc(ajustes, TRUE);
  if (app.contexto().dispositivos_de_captura_simulados) webkit_settings_set_enable_mock_capture_devices(ajustes, TRUE);
  // Pages cannot open windows by themselves; ao_decidir also refuses new-window actions, so the
  // view creates no pop-up.
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  contornos::configurar_ajustes(ajustes);
  contornos::aplicar_argumentos_do_navegador(ajustes, d.argumentos_do_navegador);
  if (!bloqueio_.empty()) desligar_o_que_passa_pelo_bloqueio(ajustes);

  gtk_container_add(GTK_CONTAINER(janela_), GTK_WIDGET(webview_));
  g_signal_connect(janela_, "delete-event", G_CALLBACK(ao_pedir_fechar), this);
  g_signal_connect(janela_, "destroy", G_CALLBACK(ao_destruir), this);
  g_signal_connect(janela_, "window-state-event", G_CALLBACK(ao_mudar_estado), this);
  g_signal_connect(janela_, "focus-in-event", G_CALLBACK(ao_focar), this);
  g_signal_connect(janela_, "configure-event", G_CALLBACK(ao_configurar), this);
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(ao_pressionar), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(ao_carregar), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(ao_decidir), this);
  g_signal_connect(webview_, "permission-request", G_CALLBACK(ao_pedir_permissao), this);
  if (!d.soltar_arquivos_no_webview) {
    // A drop the page does not take would navigate to the file: the policy
    // check below refuses file: navigations, so the drop stays the page's.
  }
  aplicar_icone();
  // An invisible window is neither shown nor marked for later, so mostrar_se_adiada leaves it
  // hidden.
  if (!d.visivel) return;
  if (adiar) {
    // Shown only once the setup hook has decided: a window mapped and then
    // hidden would flash on the screen. Realized now, so that it exists on
    // the display with its class and title meanwhile.
    gtk_widget_realize(GTK_WIDGET(janela_));
    mostrar_depois_ = true;
  } else {
    gtk_widget_show_all(GTK_WIDGET(janela_));
  }
}

// Does nothing unless the constructor deferred the show, or once the window is gone.
void JanelaGtk::mostrar_se_adiada() {
  if (!mostrar_depois_ || destruida_) return;
  mostrar_depois_ = false;
  gtk_widget_show_all(GTK_WIDGET(janela_));
}

JanelaGtk::~JanelaGtk() = default;

void JanelaGtk::iniciar(const std::string& endereco) {
  // Without blocking rules the address loads at once.
  if (bloqueio_.empty()) {
    carregar(endereco);
    return;
  }
  // No request before the WebSocket rules are in place.
  esperando_filtro_ = true;
  carga_pendente_ = endereco;
  // The callback holds only a weak reference: a window destroyed before the filter is ready drops
  // its pending load. navegar during the wait replaces carga_pendente_, so only the latest address
  // loads.
  std::weak_ptr<JanelaGtk> fraca = weak_from_this();
  instalar_filtro_de_websocket(webkit_web_view_get_user_content_manager(webview_), bloqueio_,
                               app_.contexto().identificador, [fraca] {
                                 auto self = fraca.lock();
                                 if (!self || self->destruida_) return;
                                 self->esperando_filtro_ = false;
                                 // exchange empties carga_pendente_, so the load runs only once.
                                 if (auto pendente = std::exchange(self->carga_pendente_, std::nullopt)) {
                                   self->carregar(*pendente);
                                 }
                               });
}

void JanelaGtk::carregar(const std::string& endereco) { webkit_web_view_load_uri(webview_, endereco.c_str()); }

// GTK's integer scale factor, or 1 when there is no window.
double JanelaGtk::escala() const { return janela_ ? gtk_widget_get_scale_factor(GTK_WIDGET(janela_)) : 1.0; }

void JanelaGtk::aplicar_icone() {
  if (destruida_) return;
  const ImagemRgba& base = app_.contexto().icone;
  // No taskbar overlay here: the badge goes over the window icon.
  GdkPixbuf* p = pixbuf_de(sobreposicao_ ? compor_selo(base, *sobreposicao_) : base);
  if (p == nullptr) return;
  gtk_window_set_icon(janela_, p);
  g_object_unref(p);
}

gboolean JanelaGtk::ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // Keeps this window alive until the handler returns, even if the application lets go of it
  // meanwhile; TRUE stops GTK from destroying the window.
  auto manter = self->shared_from_this();
  EventoDeJanela evento = PedidoDeFechamento{};
  self->app_.evento_da_janela(*self, evento);
  return std::get<PedidoDeFechamento>(evento).prevenido ? TRUE : FALSE;
}

void JanelaGtk::ao_destruir(GtkWidget*, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  auto manter = self->shared_from_this();
  // Set first, so every guard and callback after this sees a dead window; the generation bump
  // makes channel lookups from the old page fail.
  self->destruida_ = true;
  ++self->geracao_da_pagina_;
  self->canais_.encerrar_todos();
  // The prompt went with the window; unanswered requests are refused.
  self->dialogo_ = nullptr;
  self->perguntas_.clear();
  EventoDeJanela evento = JanelaDestruida{};
  self->app_.evento_da_janela(*self, evento);
  self->app_.janela_destruida(*self);
}

gboolean JanelaGtk::ao_mudar_estado(GtkWidget*, GdkEventWindowState* e, gpointer dados) {
  // Kept for minimizada and sempre_no_topo, which read these bits.
  static_cast<JanelaGtk*>(dados)->estado_ = e->new_window_state;
  return FALSE;
}

gboolean JanelaGtk::ao_focar(GtkWidget*, GdkEvent*, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // Gaining focus clears a request for attention set by pedir_atencao.
  gtk_window_set_urgency_hint(self->janela_, FALSE);
  return FALSE;
}

// GTK forgets a size set with gtk_window_resize once it has sent it; a
// configure from the window manager for an older state (a move, new size
// hints) then makes it ask for that state instead, and the size set is lost.
// Set it again until a configure shows it, a few times at most so that a
// window manager that refuses the size is not fought.
gboolean JanelaGtk::ao_configurar(GtkWidget*, GdkEventConfigure* e, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  auto& pedido = self->tamanho_pedido_;
  if (!pedido) return FALSE;
  // E.g. asked for 800×600 and configured at 640×480, the size is sent again; the fifth mismatch
  // gives up, so at most four resends.
  if ((e->width == pedido->largura && e->height == pedido->altura) || ++pedido->reenvios > 4) {
    pedido.reset();
    return FALSE;
  }
  gtk_window_resize(self->janela_, pedido->largura, pedido->altura);
  return FALSE;
}

gboolean JanelaGtk::ao_pressionar(GtkWidget*, GdkEventButton* e, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // iniciar_arrasto needs the button, the root coordinates and the event time of the press that
  // starts a drag.
  self->ultima_pressao_ = {e->button, e->x_root, e->y_root, e->time};
  return FALSE;
}

void JanelaGtk::ao_carregar(WebKitWebView*, WebKitLoadEvent evento, gpointer dados) {
  // A new document: channels of the earlier one are dead.
  if (evento != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<JanelaGtk*>(dados);
  // The bump makes chamada.canal refuse stream ids from the earlier document.
  ++self->geracao_da_pagina_;
  self->canais_.encerrar_todos();
}

gboolean JanelaGtk::ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                               gpointer dados) {
  // The response checks apply only to views with a blocker.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && !static_cast<JanelaGtk*>(dados)->bloqueio_.empty()) {
    auto* resposta_da_politica = WEBKIT_RESPONSE_POLICY_DECISION(decisao);
    auto* resposta = webkit_response_policy_decision_get_response(resposta_da_politica);
    // WebKit types the refusal application/octet-stream and would drop it:
    // a blocked frame loads empty instead.
    if (eh_endereco_de_bloqueio(webkit_uri_response_get_uri(resposta))) {
      webkit_policy_decision_use(decisao);
      return TRUE;
    }
    // A download would be requested by the network process, out of the
    // blocker's reach: this view downloads nothing.
    if (deve_recusar_resposta(resposta_da_politica)) {
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    }
  }
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No pop-up windows; links meant for the browser go through the opener.
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    // A file dropped on the window never replaces the page.
    if (uri != nullptr && g_str_has_prefix(uri, "file:")) {
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean JanelaGtk::ao_pedir_permissao(WebKitWebView*, WebKitPermissionRequest* pedido, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // Other kinds (notifications, location, ...) keep the engine's answer: refused.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(pedido)) return FALSE;
  auto* midia = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(pedido);
  PedidoDeMidia o_que;
  o_que.microfone = webkit_user_media_permission_is_for_audio_device(midia) != FALSE;
  o_que.camera = webkit_user_media_permission_is_for_video_device(midia) != FALSE;
  o_que.tela = webkit_user_media_permission_is_for_display_device(midia) != FALSE;
  // The request names no origin: the page's address does. Only pages of the
  // local content origin, whose origin is that constant, are ever asked about.
  const char* uri = webkit_web_view_get_uri(self->webview_);
  // Local requires the bridge, a live window and a page address on the local origin; anything else
  // is decided as not local. TRUE claims the request, which may be answered later through a
  // prompt.
  const bool local = self->ponte_ && !self->destruida_ && uri != nullptr && eh_origem_local(uri);
  self->decidir_pedido(Ref<WebKitPermissionRequest>::compartilhar(pedido), std::string(kOrigemLocal), o_que, local);
  return TRUE;
}

void JanelaGtk::decidir_pedido(Ref<WebKitPermissionRequest> pedido, const std::string& origem, const PedidoDeMidia& o_que,
                               bool pagina_local) {
  // The verdict depends on the local flag, the origin and the stored decisions; a Perguntar
  // verdict carries the types still to ask about.
  auto veredito = decidir_pedido_de_midia(pagina_local, origem, o_que, app_.montagem().decisoes_de_midia.get());
  switch (veredito.tipo) {
    case VereditoDeMidia::Tipo::Permitir:
      webkit_permission_request_allow(pedido.get());
      return;
    case VereditoDeMidia::Tipo::Negar:
      webkit_permission_request_deny(pedido.get());
      return;
    case VereditoDeMidia::Tipo::Perguntar:
      // Queued in arrival order; mostrar_pergunta opens a prompt only when none is open.
      perguntas_.push_back({std::move(pedido), origem, o_que, std::move(veredito.a_perguntar)});
      mostrar_pergunta();
      return;
  }
}

void JanelaGtk::mostrar_pergunta() {
  // At most one prompt at a time; requests queued behind it are decided again once it is answered.
  if (dialogo_ != nullptr || perguntas_.empty() || destruida_) return;
  const auto& p = perguntas_.front();
  // Modal and destroyed with the parent; the two buttons map to REJECT and ACCEPT.
  GtkWidget* d = gtk_message_dialog_new(janela_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                        texto_da_pergunta(p.origem, p.tipos).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", "A escolha fica guardada pra próxima vez.");
  gtk_dialog_add_button(GTK_DIALOG(d), std::string(kBloquear).c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(d), std::string(kPermitir).c_str(), GTK_RESPONSE_ACCEPT);
  gtk_window_set_title(GTK_WINDOW(d), (app_.contexto().nome + " — permissão").c_str());
  g_signal_connect(d, "response", G_CALLBACK(ao_responder_pergunta), this);
  dialogo_ = d;
  gtk_widget_show_all(d);
}

void JanelaGtk::ao_responder_pergunta(GtkDialog* d, gint resposta, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // Keeps the window alive across the decisions made below.
  auto manter = self->shared_from_this();
  gtk_widget_destroy(GTK_WIDGET(d));
  self->dialogo_ = nullptr;
  // An empty queue leaves nothing to answer.
  if (self->perguntas_.empty()) return;
  auto p = std::move(self->perguntas_.front());
  self->perguntas_.pop_front();
  // Escape and the window's close button answer neither: refused this once.
  const auto escolha = resposta == GTK_RESPONSE_ACCEPT   ? EscolhaDoUsuario::Permitir
                       : resposta == GTK_RESPONSE_REJECT ? EscolhaDoUsuario::Bloquear
                                                         : EscolhaDoUsuario::Fechou;
  auto* decisoes = self->app_.montagem().decisoes_de_midia.get();
  // registrar_escolha stores the choice in decisoes and tells whether this request is allowed.
  if (registrar_escolha(escolha, p.origem, p.tipos, decisoes)) {
    webkit_permission_request_allow(p.pedido.get());
  } else {
    webkit_permission_request_deny(p.pedido.get());
  }
  // The choice may answer the requests that waited behind it.
  auto esperando = std::move(self->perguntas_);
  self->perguntas_.clear();
  // Each waiting request is decided again with pagina_local true; any still undecided is queued
  // again and opens the next prompt.
  for (auto& q : esperando) self->decidir_pedido(std::move(q.pedido), q.origem, q.o_que, true);
}

gboolean JanelaGtk::ao_receber_mensagem(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* resposta,
                                        gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  // FALSE leaves the reply to WebKit for a window that is gone.
  if (self->destruida_) return FALSE;
  const std::string texto = texto_livre(jsc_value_to_string(valor));
  const char* uri = webkit_web_view_get_uri(self->webview_);
  // Locality comes from the view's current address, not from anything in the message.
  Origem origem{uri != nullptr && eh_origem_local(uri), uri ? uri : ""};

  Ref<JSCContext> contexto = Ref<JSCContext>::compartilhar(jsc_value_get_context(valor));
  // The reply is referenced and owned by a shared_ptr, so every copy of entregar keeps it alive
  // and the last copy unrefs it.
  webkit_script_message_reply_ref(resposta);
  std::shared_ptr<WebKitScriptMessageReply> dono(resposta, webkit_script_message_reply_unref);
  AplicacaoGtk* app = &self->app_;
  auto entregar = [contexto, dono](bool ok, const Json& v) {
    // The page gets the text of {"ok": ..., "valor": ...}; invalid UTF-8 is replaced instead of
    // throwing.
    const std::string corpo = Json{{"ok", ok}, {"valor", v}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* r = jsc_value_new_string(contexto.get(), corpo.c_str());
    webkit_script_message_reply_return_value(dono.get(), r);
    g_object_unref(r);
  };

  Chamada chamada;
  chamada.app = app;
  chamada.janela = self->shared_from_this();
  chamada.origem = std::move(origem);
  chamada.resposta = Respondedor([app, entregar](bool ok, Json v) {
    // An answer given on another thread is posted to the window thread, which owns the JS context
    // and the reply.
    if (g_main_context_is_owner(g_main_context_default())) {
      entregar(ok, v);
    } else {
      (void)app->na_thread_da_janela([entregar, ok, v = std::move(v)] { entregar(ok, v); });
    }
  });
  std::weak_ptr<JanelaGtk> fraca = self->shared_from_this();
  const uint64_t pagina = self->geracao_da_pagina_;
  // Only a channel whose stream this very page has opened.
  chamada.canal = [fraca, pagina](const Json& v) -> std::shared_ptr<CanalDaPagina> {
    if (!v.is_string()) return nullptr;
    auto id = canal_do_valor(v.get_ref<const std::string&>());
    auto j = fraca.lock();
    if (!id || !j || j->destruida() || j->geracao_da_pagina() != pagina) return nullptr;
    return j->canais().remetente(*id);
  };

  auto mensagem = Json::parse(texto, nullptr, false);
  // Malformed messages are also answered, so the page's promise never hangs; TRUE tells WebKit the
  // reply is handled.
  if (mensagem.is_discarded() || !mensagem.is_object() || !mensagem.contains("cmd") || !mensagem["cmd"].is_string()) {
    chamada.resposta.rejeitar("invalid message: expected {cmd, args}");
    return TRUE;
  }
  chamada.comando = mensagem["cmd"].get<std::string>();
  // args is optional and defaults to an empty object.
  chamada.argumentos = mensagem.contains("args") ? mensagem["args"] : Json::object();
  app->ponte().receber(std::move(chamada));
  return TRUE;
}

void JanelaGtk::ao_receber_consumo(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer dados) {
  auto* self = static_cast<JanelaGtk*>(dados);
  JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
  const char* uri = webkit_web_view_get_uri(self->webview_);
  // The same checks as a call: only the local page of this very view, and
  // only its own channels (a report names the stream it was read from).
  if (self->destruida_ || uri == nullptr || !eh_origem_local(uri) || !jsc_value_is_string(valor)) return;
  // A report that does not parse is dropped.
  if (auto relato = relato_de_consumo(texto_livre(jsc_value_to_string(valor)))) self->canais_.relatar(*relato);
}

// Every public query and action starts with this guard, which returns an error once the window has
// been destroyed.
#define VIVA() \
  if (destruida_) return sem_janela()

Resultado<TamanhoFisico> JanelaGtk::tamanho_interno() {
  VIVA();
  int l = 0, a = 0;
  gtk_window_get_size(janela_, &l, &a);
  const double s = escala();
  // Logical size times scale, e.g. 800×600 at scale 2 reports 1600×1200.
  return TamanhoFisico{static_cast<uint32_t>(l * s), static_cast<uint32_t>(a * s)};
}

Resultado<TamanhoFisico> JanelaGtk::tamanho_externo() {
  VIVA();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(janela_));
  // Before realization there is no GdkWindow and so no frame; the inner size stands in.
  if (g == nullptr) return tamanho_interno();
  GdkRectangle r;
  gdk_window_get_frame_extents(g, &r);
  const double s = escala();
  return TamanhoFisico{static_cast<uint32_t>(r.width * s), static_cast<uint32_t>(r.height * s)};
}

Resultado<PosicaoFisica> JanelaGtk::posicao_externa() {
  VIVA();
  int x = 0, y = 0;
  gtk_window_get_position(janela_, &x, &y);
  const double s = escala();
  return PosicaoFisica{static_cast<int32_t>(x * s), static_cast<int32_t>(y * s)};
}

Resultado<PosicaoFisica> JanelaGtk::posicao_interna() {
  VIVA();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(janela_));
  if (g == nullptr) return posicao_externa();
  int x = 0, y = 0;
  // The client area's origin in root coordinates, inside the frame, where gtk_window_get_position
  // gives the frame's corner.
  gdk_window_get_origin(g, &x, &y);
  const double s = escala();
  return PosicaoFisica{static_cast<int32_t>(x * s), static_cast<int32_t>(y * s)};
}

Resultado<double> JanelaGtk::fator_de_escala() {
  VIVA();
  return escala();
}

Resultado<std::optional<Monitor>> JanelaGtk::monitor_atual() {
  VIVA();
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(janela_));
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(janela_));
  // An unrealized window reports the primary monitor.
  GdkMonitor* m = g ? gdk_display_get_monitor_at_window(d, g) : gdk_display_get_primary_monitor(d);
  if (m == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_de(m));
}

Resultado<std::optional<Monitor>> JanelaGtk::monitor_primario() {
  VIVA();
  GdkMonitor* m = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(janela_)));
  // When the display names no primary monitor, the first one stands in.
  if (m == nullptr) m = gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(janela_)), 0);
  if (m == nullptr) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_de(m));
}

Resultado<std::vector<Monitor>> JanelaGtk::monitores() {
  VIVA();
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(janela_));
  std::vector<Monitor> todos;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) todos.push_back(monitor_de(gdk_display_get_monitor(d, i)));
  return todos;
}

Resultado<bool> JanelaGtk::maximizada() {
  VIVA();
  return gtk_window_is_maximized(janela_) != FALSE;
}
Resultado<bool> JanelaGtk::minimizada() {
  VIVA();
  return (estado_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
Resultado<bool> JanelaGtk::visivel() {
  VIVA();
  return gtk_widget_get_visible(GTK_WIDGET(janela_)) != FALSE;
}
Resultado<bool> JanelaGtk::focada() {
  VIVA();
  return gtk_window_is_active(janela_) != FALSE;
}
Resultado<bool> JanelaGtk::decorada() {
  VIVA();
  return gtk_window_get_decorated(janela_) != FALSE;
}
Resultado<bool> JanelaGtk::redimensionavel() {
  VIVA();
  return gtk_window_get_resizable(janela_) != FALSE;
}
Resultado<bool> JanelaGtk::sempre_no_topo() {
  VIVA();
  return (estado_ & GDK_WINDOW_STATE_ABOVE) != 0;
}
Resultado<std::string> JanelaGtk::titulo() {
  VIVA();
  const char* t = gtk_window_get_title(janela_);
  return std::string(t ? t : "");
}

Resultado<void> JanelaGtk::mostrar() {
  VIVA();
  // An explicit show cancels a deferred one, and so does esconder, so mostrar_se_adiada cannot
  // undo a hide.
  mostrar_depois_ = false;
  gtk_widget_show_all(GTK_WIDGET(janela_));
  return {};
}
Resultado<void> JanelaGtk::esconder() {
  VIVA();
  mostrar_depois_ = false;
  gtk_widget_hide(GTK_WIDGET(janela_));
  return {};
}
Resultado<void> JanelaGtk::minimizar() {
  VIVA();
  gtk_window_iconify(janela_);
  return {};
}
Resultado<void> JanelaGtk::desminimizar() {
  VIVA();
  gtk_window_deiconify(janela_);
  return {};
}
Resultado<void> JanelaGtk::maximizar() {
  VIVA();
  gtk_window_maximize(janela_);
  return {};
}
Resultado<void> JanelaGtk::desmaximizar() {
  VIVA();
  gtk_window_unmaximize(janela_);
  return {};
}
Resultado<void> JanelaGtk::focar() {
  VIVA();
  gtk_window_present_with_time(janela_, GDK_CURRENT_TIME);
  return {};
}
Resultado<void> JanelaGtk::pedir_fechamento() {
  VIVA();
  gtk_window_close(janela_);
  return {};
}

Resultado<void> JanelaGtk::definir_tamanho(Tamanho t) {
  VIVA();
  double l = 0, a = 0;
  // A logical size is used as given; a physical one is divided by the scale, e.g. 1600×1200 at
  // scale 2 is 800×600, while physical 1×1 at scale 2 becomes 0.5 and is refused.
  if (const auto* logico = std::get_if<TamanhoLogico>(&t)) {
    l = logico->largura;
    a = logico->altura;
  } else {
    const auto& f = std::get<TamanhoFisico>(t);
    l = f.largura / escala();
    a = f.altura / escala();
  }
  if (l < 1 || a < 1) return falha("a window size must be at least 1 × 1");
  const int largura = static_cast<int>(std::lround(l));
  const int altura = static_cast<int>(std::lround(a));
  gtk_window_resize(janela_, largura, altura);
  // Only a mapped window gets configure events to compare with; ao_configurar then resends the
  // size until one shows it.
  if (gtk_widget_get_mapped(GTK_WIDGET(janela_))) tamanho_pedido_ = TamanhoPedido{largura, altura};
  return {};
}

Resultado<void> JanelaGtk::definir_tamanho_minimo(std::optional<TamanhoLogico> minimo) {
  VIVA();
  GdkGeometry g{};
  GdkWindowHints dicas = GdkWindowHints(0);
  if (minimo) {
    g.min_width = static_cast<int>(std::lround(minimo->largura));
    g.min_height = static_cast<int>(std::lround(minimo->altura));
    dicas = GDK_HINT_MIN_SIZE;
  }
  // No minimum clears the hints, passing no geometry and no flags.
  gtk_window_set_geometry_hints(janela_, nullptr, minimo ? &g : nullptr, dicas);
  // GTK hands new hints to the window manager at its next layout; a size or
  // move asked for right after must not be checked against the old ones.
  if (GdkWindow* janela = gtk_widget_get_window(GTK_WIDGET(janela_))) gdk_window_set_geometry_hints(janela, &g, dicas);
  return {};
}

Resultado<void> JanelaGtk::definir_posicao(PosicaoFisica p) {
  VIVA();
  const double s = escala();
  // Physical to logical, rounded, e.g. x 301 at scale 2 becomes 151.
  const int x = static_cast<int>(std::lround(p.x / s));
  const int y = static_cast<int>(std::lround(p.y / s));
  // A window manager that keeps windows on screen (mutter) checks a move
  // against the size it knows, while a size set just before still waits for
  // GTK's next layout: the move would be pulled back by the old size. Both
  // go in one request then.
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(janela_));
  if (tamanho_pedido_ && g != nullptr) gdk_window_move_resize(g, x, y, tamanho_pedido_->largura, tamanho_pedido_->altura);
  gtk_window_move(janela_, x, y);
  return {};
}

Resultado<void> JanelaGtk::definir_sempre_no_topo(bool ativo) {
  VIVA();
  gtk_window_set_keep_above(janela_, ativo);
  return {};
}

Resultado<void> JanelaGtk::iniciar_arrasto() {
  VIVA();
  // No press has been recorded yet.
  if (ultima_pressao_.botao == 0) return falha("no pointer button press to drag with");
  // The press must still be held: a drag begun after the release would
  // leave the window following the bare pointer until the next click.
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(janela_));
  GdkSeat* assento = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(janela_)));
  GdkDevice* ponteiro = gdk_seat_get_pointer(assento);
  GdkModifierType estado = GdkModifierType(0);
  if (g != nullptr && ponteiro != nullptr) gdk_window_get_device_position(g, ponteiro, nullptr, nullptr, &estado);
  const guint botao = ultima_pressao_.botao;
  // Button n is checked against GDK_BUTTON1_MASK shifted by n−1, e.g. button 3 against
  // GDK_BUTTON3_MASK; a number outside 1–5 is refused.
  if (botao < 1 || botao > 5 || (estado & (GDK_BUTTON1_MASK << (botao - 1))) == 0) {
    return falha("no pointer button held to drag with");
  }
  gtk_window_begin_move_drag(janela_, static_cast<gint>(ultima_pressao_.botao), static_cast<gint>(ultima_pressao_.x_raiz),
                             static_cast<gint>(ultima_pressao_.y_raiz), ultima_pressao_.tempo);
  return {};
}

Resultado<void> JanelaGtk::pedir_atencao() {
  VIVA();
  gtk_window_set_urgency_hint(janela_, TRUE);
  return {};
}

Resultado<void> JanelaGtk::definir_sobreposicao(std::optional<ImagemRgba> imagem) {
  VIVA();
  sobreposicao_ = std::move(imagem);
  aplicar_icone();
  return {};
}

Resultado<std::string> JanelaGtk::endereco() {
  VIVA();
  const char* uri = webkit_web_view_get_uri(webview_);
  // The view has no address before its first load.
  if (uri == nullptr) return falha("the web view has no address");
  return std::string(uri);
}

Resultado<void> JanelaGtk::navegar(const std::string& endereco) {
  VIVA();
  // While the WebSocket filter is pending, the address replaces the waiting load, so nothing loads
  // early.
  if (esperando_filtro_) {
    carga_pendente_ = app_.endereco_de(endereco);
    return {};
  }
  carregar(app_.endereco_de(endereco));
  return {};
}

Resultado<void> JanelaGtk::estado_do_bloqueio() {
  VIVA();
  // An error when no blocker was configured, or the setup error kept by the constructor.
  if (bloqueio_.empty()) return falha("no request blocker was asked for");
  if (erro_do_bloqueio_) return falha(*erro_do_bloqueio_);
  return {};
}

std::optional<uint32_t> JanelaGtk::processo_do_navegador() {
  if (destruida_) return std::nullopt;
  // WebKit's web and network processes are children of this process.
  return static_cast<uint32_t>(::getpid());
}

Resultado<void> JanelaGtk::redefinir_permissoes(const std::vector<TipoDeMidia>& tipos, const std::string& origem,
                                                std::function<void(bool)> ao_concluir) {
  VIVA();
  const auto& decisoes = app_.montagem().decisoes_de_midia;
  if (!decisoes) return falha("this web view keeps no media decisions");
  // A decision that cannot reach the disk still holds for the session.
  (void)decisoes->definir(origem, tipos, DecisaoDeMidia::Perguntar);
  // The engine's own grant goes too: the next page load asks again.
  contornos::esquecer_concessoes_de_captura(webview_, tipos);
  // The completions come later, as an engine's own would.
  return app_.na_thread_da_janela([f = std::move(ao_concluir), n = tipos.size()] {
    for (std::size_t i = 0; i < n; ++i) f(true);
  });
}

#undef VIVA

}  // namespace shell::gtk
