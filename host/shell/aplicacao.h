// The application as the host is written against it, and what the host
// hands the shell to build it. Back ends: shell/gtk (desktop), shell/teste
// (in memory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/chamada.h"
#include "shell/estado.h"
#include "shell/janela.h"
#include "shell/permissoes.h"
#include "shell/resultado.h"
#include "shell/tarefas.h"

namespace shell {

// The local content origin: a custom scheme served from inside the process.
inline constexpr std::string_view kEsquemaLocal = "vandrel";
inline constexpr std::string_view kHostLocal = "localhost";
inline constexpr std::string_view kOrigemLocal = "vandrel://localhost";

// True when `url` belongs to the local content origin.
bool eh_origem_local(std::string_view url);

struct RespostaDeRecurso {
  std::string tipo;  // media type
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::vector<uint8_t> corpo;
};

struct DefinicaoDeJanela {
  std::string rotulo;
  // A path on the local content origin ("index.html") or an absolute URL.
  std::string endereco;
  std::string titulo;
  TamanhoLogico tamanho{800, 600};
  std::optional<TamanhoLogico> minimo;
  std::optional<TamanhoLogico> maximo;
  bool decorada = true;
  bool redimensionavel = true;
  bool visivel = true;
  // Off: files dropped onto the window are the page's drag-and-drop events.
  bool soltar_arquivos_no_webview = true;
  // Browser-engine arguments, kept verbatim; the back end applies what its
  // engine has an equivalent for.
  std::string argumentos_do_navegador;
  // A request blocker for the web view (external pages only): every request
  // whose address holds one of these names (see `contem_nome_bloqueado`) is
  // answered 403 "Blocked" inside the process. Empty: no blocker.
  std::vector<std::string> bloqueio;
};

// --- tray ---------------------------------------------------------------

struct ItemDeMenu {
  std::string id;
  std::string texto;
  bool habilitado = true;
  std::optional<std::string> atalho;
};

struct EventoDaBandeja {
  enum class Tipo { Clique, CliqueDuplo, Entrar, Mover, Sair, Rolar };
  enum class Botao { Esquerdo, Direito, Meio };
  enum class EstadoDoBotao { Pressionado, Solto };
  Tipo tipo = Tipo::Clique;
  Botao botao = Botao::Esquerdo;
  EstadoDoBotao estado = EstadoDoBotao::Solto;
};

class Aplicacao;
class Bandeja;

struct DefinicaoDeBandeja {
  std::string id;
  ImagemRgba icone;
  std::string dica;
  std::vector<ItemDeMenu> menu;
  bool menu_no_clique_esquerdo = true;
  std::function<void(Aplicacao&, const std::string& id_do_item)> ao_menu;
  std::function<void(Bandeja&, const EventoDaBandeja&)> ao_evento;
};

class Bandeja {
 public:
  virtual ~Bandeja() = default;
  virtual const std::string& id() const = 0;
  virtual Aplicacao& app() = 0;
  virtual Resultado<void> definir_dica(const std::string& dica) = 0;
};

// --- toasts -------------------------------------------------------------

struct Aviso {
  std::string identidade;  // application identifier the toast shows under
  std::string titulo;
  std::string corpo;
  bool silencioso = true;
  // Called on a thread of the notification service when the user clicks.
  std::function<void()> ao_clicar;
  // Called once the toast is gone (closed, expired, dismissed), from any
  // thread; never called when the service cannot tell.
  std::function<void()> ao_fechar;
};

// --- window events ------------------------------------------------------

struct PedidoDeFechamento {
  bool prevenido = false;
  void prevenir() { prevenido = true; }
};
struct JanelaDestruida {};
struct FocoMudou {
  bool focada = false;
};
using EventoDeJanela = std::variant<PedidoDeFechamento, JanelaDestruida, FocoMudou>;

// --- the application ----------------------------------------------------

struct ContextoDaAplicacao;

class Aplicacao {
 public:
  virtual ~Aplicacao() = default;

  virtual const ContextoDaAplicacao& contexto() const = 0;
  virtual const std::vector<std::string>& argumentos() const = 0;
  virtual std::shared_ptr<Janela> janela(std::string_view rotulo) = 0;
  virtual std::vector<std::shared_ptr<Janela>> janelas() = 0;
  virtual Resultado<std::shared_ptr<Janela>> criar_janela(const DefinicaoDeJanela& definicao) = 0;

