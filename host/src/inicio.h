// Start-up and life cycle of the host: the setup hook, the window's close
// handling, the tray and its menu, the second launch and the orderly exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/aplicacao.h"
#include "shell/identidade_de_avisos.h"

namespace vandrel {

inline constexpr std::string_view kArgumentoDeAutostart = "--autostart";
inline constexpr std::string_view kIdDaBandeja = "principal";
inline constexpr std::string_view kDicaDaBandeja = "Vandrel";
inline constexpr std::string_view kItemAbrir = "abrir";
inline constexpr std::string_view kItemSair = "sair";
inline constexpr std::string_view kNomeDosAvisos = "Vandrel";

// What the setup hook needs besides the application.
struct PecasDoInicio {
  // Where the toast identity is recorded; nothing skips that step.
  std::shared_ptr<shell::IdentidadeDeAvisos> identidade;
  // The 128 x 128 RGBA PNG written as the toast icon.
  std::vector<uint8_t> icone_de_aviso_png;
  // Test builds: where the media decisions' writes pause, in the host
  // folder ("decisoes-antes", "decisoes-depois").
  std::function<void(const std::filesystem::path& pasta, std::string_view passo)> pausa_de_teste;
};

enum class EstadoInicial {
  ComoCriada,  // left as the shell created it
  Escondida,   // hidden in the tray
  Mostrada,    // shown, unminimised and focused (after an update)
};

// The update marker wins; otherwise only an argument equal to
// "--autostart" together with the start-minimised marker hides the window.
EstadoInicial decidir_estado_inicial(bool acabou_de_atualizar, const std::vector<std::string>& argumentos,
                                     bool iniciar_minimizado);

// The tray icon: id, icon, tooltip, the two menu items and the handlers.
shell::DefinicaoDeBandeja definicao_da_bandeja(const shell::ImagemRgba& icone);

// Records the display name and writes the icon file; every failure skips
// what depends on it, none stops start-up.
void registrar_identidade_de_avisos(shell::IdentidadeDeAvisos& identidade, const std::string& identificador,
                                    const std::vector<uint8_t>& icone_png);

// The setup hook; an error only when the tray cannot be created.
shell::Resultado<void> configurar_app(shell::Aplicacao& app, const PecasDoInicio& pecas);

// For every window: a close request hides it or ends the application.
void ao_evento_da_janela(shell::Aplicacao& app, shell::Janela& janela, shell::EventoDeJanela& evento);

// Deletes the session marker and ends the application with exit code 0.
void sair_do_app(shell::Aplicacao& app);

void ao_menu_da_bandeja(shell::Aplicacao& app, const std::string& id_do_item);
void ao_clique_na_bandeja(shell::Bandeja& bandeja, const shell::EventoDaBandeja& evento);
void ao_abrir_outra_instancia(shell::Aplicacao& app, const std::vector<std::string>& argumentos,
                              const std::string& pasta);

// Places `Preferencias` (from the marker "sair-ao-fechar" as it is now)
// and an empty `EstadoMini`; a state already placed is kept.
void gerenciar_estado_do_host(shell::EstadoGerenciado& estado, bool fechar_na_bandeja);

// The host's part of the application: context, command handler, setup
// hook, window-event handler, second-launch callback, managed state and the
// store of the web views' media decisions. Reads the marker "sair-ao-fechar"
// now.
shell::Montagem montar_aplicacao(shell::ContextoDaAplicacao contexto, PecasDoInicio pecas);

}  // namespace vandrel
