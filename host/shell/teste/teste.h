// In-memory back end for unit tests: windows are plain state, every
// operation can be made to fail, and the window thread is a queue that the
// test drains.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/aplicacao.h"

namespace shell::teste {

class JanelaDeTeste : public Janela {
 public:
  explicit JanelaDeTeste(std::string rotulo) : rotulo_(std::move(rotulo)) {}

  // The state, readable and writable by the test.
  TamanhoFisico tamanho{1100, 750};
  PosicaoFisica posicao{100, 100};
  // Outer frame offset: inner position = outer + moldura.
  PosicaoFisica moldura{0, 0};
  double escala = 1.0;
  std::optional<Monitor> monitor;
  bool maximizada_ = false;
  bool minimizada_ = false;
  bool visivel_ = true;
  bool focada_ = true;
  bool sempre_no_topo_ = false;
  bool decorada_ = true;
  std::optional<TamanhoLogico> minimo;
  std::optional<ImagemRgba> sobreposicao;
  int pedidos_de_atencao = 0;
  int pedidos_de_fechamento = 0;
  int arrastos = 0;
  std::string endereco_ = "vandrel://localhost/index.html";
  std::optional<uint32_t> pid;
  std::string titulo_ = "Vandrel";
  bool redimensionavel_ = true;
  // The blocker's names, from the window's definition.
  std::vector<std::string> bloqueio;

  // Names of the operations that fail ("tamanho_interno", "definir_tamanho", ...).
  std::set<std::string> falhas;
  // Every operation that changed something, in order, e.g. "definir_posicao 1584 864".
  std::vector<std::string> registro;

  const std::string& rotulo() const override { return rotulo_; }
  Resultado<TamanhoFisico> tamanho_interno() override;
  Resultado<TamanhoFisico> tamanho_externo() override;
  Resultado<PosicaoFisica> posicao_interna() override;
  Resultado<PosicaoFisica> posicao_externa() override;
  Resultado<double> fator_de_escala() override;
  Resultado<std::optional<Monitor>> monitor_atual() override;
  Resultado<std::optional<Monitor>> monitor_primario() override;
  Resultado<std::vector<Monitor>> monitores() override;
  Resultado<bool> maximizada() override;
  Resultado<bool> minimizada() override;
  Resultado<bool> visivel() override;
  Resultado<bool> focada() override;
  Resultado<bool> decorada() override;
  Resultado<bool> redimensionavel() override;
  Resultado<bool> sempre_no_topo() override;
  Resultado<std::string> titulo() override;
  Resultado<void> mostrar() override;
  Resultado<void> esconder() override;
  Resultado<void> minimizar() override;
  Resultado<void> desminimizar() override;
  Resultado<void> maximizar() override;
  Resultado<void> desmaximizar() override;
  Resultado<void> focar() override;
  Resultado<void> pedir_fechamento() override;
  Resultado<void> definir_tamanho(Tamanho tamanho) override;
  Resultado<void> definir_tamanho_minimo(std::optional<TamanhoLogico> minimo) override;
  Resultado<void> definir_posicao(PosicaoFisica posicao) override;
  Resultado<void> definir_sempre_no_topo(bool ativo) override;
  Resultado<void> iniciar_arrasto() override;
  Resultado<void> pedir_atencao() override;
  Resultado<void> definir_sobreposicao(std::optional<ImagemRgba> imagem) override;
  Resultado<std::string> endereco() override;
  Resultado<void> navegar(const std::string& endereco) override;
  std::optional<uint32_t> processo_do_navegador() override { return pid; }
  Resultado<void> estado_do_bloqueio() override;
  Resultado<void> redefinir_permissoes(const std::vector<TipoDeMidia>& tipos, const std::string& origem,
                                       std::function<void(bool)> ao_concluir) override;

  // How the web view ends a reset of each kind (absent: Feita): done,
  // reported as failed, or never (the completion is kept and not called).
  enum class FimDaRedefinicao { Feita, Falhou, Nunca };
  std::map<TipoDeMidia, FimDaRedefinicao> fim_da_redefinicao;
  // The web view's remembered decisions, as the resets leave them.
  std::map<std::pair<std::string, TipoDeMidia>, DecisaoDeMidia> decisoes;
  std::vector<std::function<void(bool)>> conclusoes_retidas;

