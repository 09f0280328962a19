// Engine settings and workarounds of this toolkit, in one place.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

#include "shell/permissoes.h"

namespace shell::gtk::contornos {

// Turns off one of WebKit's features by its identifier.
void desligar_recurso(WebKitSettings* ajustes, const char* identificador);
// Before GTK opens the display, and once it has.
void antes_do_gtk();
void depois_do_gtk();
// Before the first web process starts, once the display is open.
void antes_do_webkit();
// Once the first web view exists.
void depois_da_primeira_web_view();
void configurar_contexto(WebKitWebContext* contexto);
// Settings of every web view that keep the process tree light.
void configurar_ajustes(WebKitSettings* ajustes);
// Applies the browser-engine arguments where WebKit has an equivalent
// setting; the others have no meaning here and are kept as data only.
void aplicar_argumentos_do_navegador(WebKitSettings* ajustes, std::string_view argumentos);
// WebKit (2.50) answers a page's later microphone and camera requests itself
// while it keeps a grant, across page loads and new documents, until the
// view's capture of that kind ends: ending it (it stops a live capture of
// `tipos`) makes the engine forget the page's grants and ask again.
void esquecer_concessoes_de_captura(WebKitWebView* webview, const std::vector<TipoDeMidia>& tipos);
// The web view's autoplay policy from the same arguments (a new reference).
WebKitWebsitePolicies* politicas_do_site(std::string_view argumentos);

}  // namespace shell::gtk::contornos
