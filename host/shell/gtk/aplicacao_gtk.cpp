/*
 * Runs the desktop application on GTK and WebKitGTK. executar claims the single instance on the
 * session bus and builds the web context. It then registers the local scheme, whose requests
 * either serve the packaged resources or open a page channel, opens the configured windows and
 * runs the main loop until sair, reiniciar or the last window ends it. Windows and tray icons live
 * in maps keyed by label and id. Other threads reach the window thread through
 * na_thread_da_janela. After the loop ends, a restart replaces the process image with execv.
 */
#include "shell/gtk/aplicacao_gtk.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "shell/backend.h"
#include "shell/canal.h"
#include "shell/gtk/contornos.h"
#include "shell/gtk/bandeja_sni.h"
#include "shell/gtk/http_soup.h"
#include "shell/gtk/identidade_de_avisos.h"
#include "shell/gtk/inicio_com_login.h"
#include "shell/gtk/instancia_unica.h"
#include "shell/gtk/lancador_instalado.h"
#include "shell/gtk/teclas_x11.h"
#include "shell/modulos/modulos.h"
#include "shell/modulos/modulos_atalhos.h"
#include "shell/atualizador/modulos_atualizacao.h"
#include "shell/modulos/modulos_notificacao.h"
#include "shell/pastas_xdg.h"

