// The Linux desktop back end: GTK 3 windows with WebKitGTK web views.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/aplicacao.h"
#include "shell/gtk/avisos_dbus.h"
#include "shell/gtk/canal_gtk.h"
#include "shell/gtk/gobjeto.h"
#include "shell/gtk/lancador_unity.h"
#include "shell/ponte.h"

namespace shell::gtk {

class AplicacaoGtk;

class JanelaGtk : public Janela, public std::enable_shared_from_this<JanelaGtk> {
 public:
  // `adiar`: a visible window waits for `mostrar_se_adiada` to be shown.
  JanelaGtk(AplicacaoGtk& app, const DefinicaoDeJanela& definicao, bool ponte, bool adiar);
  ~JanelaGtk() override;

  void iniciar(const std::string& endereco);
  // Shows a window whose showing was put off, unless it was shown or
  // hidden since.
  void mostrar_se_adiada();
  GtkWindow* janela_gtk() const { return janela_; }
  WebKitWebView* webview() const { return webview_; }
  // Changes at every new page: channels of an earlier page are dead.
  uint64_t geracao_da_pagina() const { return geracao_da_pagina_.load(); }
  bool destruida() const { return destruida_.load(); }
  bool tem_ponte() const { return ponte_; }
  // The channels the current page has opened.
  CanaisDaPagina& canais() { return canais_; }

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
  std::optional<uint32_t> processo_do_navegador() override;
  Resultado<void> estado_do_bloqueio() override;
  Resultado<void> redefinir_permissoes(const std::vector<TipoDeMidia>& tipos, const std::string& origem,
                                      std::function<void(bool)> ao_concluir) override;

 private:
  // A media request waiting for the user's answer; the first one is shown.
  struct PerguntaDeMidia {
    Ref<WebKitPermissionRequest> pedido;
    std::string origem;
    PedidoDeMidia o_que;
    std::vector<TipoDeMidia> tipos;  // the kinds asked about
  };

