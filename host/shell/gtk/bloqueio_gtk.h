// The request blocker of a web view on WebKitGTK. A web-process extension
// sends matching requests to a scheme of the host's, answered 403
// "Blocked"; it never sees WebSocket connections (a content-filter rule
// refuses those) nor the requests of service and shared workers (both are
// off in such a view).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobjeto.h"
#include "shell/resultado.h"

namespace shell::gtk {

inline constexpr const char* kEsquemaDeBloqueio = "vandrel-bloqueio";

// True for the block scheme's addresses (a blocked frame commits one).
bool eh_endereco_de_bloqueio(const char* uri);

// The folders looked in for the extension, in order: beside the executable
// (the build tree), then the installed tree's <prefix>/lib/vandrel/web-extensions.
std::vector<std::filesystem::path> pastas_da_extensao(const std::filesystem::path& executavel);

// The first of those folders that holds the extension, once it loads here;
// otherwise why not.
Resultado<std::filesystem::path> achar_extensao(const std::filesystem::path& executavel);

// WebKit content rules refusing WebSocket connections to addresses that
// hold a name (case-sensitive) or encode an unreserved character.
std::string regras_de_websocket(const std::vector<std::string>& nomes);

struct ContextoDeBloqueio {
  Ref<WebKitWebContext> contexto;
  // Why the extension is not loaded; the rest of the blocker still is.
  std::optional<std::string> erro;
};

// An ephemeral web context of its own, with the extension, the block scheme
// and web processes in the sandbox; any download it still starts is
// cancelled at once.
ContextoDeBloqueio novo_contexto_de_bloqueio(const std::vector<std::string>& nomes);

// Service workers and shared workers off: their requests bypass the
// extension. So do downloads, which the network process requests itself:
// `<a download>` becomes a plain link (its request and each redirect hop
// pass the extension) and `deve_recusar_resposta` refuses what would
// still be downloaded.
void desligar_o_que_passa_pelo_bloqueio(WebKitSettings* ajustes);

// For a frame's response in a view with the blocker: true when WebKit would
// download it rather than show it (an attachment, or a type it cannot show).
bool deve_recusar_resposta(WebKitResponsePolicyDecision* decisao);

// Compiles the WebSocket rules and adds them to `conteudo`; `pronto` runs on
// the window thread once done, also when they could not be made.
void instalar_filtro_de_websocket(WebKitUserContentManager* conteudo, const std::vector<std::string>& nomes,
                                  const std::string& identificador, std::function<void()> pronto);

}  // namespace shell::gtk