namespace shell::gtk {

namespace {

// This is true only on the thread that owns the default main context at that moment.
bool na_thread_principal() { return g_main_context_is_owner(g_main_context_default()); }

// A heap box that carries a std::function through GLib's C callbacks; liberar_fechamento deletes
// it when its source is destroyed.
struct Fechamento {
  std::function<void()> f;
};

// G_SOURCE_REMOVE makes each queued closure run once.
gboolean executar_fechamento(gpointer dados) {
  static_cast<Fechamento*>(dados)->f();
  return G_SOURCE_REMOVE;
}

void liberar_fechamento(gpointer dados) { delete static_cast<Fechamento*>(dados); }

// The web view's data and cache under the program's identifier in the XDG
// data and cache homes; WebKit's own defaults where there is none.
WebKitWebContext* novo_contexto_web(const std::string& identificador) {
  auto dados = pasta_de_dados_do_usuario();
  auto cache = pasta_de_cache_do_usuario();
  // If either XDG folder is unknown, both fall back to WebKit's defaults rather than mixing the
  // two.
  if (!dados || !cache) return webkit_web_context_new();
  const std::string pasta_de_dados = (*dados / identificador).string();
  const std::string pasta_de_cache = (*cache / identificador).string();
  WebKitWebsiteDataManager* gerente = webkit_website_data_manager_new(
      "base-data-directory", pasta_de_dados.c_str(), "base-cache-directory", pasta_de_cache.c_str(), nullptr);
  WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(gerente);
  // The context keeps its own reference to the manager, so the one from _new is released here.
  g_object_unref(gerente);
  return contexto;
}

}  // namespace

// Every bridge module is registered here, before any window exists. The general pool has at least
// two workers even where hardware_concurrency answers 0 or 1.
AplicacaoGtk::AplicacaoGtk(Montagem montagem, std::vector<std::string> argumentos)
    : montagem_(std::move(montagem)),
      argumentos_(std::move(argumentos)),
      ponte_(montagem_.ao_comando, montagem_.contexto.verificar),
      tarefas_(std::make_unique<Tarefas>(std::max(2u, std::thread::hardware_concurrency()))),
      tarefas_do_atualizador_(std::make_unique<Tarefas>(kTrabalhadoresDoAtualizador)) {
  registrar_modulos(ponte_, montagem_.contexto.url_admitida);
  registrar_modulo_de_notificacao(ponte_);
  registrar_modulo_de_atalhos(ponte_, std::make_shared<TeclasX11>());
  std::error_code erro;
  // Reading /proc/self/exe as a link gives the started file's path. If that fails, the path stays
  // empty, and the login entry falls back to the name "vandrel".
  executavel_ = std::filesystem::read_symlink("/proc/self/exe", erro);
  if (erro) executavel_.clear();
  registrar_modulo_de_inicio(ponte_, executavel_.empty() ? std::string("vandrel") : executavel_.string(),
                             montagem_.argumentos_do_login);
  PecasDaAtualizacao atualizacao;
  atualizacao.http = std::make_shared<ClienteHttpSoup>();
  atualizacao.executavel = executavel_;
  atualizacao.tarefas = tarefas_do_atualizador_.get();
  // The launcher step captures the identifier by value, so the update module holds no reference
  // into montagem_.
  atualizacao.preparar = [identificador = montagem_.contexto.identificador](const std::filesystem::path& nova,
                                                                           const PastaDeInstalacao& destino) {
    return apontar_lancador(nova, destino, identificador);
  };
  registrar_modulo_de_atualizacao(ponte_, std::move(atualizacao));
}

AplicacaoGtk::~AplicacaoGtk() {
  // Tasks may still wait on closures that the ended loop will never run:
  // the process is ending, so the pools are left to the system.
  (void)tarefas_.release();
  (void)tarefas_do_atualizador_.release();
}

// A full URL (one containing "://") passes through unchanged. A path gets a leading "/" and is
// joined to the development server when one is set, with the server's trailing slashes trimmed;
// otherwise it goes to the local origin. For example, base "srv//" with "index.html" gives
// "srv/index.html".
std::string AplicacaoGtk::endereco_de(const std::string& caminho_ou_url) const {
  if (caminho_ou_url.find("://") != std::string::npos) return caminho_ou_url;
  std::string caminho = caminho_ou_url;
  if (caminho.empty() || caminho.front() != '/') caminho.insert(caminho.begin(), '/');
  if (montagem_.contexto.servidor_de_desenvolvimento) {
    std::string base = *montagem_.contexto.servidor_de_desenvolvimento;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + caminho;
  }
  return std::string(kOrigemLocal) + caminho;
}

// This is the local scheme's callback, and dados is the application registered in executar.
// Channel paths go to abrir_canal, but their id is dropped to nothing unless the request's URI is
// on the local origin, and abrir_canal then refuses the channel.
void AplicacaoGtk::ao_pedir_recurso(WebKitURISchemeRequest* pedido, gpointer dados) {
  auto* self = static_cast<AplicacaoGtk*>(dados);
  const char* caminho = webkit_uri_scheme_request_get_path(pedido);
  const char* uri = webkit_uri_scheme_request_get_uri(pedido);
  if (caminho != nullptr && std::string_view(caminho).starts_with(kPrefixoDoCaminhoDoCanal)) {
    auto id = canal_do_caminho(caminho);
    self->abrir_canal(pedido, uri != nullptr && eh_origem_local(uri) ? id : std::nullopt);
    return;
  }
  std::optional<RespostaDeRecurso> resposta;
  // Only the local host name serves files.
  if (uri != nullptr && eh_origem_local(uri) && self->montagem_.contexto.recursos) {
    // A request with no path is served as "/".
    resposta = self->montagem_.contexto.recursos(caminho ? caminho : "/");
  }
  guint status = 200;
  // Anything not served becomes a 404 with a "not found" body: a foreign host, a missing resource
  // callback or a resource the callback did not find.
  if (!resposta) {
    status = 404;
    RespostaDeRecurso nao_achado;
    nao_achado.tipo = "text/plain";
    const char texto[] = "not found";
    nao_achado.corpo.assign(texto, texto + sizeof(texto) - 1);
    resposta = std::move(nao_achado);
  }
  // The memory stream takes its own reference to the bytes, and the exact length goes with the
  // response.
  GBytes* bytes = g_bytes_new(resposta->corpo.data(), resposta->corpo.size());
  Ref<GInputStream> fluxo = Ref<GInputStream>::adotar(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  responder(pedido, status, *resposta, fluxo.get(), static_cast<gint64>(resposta->corpo.size()));
}

// Opens the stream that carries one channel, or answers 403 "channel refused". A refusal happens
// when there is no id, no web view or a method other than GET. It also happens when the window is
// not bridged, is destroyed or is showing a page off the local origin, or when the window's
// channels yield nothing for the id.
void AplicacaoGtk::abrir_canal(WebKitURISchemeRequest* pedido, std::optional<uint64_t> id) {
  std::shared_ptr<TuboDoCanal> tubo;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(pedido);
  // Only a page of the local origin in a web view with the bridge, asking
  // to read; nobody else can open a channel or take one over.
  if (id && view != nullptr && g_strcmp0(webkit_uri_scheme_request_get_http_method(pedido), "GET") == 0) {
    // The window is found by its web view, and the loop stops at the first match whether or not
    // that window qualifies.
    for (auto& [_, j] : janelas_) {
      if (j->webview() != view) continue;
      const char* da_pagina = webkit_web_view_get_uri(view);
      if (j->tem_ponte() && !j->destruida() && da_pagina != nullptr && eh_origem_local(da_pagina)) {
        tubo = j->canais().abrir(*id);
      }
      break;
    }
  }
  RespostaDeRecurso cabecalhos;
  // no-store keeps both the stream and the refusal out of any cache.
  cabecalhos.cabecalhos = {{"Cache-Control", "no-store"}};
  if (!tubo) {
    cabecalhos.tipo = "text/plain";
    const char texto[] = "channel refused";
    // Static data with no destroy notify is enough here, since the literal outlives the stream.
    GInputStream* recusa = g_memory_input_stream_new_from_data(texto, sizeof(texto) - 1, nullptr);
    responder(pedido, 403, cabecalhos, recusa, sizeof(texto) - 1);
    g_object_unref(recusa);
    return;
  }
  cabecalhos.tipo = "application/octet-stream";
  // The stream number goes to the page in this header, and the page repeats it in its consumption
  // reports.
  cabecalhos.cabecalhos.emplace_back(kCabecalhoDoFluxo, std::to_string(tubo->fluxo()));
  Ref<GInputStream> fluxo = Ref<GInputStream>::adotar(TuboDoCanal::novo_fluxo(tubo));
  // A length of -1 makes the body open-ended, read as the channel writes into it.
  responder(pedido, 200, cabecalhos, fluxo.get(), -1);
}

// Builds the response from the status, content type and extra headers, finishes the request and
// drops the local reference to the response.
void AplicacaoGtk::responder(WebKitURISchemeRequest* pedido, guint status, const RespostaDeRecurso& resposta,
                             GInputStream* corpo, gint64 tamanho) {
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(corpo, tamanho);
  webkit_uri_scheme_response_set_status(r, status, soup_status_get_phrase(status));
  webkit_uri_scheme_response_set_content_type(r, resposta.tipo.c_str());
  SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the content type set above: carry it too.
  soup_message_headers_replace(cabecalhos, "Content-Type", resposta.tipo.c_str());
  for (const auto& [nome, valor] : resposta.cabecalhos) {
    soup_message_headers_append(cabecalhos, nome.c_str(), valor.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, cabecalhos);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(pedido, r);
  g_object_unref(r);
}

// Labels must be unique. A window opened before setup has run (configurado_ still false) defers
// showing until executar's setup closure calls mostrar_se_adiada.
Resultado<std::shared_ptr<JanelaGtk>> AplicacaoGtk::abrir_janela(const DefinicaoDeJanela& definicao, bool ponte) {
  if (janelas_.count(definicao.rotulo) != 0) {
    return falha("a window with label `" + definicao.rotulo + "` already exists");
  }
  auto janela = std::make_shared<JanelaGtk>(*this, definicao, ponte, !configurado_);
  janelas_[definicao.rotulo] = janela;
  janela->iniciar(endereco_de(definicao.endereco));
  return janela;
}

Resultado<int> AplicacaoGtk::executar() {
  GError* erro = nullptr;
  // Without a session bus there is no single-instance check or tray, so start-up fails here.
  barramento_ = Ref<GDBusConnection>::adotar(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erro));
  if (!barramento_) {
    std::string texto = erro ? erro->message : "no session bus";
    g_clear_error(&erro);
    return falha("cannot reach the session bus: " + texto);
  }
  // A second launch hands over to the running instance and ends here,
  // before any window, marker or file.
  instancia_ = std::make_unique<InstanciaUnica>(
      barramento_.get(), montagem_.contexto.identificador, [this](std::vector<std::string> args, std::string pasta) {
        if (montagem_.ao_abrir_outra_instancia) montagem_.ao_abrir_outra_instancia(*this, std::move(args), pasta);
      });
  char* pasta = g_get_current_dir();
  // adquirir tells whether this is the first instance. If it is not, the arguments and working
  // folder have gone to the running instance, and this process ends with 0.
  auto primeira = instancia_->adquirir(argumentos_, pasta);
  g_free(pasta);
  if (!primeira) return Erro{primeira.erro()};
  if (!primeira.valor()) return 0;

  // The state hook runs before WebKit or any window exists, once per process.
  if (montagem_.ao_gerenciar_estado) montagem_.ao_gerenciar_estado(estado_);
  contornos::antes_do_webkit();
  contexto_web_ = Ref<WebKitWebContext>::adotar(novo_contexto_web(montagem_.contexto.identificador));
  contornos::configurar_contexto(contexto_web_.get());
  // The scheme is registered before any window opens, so the first load of every window reaches
  // ao_pedir_recurso.
  webkit_web_context_register_uri_scheme(contexto_web_.get(), std::string(kEsquemaLocal).c_str(), ao_pedir_recurso,
                                         this, nullptr);
  WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto_web_.get());
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, std::string(kEsquemaLocal).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, std::string(kEsquemaLocal).c_str());

