/*
 * Builds the host's run-time configuration from compile-time constants and from the settings each
 * executable is built with. informacao_do_pacote and both icon getters build their value on the
 * first call and return the same object after that. contexto_da_aplicacao puts together the
 * shell's context from the main window, the icon, the updater settings and an asset lookup over
 * the given table. When a key file is set, the updater's swap phases also get test pauses, with
 * their files kept in that file's folder.
 */
#include "config/configuracao.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/emblema.h"
#include "config/recursos.h"

namespace vandrel::config {

const InformacaoDoPacote& informacao_do_pacote() {
  // The lambda runs once, when the static is first initialised; later calls reuse its result.
  static const InformacaoDoPacote informacao = [] {
    auto versao = analisar_versao(kVersao);
    // A constant of this file: only a broken build gets here.
    if (!versao) std::abort();
    return InformacaoDoPacote{kNomeDoProduto, *versao, kAutores, kDescricao, kNomeDoPacote};
  }();
  return informacao;
}

namespace {

std::string chave_do_arquivo(const std::filesystem::path& arquivo) {
  // Reads the whole file as binary. A missing or unreadable file yields an empty string, which
  // stands for "no key".
  std::ifstream f(arquivo, std::ios::binary);
  std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' ')) texto.pop_back();
  return texto;
}

// Test builds: while the file `pausa` exists the step waits there (at most
// a minute), after it has written `aviso`, so that a test can kill the host
// at that moment.
void pausar_enquanto_existir(const std::filesystem::path& pausa, const std::filesystem::path& aviso) {
  std::error_code e;
  // The error_code overload makes a failed check count as "absent" instead of throwing.
  if (!std::filesystem::exists(pausa, e)) return;
  // The notice is written before the wait, so a test sees it once the host has reached this step.
  std::ofstream(aviso) << "1";
  const auto fim = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls every 20 ms and returns as soon as the file is gone or the minute is up.
  while (std::filesystem::exists(pausa, e) && std::chrono::steady_clock::now() < fim) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The swap's pause files lie beside the key file: "pausar-na-troca-<fase>".
void pausar_na_troca(const std::filesystem::path& pasta, std::string_view fase) {
  // Only the pause file has the "na-troca" part; the notice is "em-pausa-<fase>", the same name
  // pausa_de_teste writes for a step of that name.
  pausar_enquanto_existir(pasta / ("pausar-na-troca-" + std::string(fase)), pasta / ("em-pausa-" + std::string(fase)));
}

}  // namespace

PausaDeTeste pausa_de_teste(const DefinicoesDeBuild& definicoes) {
  // An empty std::function: callers must test it before calling.
  if (definicoes.arquivo_da_chave_do_atualizador.empty()) return {};
  return [](const std::filesystem::path& pasta, std::string_view passo) {
    pausar_enquanto_existir(pasta / ("pausar-" + std::string(passo)), pasta / ("em-pausa-" + std::string(passo)));
  };
}

ConfiguracaoDoAtualizador configuracao_do_atualizador(const DefinicoesDeBuild& definicoes) {
  std::string chave(definicoes.chave_publica_do_atualizador);
  // A set key file replaces the built-in key even when the file is missing, and the key is then
  // empty.
  if (!definicoes.arquivo_da_chave_do_atualizador.empty()) {
    chave = chave_do_arquivo(std::filesystem::path(definicoes.arquivo_da_chave_do_atualizador));
  }
  // One address: origin and manifest path joined as they are, so an origin ending in '/' would
  // give a double slash.
  return ConfiguracaoDoAtualizador{
      {std::string(definicoes.origem_do_servico) + std::string(kCaminhoDoManifestoDeAtualizacao)},
      std::move(chave),
      std::string(kModoDeInstalacao),
  };
}

shell::DefinicaoDeJanela janela_principal() {
  shell::DefinicaoDeJanela janela;
  janela.rotulo = kRotuloDaJanelaPrincipal;
  janela.endereco = "index.html";
  janela.titulo = kNomeDoProduto;
  janela.tamanho = {1100, 750};
  janela.minimo = shell::TamanhoLogico{620, 460};
  janela.maximo = std::nullopt;
  janela.decorada = false;
  janela.redimensionavel = true;
  janela.visivel = true;
  janela.soltar_arquivos_no_webview = false;
  janela.argumentos_do_navegador = kArgumentosDoNavegador;
  return janela;
}

std::optional<std::string> servidor_de_desenvolvimento(const DefinicoesDeBuild& definicoes) {
  if (!definicoes.desenvolvimento) return std::nullopt;
  return std::string(kServidorDeDesenvolvimento);
}

const shell::ImagemRgba& icone_da_janela() {
  static const shell::ImagemRgba icone = desenhar_emblema(kLadoDoIconeDaJanela);
  return icone;
}

const std::vector<uint8_t>& icone_do_aviso_png() {
  static const std::vector<uint8_t> png = codificar_png(desenhar_emblema(kLadoDoIconeDoAviso));
  return png;
}

shell::ContextoDaAplicacao contexto_da_aplicacao(const ClientAssetTable& tabela,
                                                 const DefinicoesDeBuild& definicoes) {
  shell::ContextoDaAplicacao contexto;
  contexto.nome = kNomeDoProduto;
  // An empty build version falls back to the text of the parsed kVersao.
  contexto.versao = definicoes.versao.empty() ? informacao_do_pacote().versao.texto() : std::string(definicoes.versao);
  contexto.identificador = kIdentificador;
  contexto.janelas = {janela_principal()};
  contexto.icone = icone_da_janela();
  // Each request path is passed to servir over the captured table.
  contexto.recursos = [&tabela](std::string_view caminho) { return servir(tabela, caminho); };
  contexto.servidor_de_desenvolvimento = servidor_de_desenvolvimento(definicoes);
  auto atualizador = configuracao_do_atualizador(definicoes);
  contexto.atualizacao.enderecos = std::move(atualizador.enderecos);
  contexto.atualizacao.chave_publica = std::move(atualizador.chave_publica);
  if (!definicoes.arquivo_da_chave_do_atualizador.empty()) {
    const auto pasta = std::filesystem::path(definicoes.arquivo_da_chave_do_atualizador).parent_path();
    contexto.atualizacao.ao_trocar = [pasta](std::string_view fase) { pausar_na_troca(pasta, fase); };
  }
  contexto.dispositivos_de_captura_simulados = definicoes.dispositivos_de_captura_simulados;
  return contexto;
}

}  // namespace vandrel::config
