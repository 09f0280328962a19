// The music window: a second window on the video platform's embed page,
// whose advertising and analytics requests are refused inside the process.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/aplicacao.h"

namespace vandrel {

inline constexpr std::string_view kRotuloDaJanelaDeMusica = "musica";
inline constexpr std::string_view kTituloDaJanelaDeMusica = "Vandrel — Música";
inline constexpr double kLarguraDaJanelaDeMusica = 480;
inline constexpr double kAlturaDaJanelaDeMusica = 270;
inline constexpr std::string_view kConsultaDoEmbed = "?autoplay=1&enablejsapi=1&modestbranding=1";
inline constexpr std::string_view kFalhaDoBloqueio = "[musica] não consegui registrar o bloqueio de anúncio: ";

// Advertising network, ad syndication, ad services, web analytics, tag
// manager, tag services, the ad service under the platform owner's domain,
// and a numbered page-ad host (already covered by the second name).
inline constexpr std::array<std::string_view, 8> HOSTS_DE_ANUNCIO = {
    "doubleclick.net",      "googlesyndication.com", "googleadservices.com", "google-analytics.com",
    "googletagmanager.com", "googletagservices.com", "adservice.google.com", "pagead2.googlesyndication.com",
};

// The embed page's origin this executable was built with; placed at start.
struct OrigemDoEmbed {
  explicit OrigemDoEmbed(std::string o) : origem(std::move(o)) {}
  std::string origem;
};

// True when the text holds a name of HOSTS_DE_ANUNCIO, also once its
// percent-encoded unreserved characters are decoded.
bool eh_host_de_anuncio(std::string_view texto);

// `origem` + "/embed/" + the id percent-encoded as one path segment + the
// query. Nothing for "." and "..": no encoding keeps them a segment of their
// own (the address parser takes "%2E%2E" for ".." as well).
std::optional<std::string> endereco_do_embed(std::string_view origem, std::string_view video_id);

// Title, size, the embed address, the engine's arguments and the blocker.
shell::DefinicaoDeJanela definicao_da_janela_de_musica(std::string endereco);

// `tocar_musica`: opens the window, or navigates the existing one and shows
// it. Blocks the calling thread (not the window thread) until done.
shell::Resultado<void> abrir_janela_de_musica(shell::Aplicacao& app, std::string_view video_id);

// On the window thread, for a new music window: the failure line on standard
// error when its blocker is not in place.
void instalar_bloqueio_de_anuncios(shell::Janela& janela);

// `fechar_musica`: a close request on the music window, as its close button
// makes; nothing without one. Blocks until the window thread has done it.
void fechar_janela_de_musica(shell::Aplicacao& app);

}  // namespace vandrel