  // Configured windows always get the bridge, and the first one that fails ends executar with its
  // error.
  for (const auto& definicao : montagem_.contexto.janelas) {
    auto r = abrir_janela(definicao, true);
    if (!r) return Erro{r.erro()};
  }

  // On the window thread, whose context dispatches their signals.
  avisos_ = std::make_unique<AvisosDbus>(montagem_.contexto.nome);
  lancador_ = std::make_unique<LancadorUnity>(montagem_.contexto.identificador + ".desktop");

  laco_ = g_main_loop_new(nullptr, FALSE);
  // The setup hook runs once the loop runs and the windows exist; only
  // then are the windows shown that it left as they were created.
  (void)na_thread_da_janela([this] {
    // configurado_ is set before the hook, so windows the hook opens are shown at once. A failing
    // hook stores its error and quits the loop, and executar returns that error after the loop.
    configurado_ = true;
    if (montagem_.ao_configurar) {
      auto r = montagem_.ao_configurar(*this);
      if (!r) {
        erro_de_configuracao_ = r.erro();
        g_main_loop_quit(laco_);
        return;
      }
    }
    for (auto& [_, j] : janelas_) j->mostrar_se_adiada();
  });
  g_main_loop_run(laco_);
  // Set as soon as the loop returns, so later na_thread_da_janela calls fail instead of queueing
  // closures that nothing would run.
  encerrado_ = true;
  g_main_loop_unref(laco_);
  laco_ = nullptr;

