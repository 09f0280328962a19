#include "shell/gtk/contornos.h"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace shell::gtk::contornos {

namespace {

std::vector<std::string_view> palavras(std::string_view texto) {
  std::vector<std::string_view> p;
  size_t i = 0;
  while (i < texto.size()) {
    size_t fim = texto.find(' ', i);
    if (fim == std::string_view::npos) fim = texto.size();
    if (fim > i) p.push_back(texto.substr(i, fim - i));
    i = fim + 1;
  }
  return p;
}

}  // namespace

void desligar_recurso(WebKitSettings* ajustes, const char* identificador) {
  WebKitFeatureList* lista = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
    WebKitFeature* recurso = webkit_feature_list_get(lista, i);
    if (std::string_view(webkit_feature_get_identifier(recurso)) == identificador) {
      webkit_settings_set_feature_enabled(ajustes, recurso, FALSE);
    }
  }
  webkit_feature_list_unref(lista);
}

namespace {
bool gl_desligado_aqui = false;
bool composicao_desligada_aqui = false;
constexpr char kSemComposicao[] = "WEBKIT_DISABLE_COMPOSITING_MODE";
}  // namespace

void antes_do_gtk() {
  // The web views paint without GL (configurar_ajustes) and no widget of
  // the host uses it: GDK would still load the GL driver while it opens the
  // display, which is most of GTK's start. A value the user set is kept.
  if (getenv("GDK_GL") == nullptr) {
    setenv("GDK_GL", "disable", 1);
    gl_desligado_aqui = true;
  }
}

void depois_do_gtk() {
  // GDK has read it; programs the host opens (a link's browser) get the
  // environment the user gave.
  if (gl_desligado_aqui) unsetenv("GDK_GL");
  gl_desligado_aqui = false;
}

void antes_do_webkit() {
  // Without a GPU (virtual displays, remote sessions, XWayland on a headless
  // compositor) DMA-BUF rendering into an X11 window shows an empty window;
  // WebKit falls back to shared memory with this set.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 0);
  // WebKit decides once, as the first web view is made and before any of
  // its settings can be given, whether this process may use acceleration:
  // it asks GTK for a GL context, which GDK refuses (GDK_GL), and warns
  // "Disabled hardware acceleration because GTK failed to initialize GL" on
  // every start. This is the engine's own way to be told the host's choice
  // (configurar_ajustes) beforehand. A value the user set is kept.
  if (getenv(kSemComposicao) == nullptr) {
    setenv(kSemComposicao, "1", 1);
    composicao_desligada_aqui = true;
  }
}

void depois_da_primeira_web_view() {
  // WebKit has read it; programs the host opens get the user's environment.
  if (composicao_desligada_aqui) unsetenv(kSemComposicao);
  composicao_desligada_aqui = false;
}

void configurar_contexto(WebKitWebContext* contexto) {
  webkit_web_context_set_cache_model(contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Web processes run in bubblewrap: the music window shows a remote page.
  webkit_web_context_set_sandbox_enabled(contexto, TRUE);
}

void configurar_ajustes(WebKitSettings* ajustes) {
  // Composited with GL, the web process loads a GL driver (llvmpipe where
  // there is no GPU) of some 60 MB of its own, a quarter of the engine's
  // tree; the pages are a chat client's views, which the CPU paints well.
  // Revisit when WebKit paints without GL at the same cost.
  webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void aplicar_argumentos_do_navegador(WebKitSettings* ajustes, std::string_view argumentos) {
  for (auto arg : palavras(argumentos)) {
    if (arg == "--autoplay-policy=no-user-gesture-required") {
      webkit_settings_set_media_playback_requires_user_gesture(ajustes, FALSE);
    } else if (arg == "--disable-background-timer-throttling") {
      desligar_recurso(ajustes, "HiddenPageDOMTimerThrottling");
      desligar_recurso(ajustes, "DOMTimersThrottling");
    } else if (arg == "--disable-renderer-backgrounding" || arg == "--disable-backgrounding-occluded-windows") {
      desligar_recurso(ajustes, "PageVisibilityBasedProcessSuppression");
      desligar_recurso(ajustes, "HiddenPageCSSAnimationSuspension");
    } else if (arg.substr(0, 19) == "--disable-features=" &&
               arg.find("IntensiveWakeUpThrottling") != std::string_view::npos) {
      desligar_recurso(ajustes, "HiddenPageDOMTimerThrottlingAutoIncreases");
    }
  }
}

WebKitWebsitePolicies* politicas_do_site(std::string_view argumentos) {
  for (auto arg : palavras(argumentos)) {
    // Web Audio follows the site policy, not the media-element setting.
    if (arg == "--autoplay-policy=no-user-gesture-required") {
      return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    }
  }
  return webkit_website_policies_new();
}

void esquecer_concessoes_de_captura(WebKitWebView* webview, const std::vector<TipoDeMidia>& tipos) {
  for (auto tipo : tipos) {
    if (tipo == TipoDeMidia::Microfone) {
      if (webkit_web_view_get_microphone_capture_state(webview) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
        webkit_web_view_set_microphone_capture_state(webview, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
      }
    } else if (webkit_web_view_get_camera_capture_state(webview) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
      webkit_web_view_set_camera_capture_state(webview, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    }
  }
}

}  // namespace shell::gtk::contornos