  static gboolean ao_pedir_fechar(GtkWidget*, GdkEvent*, gpointer);
  static void ao_destruir(GtkWidget*, gpointer);
  static gboolean ao_mudar_estado(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean ao_focar(GtkWidget*, GdkEvent*, gpointer);
  static gboolean ao_pressionar(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean ao_configurar(GtkWidget*, GdkEventConfigure*, gpointer);
  static void ao_carregar(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean ao_receber_mensagem(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void ao_receber_consumo(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean ao_pedir_permissao(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static void ao_responder_pergunta(GtkDialog*, gint, gpointer);
  // Answers at once from the decisions, or queues the question.
  void decidir_pedido(Ref<WebKitPermissionRequest> pedido, const std::string& origem, const PedidoDeMidia& o_que,
                      bool pagina_local);
  void mostrar_pergunta();
  double escala() const;
  void aplicar_icone();
  void carregar(const std::string& endereco);

  AplicacaoGtk& app_;
  std::string rotulo_;
  bool ponte_;
  GtkWindow* janela_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  std::atomic<uint64_t> geracao_da_pagina_{0};
  std::atomic<bool> destruida_{false};
  CanaisDaPagina canais_;
  GdkWindowState estado_ = GdkWindowState(0);
  struct Pressao {
    guint botao = 0;
    gdouble x_raiz = 0, y_raiz = 0;
    guint32 tempo = 0;
  } ultima_pressao_;
  std::optional<ImagemRgba> sobreposicao_;
  bool mostrar_depois_ = false;
  // The size last set, logical, until a configure shows it (see ao_configurar).
  struct TamanhoPedido {
    int largura = 0, altura = 0;
    int reenvios = 0;
  };
  std::optional<TamanhoPedido> tamanho_pedido_;
  // The request blocker: its own web context, why its extension is not
  // loaded, and the page held back until its WebSocket rules are in place.
  std::vector<std::string> bloqueio_;
  Ref<WebKitWebContext> contexto_do_bloqueio_;
  std::optional<std::string> erro_do_bloqueio_;
  bool esperando_filtro_ = false;
  std::optional<std::string> carga_pendente_;
  std::deque<PerguntaDeMidia> perguntas_;
  GtkWidget* dialogo_ = nullptr;
};

class AplicacaoGtk : public Aplicacao {
 public:
  AplicacaoGtk(Montagem montagem, std::vector<std::string> argumentos);
  ~AplicacaoGtk() override;

  Resultado<int> executar();

  const ContextoDaAplicacao& contexto() const override { return montagem_.contexto; }
  const std::vector<std::string>& argumentos() const override { return argumentos_; }
  std::shared_ptr<Janela> janela(std::string_view rotulo) override;
  std::vector<std::shared_ptr<Janela>> janelas() override;
  Resultado<std::shared_ptr<Janela>> criar_janela(const DefinicaoDeJanela& definicao) override;
  Resultado<void> na_thread_da_janela(std::function<void()> f) override;
  Resultado<void> emitir(const std::string& evento, const Json& carga) override;
  void sair(int codigo) override;
  void reiniciar() override;
  Resultado<std::shared_ptr<Bandeja>> criar_bandeja(DefinicaoDeBandeja definicao) override;
  std::shared_ptr<Bandeja> bandeja(std::string_view id) override;
  Resultado<void> mostrar_aviso(Aviso aviso) override;
  Resultado<void> abrir_url(const std::string& url) override;
  void definir_contagem_de_nao_lidas(uint32_t total) override;
  Tarefas& tarefas() override { return *tarefas_; }
  EstadoGerenciado& estado() override { return estado_; }

  // Used by the windows.
  WebKitWebContext* contexto_web() const { return contexto_web_.get(); }
  Ponte& ponte() { return ponte_; }
  const Montagem& montagem() const { return montagem_; }
  void janela_destruida(JanelaGtk& janela);
  void evento_da_janela(JanelaGtk& janela, EventoDeJanela& evento);
  std::shared_ptr<JanelaGtk> janela_gtk(std::string_view rotulo);
  std::string endereco_de(const std::string& caminho_ou_url) const;

 private:
  static void ao_pedir_recurso(WebKitURISchemeRequest* pedido, gpointer dados);
  // A page's request for its channel's stream.
  void abrir_canal(WebKitURISchemeRequest* pedido, std::optional<uint64_t> id);
  static void responder(WebKitURISchemeRequest* pedido, guint status, const RespostaDeRecurso& resposta,
                        GInputStream* corpo, gint64 tamanho);
  Resultado<std::shared_ptr<JanelaGtk>> abrir_janela(const DefinicaoDeJanela& definicao, bool ponte);

  Montagem montagem_;
  std::vector<std::string> argumentos_;
  // The executable's path at start; empty when it cannot be read.
  std::filesystem::path executavel_;
  Ref<WebKitWebContext> contexto_web_;
  std::map<std::string, std::shared_ptr<JanelaGtk>, std::less<>> janelas_;
  std::map<std::string, std::shared_ptr<Bandeja>, std::less<>> bandejas_;
  Ponte ponte_;
  EstadoGerenciado estado_;
  std::unique_ptr<Tarefas> tarefas_;
  // The updater's own lane: its workers wait on the network.
  std::unique_ptr<Tarefas> tarefas_do_atualizador_;
  GMainLoop* laco_ = nullptr;
  std::atomic<bool> encerrado_{false};
  int codigo_de_saida_ = 0;
  bool reiniciar_ = false;
  // Windows opened before the setup hook has run wait for it to be shown.
  bool configurado_ = false;
  std::optional<std::string> erro_de_configuracao_;
  Ref<GDBusConnection> barramento_;
  std::unique_ptr<class InstanciaUnica> instancia_;
  std::unique_ptr<AvisosDbus> avisos_;
  std::unique_ptr<LancadorUnity> lancador_;
};

}  // namespace shell::gtk