  if (erro_de_configuracao_) return falha("setup hook failed: " + *erro_de_configuracao_);
  if (reiniciar_) {
    std::vector<char*> argv;
    // argv points into argumentos_, which lives until execv, and ends with the null terminator
    // that execv needs.
    for (auto& a : argumentos_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The file at the path this process started from: after an update it
    // is the new tree's, while /proc/self/exe is still the old image.
    const std::string programa = executavel_.empty() ? std::string("/proc/self/exe") : executavel_.string();
    ::execv(programa.c_str(), argv.data());
    // execv returns only on failure, leaving errno set.
    return falha(std::string("could not restart: ") + std::strerror(errno));
  }
  return codigo_de_saida_;
}

std::shared_ptr<JanelaGtk> AplicacaoGtk::janela_gtk(std::string_view rotulo) {
  auto it = janelas_.find(rotulo);
  return it == janelas_.end() ? nullptr : it->second;
}

std::shared_ptr<Janela> AplicacaoGtk::janela(std::string_view rotulo) { return janela_gtk(rotulo); }

std::vector<std::shared_ptr<Janela>> AplicacaoGtk::janelas() {
  std::vector<std::shared_ptr<Janela>> todas;
  for (auto& [_, j] : janelas_) todas.push_back(j);
  return todas;
}

// For example, "about.html" gets the bridge, while an address containing "://" or an empty address
// gets none.
Resultado<std::shared_ptr<Janela>> AplicacaoGtk::criar_janela(const DefinicaoDeJanela& definicao) {
  // Windows made at run time show what they are given; only the local
  // content origin gets the bridge.
  auto r = abrir_janela(definicao, !definicao.endereco.empty() && definicao.endereco.find("://") == std::string::npos);
  if (!r) return Erro{r.erro()};
  return std::shared_ptr<Janela>(r.valor());
}

// The entry is erased only if it is this very window, so another window under the same label
// stays. The last window ending quits with 0 while the loop exists.
void AplicacaoGtk::janela_destruida(JanelaGtk& janela) {
  auto it = janelas_.find(janela.rotulo());
  if (it != janelas_.end() && it->second.get() == &janela) janelas_.erase(it);
  if (janelas_.empty() && laco_ != nullptr) sair(0);
}

void AplicacaoGtk::evento_da_janela(JanelaGtk& janela, EventoDeJanela& evento) {
  if (montagem_.ao_evento_da_janela) montagem_.ao_evento_da_janela(*this, janela, evento);
}

// Fails once the loop has ended. On the window thread the closure goes to
// g_main_context_invoke_full; any other thread gets an idle source at default priority attached to
// the default context. Either way GLib owns the Fechamento and frees it after its single run.
Resultado<void> AplicacaoGtk::na_thread_da_janela(std::function<void()> f) {
  if (encerrado_) return falha("the event loop has ended");
  if (na_thread_principal()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, executar_fechamento, new Fechamento{std::move(f)},
                               liberar_fechamento);
    return {};
  }
  // Never g_main_context_invoke from another thread: it runs the closure
  // right there whenever that thread can take the context, and a window
  // built off the window thread never reaches the X server.
  GSource* fonte = g_idle_source_new();
  g_source_set_priority(fonte, G_PRIORITY_DEFAULT);
  g_source_set_callback(fonte, executar_fechamento, new Fechamento{std::move(f)}, liberar_fechamento);
  g_source_attach(fonte, nullptr);
  g_source_unref(fonte);
  return {};
}