  // Runs `f` on the window thread; callable from any thread. An error when
  // the event loop no longer takes work.
  virtual Resultado<void> na_thread_da_janela(std::function<void()> f) = 0;
  // Delivers an event with a JSON payload to every page of the local
  // content origin; callable from any thread.
  virtual Resultado<void> emitir(const std::string& evento, const Json& carga) = 0;
  // Ends the event loop; the process exits with `codigo`.
  virtual void sair(int codigo) = 0;
  // Ends the process and starts the program anew with the same arguments.
  virtual void reiniciar() = 0;

  virtual Resultado<std::shared_ptr<Bandeja>> criar_bandeja(DefinicaoDeBandeja definicao) = 0;
  virtual std::shared_ptr<Bandeja> bandeja(std::string_view id) = 0;
  virtual Resultado<void> mostrar_aviso(Aviso aviso) = 0;
  // The unread count where a dock shows one; nothing where none listens.
  virtual void definir_contagem_de_nao_lidas(uint32_t total) { (void)total; }
  // Hands a URL to the desktop's default handler for it.
  virtual Resultado<void> abrir_url(const std::string& url) = 0;

  virtual Tarefas& tarefas() = 0;
  virtual EstadoGerenciado& estado() = 0;
};

// --- building the application --------------------------------------------

// What the page's call of a module command is checked against.
struct PedidoDeVerificacao {
  std::string_view modulo;
  std::string_view comando;
  std::string_view rotulo_da_janela;
  std::string_view rotulo_do_webview;
  const Origem* origem = nullptr;
};

// The self-update plugin's settings.
struct ConfiguracaoDeAtualizacao {
  // Manifest addresses, tried in order.
  std::vector<std::string> enderecos;
  // Base64 of the minisign public-key file; empty: no update is installed.
  std::string chave_publica;
  // Test builds only: called right before and after the folders are
  // swapped ("antes", "depois").
  std::function<void(std::string_view fase)> ao_trocar;
};

struct ContextoDaAplicacao {
  std::string nome;
  std::string versao;
  std::string identificador;
  std::vector<DefinicaoDeJanela> janelas;
  ImagemRgba icone;  // default window icon
  // Files of the local content origin, by request path; nothing: 404.
  std::function<std::optional<RespostaDeRecurso>(std::string_view caminho)> recursos;
  // Development builds only: pages come from this server instead.
  std::optional<std::string> servidor_de_desenvolvimento;
  // The command-permission check of module commands; absent refuses all.
  std::function<bool(const PedidoDeVerificacao&)> verificar;
  // The opener's scope: may the page open `url` (with a named program)?
  std::function<bool(std::string_view url, bool com_programa)> url_admitida;
  ConfiguracaoDeAtualizacao atualizacao;
  // Test builds only: the web views get the engine's simulated cameras,
  // microphones and screen instead of the system's devices.
  bool dispositivos_de_captura_simulados = false;
};

using TratadorDeComando = std::function<bool(Chamada& chamada)>;
using GanchoDeConfiguracao = std::function<Resultado<void>(Aplicacao& app)>;
using TratadorDeEventoDeJanela = std::function<void(Aplicacao& app, Janela& janela, EventoDeJanela& evento)>;

struct Montagem {
  ContextoDaAplicacao contexto;
  // Calls of the host's own commands; true when the name was handled.
  TratadorDeComando ao_comando;
  GanchoDeConfiguracao ao_configurar;
  TratadorDeEventoDeJanela ao_evento_da_janela;
  // Called with a second launch's arguments and working folder.
  std::function<void(Aplicacao&, std::vector<std::string>, std::string)> ao_abrir_outra_instancia;
  // Places the host's managed state; called once, before any window exists.
  std::function<void(EstadoGerenciado&)> ao_gerenciar_estado;
  // Extra launch arguments of the start-with-login entry.
  std::vector<std::string> argumentos_do_login;
  // Where the web views' microphone and camera decisions are kept; without
  // it every such request asks and nothing is remembered.
  std::shared_ptr<DecisoesDeMidia> decisoes_de_midia;
};

}  // namespace shell
