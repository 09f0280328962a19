// The host's built-in configuration: identity, the main window, where the
// page comes from, the updater's settings, the icons. Fixed when the host is
// built; nothing is read at run time.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/aplicacao.h"
#include "shell/atualizador/versao.h"

namespace vandrel::config {

struct ClientAssetTable;

inline constexpr std::string_view kNomeDoProduto = "Vandrel";
inline constexpr std::string_view kVersao = "0.31.6";
inline constexpr std::string_view kIdentificador = "com.vandrel.app";
inline constexpr std::string_view kNomeDoPacote = "vandrel";
inline constexpr std::string_view kDescricao = "Vandrel — chat, voz e vídeo leve e self-hosted";
inline constexpr std::string_view kAutores = "";

inline constexpr std::string_view kRotuloDaJanelaPrincipal = "main";

// Passed whole to the web view's browser engine.
inline constexpr std::string_view kArgumentosDoNavegador =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion,"
    "IntensiveWakeUpThrottling --disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows --autoplay-policy=no-user-gesture-required";

// Development builds take the page from here instead of the embedded files.
inline constexpr std::string_view kServidorDeDesenvolvimento = "http://127.0.0.1:1420/";

inline constexpr std::string_view kCaminhoDoManifestoDeAtualizacao = "/atualizacao/latest.json";
inline constexpr std::string_view kModoDeInstalacao = "passive";

inline constexpr std::array<std::string_view, 4> kIconesDoInstalador = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

inline constexpr std::string_view kArquivoDoIconeDoAviso = "icone-aviso.png";
inline constexpr uint32_t kLadoDoIconeDaJanela = 32;
inline constexpr uint32_t kLadoDoIconeDoAviso = 128;

using shell::Versao;
using shell::analisar_versao;
using shell::comparar_versoes;

struct InformacaoDoPacote {
  std::string_view nome;
  Versao versao;
  std::string_view autores;
  std::string_view descricao;
  std::string_view nome_do_pacote;
};
// Built once, on first use.
const InformacaoDoPacote& informacao_do_pacote();

// The settings each executable is built with (the release and the test
// build differ), defined by the source vandrel_tabela_de_recursos() generates.
struct DefinicoesDeBuild {
  std::string_view origem_do_servico;
  std::string_view origem_da_fonte_css;
  std::string_view origem_da_fonte_arquivos;
  bool desenvolvimento = false;
  // Base64 of the minisign public-key file; empty when this build was given
  // none (then no update can be verified, so none is installed).
  std::string_view chave_publica_do_atualizador;
  // Test builds only: the key is read at start from this file (the tests
  // make the key pair); a missing file is no key.
  std::string_view arquivo_da_chave_do_atualizador;
  // Test builds only: a version other than kVersao; empty: kVersao.
  std::string_view versao;
  // Where the music window's embed page comes from.
  std::string_view origem_do_embed;
  // The engine's simulated capture devices instead of the system's: the
  // test executable only.
  bool dispositivos_de_captura_simulados = false;
};
const DefinicoesDeBuild& definicoes_de_build();

// Test builds only (those with a key file; empty otherwise): a pause at a
// named step of the host while the file "pausar-<passo>" exists in `pasta`,
// after it has written "em-pausa-<passo>" there, so that a test can kill
// the host at that moment.
using PausaDeTeste = std::function<void(const std::filesystem::path& pasta, std::string_view passo)>;
PausaDeTeste pausa_de_teste(const DefinicoesDeBuild& definicoes);

struct ConfiguracaoDoAtualizador {
  std::vector<std::string> enderecos;
  std::string chave_publica;
  std::string modo_de_instalacao;
};
ConfiguracaoDoAtualizador configuracao_do_atualizador(const DefinicoesDeBuild& definicoes);

// The one window the configuration defines.
shell::DefinicaoDeJanela janela_principal();

// Development builds only.
std::optional<std::string> servidor_de_desenvolvimento(const DefinicoesDeBuild& definicoes);

// 32 × 32 RGBA, 4,096 bytes: the windows' and the tray's icon.
const shell::ImagemRgba& icone_da_janela();
// The toast icon file's content: the emblem at 128 × 128 as PNG, the same
// bytes on every run.
const std::vector<uint8_t>& icone_do_aviso_png();

// The application context the shell is started with, less the command
// permission check (`verificar`), which the start-up adds from the
// capability of the main window. `tabela` must outlive the context.
shell::ContextoDaAplicacao contexto_da_aplicacao(const ClientAssetTable& tabela,
                                                 const DefinicoesDeBuild& definicoes);

}  // namespace vandrel::config