Resultado<void> AplicacaoGtk::emitir(const std::string& evento, const Json& carga) {
  // Event and payload are serialised into one script with invalid UTF-8 replaced rather than
  // thrown on. The script does nothing where the page has no __VANDREL__ object.
  const std::string script = "window.__VANDREL__&&window.__VANDREL__.__evento(" +
                             Json(evento).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                             carga.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  return na_thread_da_janela([this, script] {
    // The windows are checked when the closure runs on the window thread: only live, bridged
    // windows currently on the local origin receive the script.
    for (auto& [_, j] : janelas_) {
      if (!j->tem_ponte() || j->destruida()) continue;
      const char* uri = webkit_web_view_get_uri(j->webview());
      if (uri == nullptr || !eh_origem_local(uri)) continue;
      webkit_web_view_evaluate_javascript(j->webview(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  });
}

// On the window thread the loop quits directly; elsewhere the quit is queued. If the loop has
// already ended, the queued call is refused and the code is not recorded.
void AplicacaoGtk::sair(int codigo) {
  auto f = [this, codigo] {
    codigo_de_saida_ = codigo;
    if (laco_ != nullptr) g_main_loop_quit(laco_);
  };
  if (na_thread_principal()) {
    f();
  } else {
    (void)na_thread_da_janela(f);
  }
}

// The flag is set on the window thread; after the loop returns, executar sees reiniciar_ and
// executes the program again.
void AplicacaoGtk::reiniciar() {
  (void)na_thread_da_janela([this] {
    reiniciar_ = true;
    if (laco_ != nullptr) g_main_loop_quit(laco_);
  });
}

// Ids must be unique, and the icon is published on the session bus that executar opened.
Resultado<std::shared_ptr<Bandeja>> AplicacaoGtk::criar_bandeja(DefinicaoDeBandeja definicao) {
  if (bandejas_.count(definicao.id) != 0) return falha("a tray icon with id `" + definicao.id + "` already exists");
  auto r = BandejaSni::criar(*this, std::move(definicao), barramento_.get());
  if (!r) return Erro{r.erro()};
  std::shared_ptr<Bandeja> bandeja = r.valor();
  bandejas_[bandeja->id()] = bandeja;
  return bandeja;
}

std::shared_ptr<Bandeja> AplicacaoGtk::bandeja(std::string_view id) {
  auto it = bandejas_.find(id);
  return it == bandejas_.end() ? nullptr : it->second;
}

// Fails until executar has created the notification service. An identity with no recorded icon
// passes an empty icon name.
Resultado<void> AplicacaoGtk::mostrar_aviso(Aviso aviso) {
  if (!avisos_) return falha("the notification service is not available before start-up");
  // The icon that the toast identity recorded, as the system's toasts
  // take it from the identity.
  auto icone = IdentidadeDeAvisosXdg::icone_da_entrada(aviso.identidade);
  return avisos_->mostrar(std::move(aviso), icone ? icone->string() : std::string());
}

void AplicacaoGtk::definir_contagem_de_nao_lidas(uint32_t total) {
  // Does nothing before start-up, and the result of setting the count is dropped.
  if (lancador_) (void)lancador_->definir_contagem(total);
}

Resultado<void> AplicacaoGtk::abrir_url(const std::string& url) {
  GError* erro = nullptr;
  // Opens the URL with the system's default handler for it, and returns GLib's message on failure.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &erro)) {
    std::string texto = erro ? erro->message : "no handler for the URL";
    g_clear_error(&erro);
    return falha(texto);
  }
  return {};
}

}  // namespace shell::gtk

namespace shell {

Resultado<int> executar(Montagem montagem, std::vector<std::string> argumentos) {
  // The window's class (X11) and app id (Wayland) are the identifier, the
  // name of the desktop entries: docks match the window to them by it.
  g_set_prgname(montagem.contexto.identificador.c_str());
  // X11 first: through XWayland the window can be placed, kept above and
  // found by the X11 pieces; plain Wayland only where no X display exists.
  gdk_set_allowed_backends("x11,wayland");
  // The workaround hooks bracket gtk_init_check in this order, and the display is checked only
  // after both have run.
  gtk::contornos::antes_do_gtk();
  const bool aberto = gtk_init_check(nullptr, nullptr);
  gtk::contornos::depois_do_gtk();
  if (!aberto) return falha("cannot open the display");
  // GTK's start capitalises the class it derives from the program name.
  gdk_set_program_class(montagem.contexto.identificador.c_str());
  // The application lives on this stack frame, so its destructor runs after executar returns.
  gtk::AplicacaoGtk app(std::move(montagem), std::move(argumentos));
  return app.executar();
}

std::shared_ptr<IdentidadeDeAvisos> nova_identidade_de_avisos() {
  std::error_code erro;
  auto executavel = std::filesystem::read_symlink("/proc/self/exe", erro);
  // Falls back to the name "vandrel" when /proc/self/exe cannot be read as a link.
  return std::make_shared<gtk::IdentidadeDeAvisosXdg>(erro ? std::string("vandrel") : executavel.string());
}

}  // namespace shell