  // Set by AplicacaoDeTeste: where close requests go, and how work is
  // queued on its window thread.
  std::function<void(JanelaDeTeste&)> ao_pedir_fechamento;
  std::function<void(std::function<void()>)> agendar;

 private:
  Resultado<void> checar(const char* operacao) const;
  std::string rotulo_;
};

class BandejaDeTeste : public Bandeja {
 public:
  BandejaDeTeste(Aplicacao& app, DefinicaoDeBandeja def) : app_(app), definicao(std::move(def)) {}
  const std::string& id() const override { return definicao.id; }
  Aplicacao& app() override { return app_; }
  Resultado<void> definir_dica(const std::string& dica) override;

  bool falhar = false;

 private:
  Aplicacao& app_;

 public:
  DefinicaoDeBandeja definicao;
};

class AplicacaoDeTeste : public Aplicacao {
 public:
  explicit AplicacaoDeTeste(std::vector<std::string> argumentos = {});
  ~AplicacaoDeTeste() override;

  // Adds a window labelled `rotulo`.
  std::shared_ptr<JanelaDeTeste> adicionar_janela(const std::string& rotulo);
  // Adds a window the test built itself (a subclass that overrides some
  // operations), under its own label.
  void incluir_janela(std::shared_ptr<JanelaDeTeste> janela);
  void remover_janela(const std::string& rotulo);
  // Runs every closure queued for the window thread, including the ones
  // that those closures queue.
  void executar_pendentes();

  struct EventoEmitido {
    std::string nome;
    Json carga;
  };
  std::vector<EventoEmitido> eventos() const;
  std::vector<Aviso> avisos;
  std::optional<int> codigo_de_saida;
  bool reiniciado = false;
  bool falhar_na_thread_da_janela = false;
  // Closures taken for the window thread before the rest are dropped
  // unrun (taken, not refused), as by an event loop that ends; none: all run.
  std::optional<int> fechamentos_aceitos;
  bool falhar_aviso = false;
  bool falhar_bandeja = false;
  TratadorDeEventoDeJanela ao_evento_da_janela;

  ContextoDaAplicacao contexto_;
  std::vector<std::string> urls_abertas;
  bool falhar_abrir_url = false;

  const ContextoDaAplicacao& contexto() const override { return contexto_; }
  const std::vector<std::string>& argumentos() const override { return argumentos_; }
  Resultado<void> abrir_url(const std::string& url) override {
    if (falhar_abrir_url) return falha("falha simulada: abrir_url");
    urls_abertas.push_back(url);
    return {};
  }
  std::shared_ptr<Janela> janela(std::string_view rotulo) override;
  std::vector<std::shared_ptr<Janela>> janelas() override;
  Resultado<std::shared_ptr<Janela>> criar_janela(const DefinicaoDeJanela& definicao) override;
  Resultado<void> na_thread_da_janela(std::function<void()> f) override;
  Resultado<void> emitir(const std::string& evento, const Json& carga) override;
  void sair(int codigo) override { codigo_de_saida = codigo; }
  void reiniciar() override { reiniciado = true; }
  Resultado<std::shared_ptr<Bandeja>> criar_bandeja(DefinicaoDeBandeja definicao) override;
  std::shared_ptr<Bandeja> bandeja(std::string_view id) override;
  Resultado<void> mostrar_aviso(Aviso aviso) override;
  Tarefas& tarefas() override { return tarefas_; }
  EstadoGerenciado& estado() override { return estado_; }

  std::shared_ptr<BandejaDeTeste> bandeja_de_teste(std::string_view id);

 private:
  std::vector<std::string> argumentos_;
  std::map<std::string, std::shared_ptr<JanelaDeTeste>, std::less<>> janelas_;
  std::map<std::string, std::shared_ptr<BandejaDeTeste>, std::less<>> bandejas_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> pendentes_;
  std::vector<EventoEmitido> eventos_;
  EstadoGerenciado estado_;
  Tarefas tarefas_{2};
};

}  // namespace shell::teste
