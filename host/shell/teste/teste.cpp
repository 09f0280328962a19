/*
 * In-memory windows, trays and application for tests. Every JanelaDeTeste query or action first
 * looks its own name up in the window's `falhas` set. Actions then change the public state fields
 * and append a line to the window's `registro`. AplicacaoDeTeste keeps windows by label and trays
 * by id, and stands in for the window thread with a mutex-guarded queue of closures that the test
 * runs through `executar_pendentes`. Windows it adds get hooks that send close requests to its
 * event handler and queue web-view completions on that queue.
 */
#include "shell/teste/teste.h"

#include <cmath>

namespace shell::teste {

namespace {
// Rounds logical × scale to the nearest integer and clamps non-positive results to 0. For example,
// 100.4 at scale 1.5 gives round(150.6) = 151, and -3 gives 0.
uint32_t para_fisico(double logico, double escala) {
  double v = std::round(logico * escala);
  return v <= 0 ? 0u : static_cast<uint32_t>(v);
}
}  // namespace

Resultado<void> JanelaDeTeste::checar(const char* operacao) const {
  // The failure key is the exact operation name, e.g. "tamanho_interno".
  if (falhas.count(operacao) != 0) return falha(std::string("falha simulada: ") + operacao);
  return {};
}

// The name is stringised for `checar`, so a query's failure key is its method name. On failure the
// error is rewrapped into the query's own Resultado type; otherwise `expr` is returned. ACAO below
// works the same way for actions, logging `texto` only after `corpo` has run.
#define CONSULTA(nome, expr)                        \
  {                                                 \
    if (auto r = checar(#nome); !r) return Erro{r.erro()}; \
    return expr;                                    \
  }

// Inner and outer size both return `tamanho`, and the inner position is `posicao` shifted by
// `moldura`. Current and primary monitor both return `monitor`, and `monitores` returns zero or
// one entry.
Resultado<TamanhoFisico> JanelaDeTeste::tamanho_interno() CONSULTA(tamanho_interno, tamanho)
Resultado<TamanhoFisico> JanelaDeTeste::tamanho_externo() CONSULTA(tamanho_externo, tamanho)
Resultado<PosicaoFisica> JanelaDeTeste::posicao_externa() CONSULTA(posicao_externa, posicao)
Resultado<PosicaoFisica> JanelaDeTeste::posicao_interna()
    CONSULTA(posicao_interna, (PosicaoFisica{posicao.x + moldura.x, posicao.y + moldura.y}))
Resultado<double> JanelaDeTeste::fator_de_escala() CONSULTA(fator_de_escala, escala)
Resultado<std::optional<Monitor>> JanelaDeTeste::monitor_atual() CONSULTA(monitor_atual, monitor)
Resultado<std::optional<Monitor>> JanelaDeTeste::monitor_primario() CONSULTA(monitor_primario, monitor)
Resultado<std::vector<Monitor>> JanelaDeTeste::monitores()
    CONSULTA(monitores, (monitor ? std::vector<Monitor>{*monitor} : std::vector<Monitor>{}))
Resultado<bool> JanelaDeTeste::maximizada() CONSULTA(maximizada, maximizada_)
Resultado<bool> JanelaDeTeste::minimizada() CONSULTA(minimizada, minimizada_)
Resultado<bool> JanelaDeTeste::visivel() CONSULTA(visivel, visivel_)
Resultado<bool> JanelaDeTeste::focada() CONSULTA(focada, focada_)
Resultado<bool> JanelaDeTeste::decorada() CONSULTA(decorada, decorada_)
Resultado<bool> JanelaDeTeste::redimensionavel() CONSULTA(redimensionavel, redimensionavel_)
Resultado<bool> JanelaDeTeste::sempre_no_topo() CONSULTA(sempre_no_topo, sempre_no_topo_)
Resultado<std::string> JanelaDeTeste::titulo() CONSULTA(titulo, titulo_)
Resultado<std::string> JanelaDeTeste::endereco() CONSULTA(endereco, endereco_)

#undef CONSULTA

#define ACAO(nome, texto, corpo)                    \
  {                                                 \
    if (auto r = checar(#nome); !r) return r;       \
    corpo;                                          \
    registro.push_back(texto);                      \
    return {};                                      \
  }

Resultado<void> JanelaDeTeste::mostrar() ACAO(mostrar, "mostrar", visivel_ = true)
Resultado<void> JanelaDeTeste::esconder() ACAO(esconder, "esconder", visivel_ = false)
Resultado<void> JanelaDeTeste::minimizar() ACAO(minimizar, "minimizar", minimizada_ = true)
Resultado<void> JanelaDeTeste::desminimizar() ACAO(desminimizar, "desminimizar", minimizada_ = false)
Resultado<void> JanelaDeTeste::maximizar() ACAO(maximizar, "maximizar", maximizada_ = true)
Resultado<void> JanelaDeTeste::desmaximizar() ACAO(desmaximizar, "desmaximizar", maximizada_ = false)
Resultado<void> JanelaDeTeste::focar() ACAO(focar, "focar", focada_ = true)
Resultado<void> JanelaDeTeste::iniciar_arrasto() ACAO(iniciar_arrasto, "iniciar_arrasto", ++arrastos)
Resultado<void> JanelaDeTeste::pedir_atencao() ACAO(pedir_atencao, "pedir_atencao", ++pedidos_de_atencao)
Resultado<void> JanelaDeTeste::definir_sempre_no_topo(bool ativo)
    ACAO(definir_sempre_no_topo, std::string("definir_sempre_no_topo ") + (ativo ? "1" : "0"),
         sempre_no_topo_ = ativo)
Resultado<void> JanelaDeTeste::definir_posicao(PosicaoFisica p)
    ACAO(definir_posicao, "definir_posicao " + std::to_string(p.x) + " " + std::to_string(p.y), posicao = p)
Resultado<void> JanelaDeTeste::definir_sobreposicao(std::optional<ImagemRgba> imagem)
    ACAO(definir_sobreposicao, imagem ? "definir_sobreposicao imagem" : "definir_sobreposicao nada",
         sobreposicao = std::move(imagem))
Resultado<void> JanelaDeTeste::navegar(const std::string& e)
    ACAO(navegar, "navegar " + e, endereco_ = e)

#undef ACAO

Resultado<void> JanelaDeTeste::pedir_fechamento() {
  // The count and log entry are recorded before the hook runs, because the hook set by
  // AplicacaoDeTeste may remove this window from the application.
  if (auto r = checar("pedir_fechamento"); !r) return r;
  ++pedidos_de_fechamento;
  registro.push_back("pedir_fechamento");
  if (ao_pedir_fechamento) ao_pedir_fechamento(*this);
  return {};
}

Resultado<void> JanelaDeTeste::definir_tamanho(Tamanho t) {
  if (auto r = checar("definir_tamanho"); !r) return r;
  // A logical size goes through `para_fisico` at the window's `escala`, e.g. 800 × 600 at 1.25
  // becomes 1000 × 750. A physical size is taken as is, and the log records the resulting physical
  // size.
  if (const auto* l = std::get_if<TamanhoLogico>(&t)) {
    tamanho = {para_fisico(l->largura, escala), para_fisico(l->altura, escala)};
  } else {
    tamanho = std::get<TamanhoFisico>(t);
  }
  registro.push_back("definir_tamanho " + std::to_string(tamanho.largura) + " " + std::to_string(tamanho.altura));
  return {};
}

Resultado<void> JanelaDeTeste::definir_tamanho_minimo(std::optional<TamanhoLogico> m) {
  if (auto r = checar("definir_tamanho_minimo"); !r) return r;
  minimo = m;
  // The logged minimum is truncated to int, so 320.7 is logged as 320.
  registro.push_back(m ? "definir_tamanho_minimo " + std::to_string(static_cast<int>(m->largura)) + " " +
                             std::to_string(static_cast<int>(m->altura))
                       : std::string("definir_tamanho_minimo nada"));
  return {};
}

Resultado<void> JanelaDeTeste::estado_do_bloqueio() {
  if (auto r = checar("estado_do_bloqueio"); !r) return r;
  // Succeeds only when the window's definition named at least one blocker.
  if (bloqueio.empty()) return falha("no request blocker was asked for");
  return {};
}

Resultado<void> JanelaDeTeste::redefinir_permissoes(const std::vector<TipoDeMidia>& tipos, const std::string& origem,
                                                    std::function<void(bool)> ao_concluir) {
  if (auto r = checar("redefinir_permissoes"); !r) return r;
  // Each media type gets its own outcome, which defaults to Feita, and its own completion call, so
  // two types give two calls. Nunca keeps a copy of the completion and calls nothing. Falhou
  // leaves `decisoes` and the log untouched and completes with false. Feita erases the (origem,
  // tipo) decision, logs it and completes with true.
  for (auto tipo : tipos) {
    const auto it = fim_da_redefinicao.find(tipo);
    const auto fim = it == fim_da_redefinicao.end() ? FimDaRedefinicao::Feita : it->second;
    if (fim == FimDaRedefinicao::Nunca) {
      conclusoes_retidas.push_back(ao_concluir);
      continue;
    }
    const bool feita = fim == FimDaRedefinicao::Feita;
    if (feita) {
      decisoes.erase({origem, tipo});
      registro.push_back(std::string("redefinir_permissao ") +
                         (tipo == TipoDeMidia::Microfone ? "microfone " : "camera ") + origem);
    }
    // The completion comes later, as the web view's does.
    auto concluir = [f = ao_concluir, feita] { f(feita); };
    // `agendar` is set by `incluir_janela`, which queues the completion for `executar_pendentes`.
    // Without it the completion runs inside this call.
    if (agendar) {
      agendar(std::move(concluir));
    } else {
      concluir();
    }
  }
  return {};
}

Resultado<void> BandejaDeTeste::definir_dica(const std::string& dica) {
  if (falhar) return falha("falha simulada: definir_dica");
  definicao.dica = dica;
  return {};
}

AplicacaoDeTeste::AplicacaoDeTeste(std::vector<std::string> argumentos) : argumentos_(std::move(argumentos)) {}

AplicacaoDeTeste::~AplicacaoDeTeste() = default;

std::shared_ptr<JanelaDeTeste> AplicacaoDeTeste::adicionar_janela(const std::string& rotulo) {
  auto j = std::make_shared<JanelaDeTeste>(rotulo);
  incluir_janela(j);
  return j;
}

void AplicacaoDeTeste::incluir_janela(std::shared_ptr<JanelaDeTeste> j) {
  // Sends a PedidoDeFechamento to `ao_evento_da_janela`, which may set `prevenido`; unless it
  // does, the window is removed by label. Both hooks capture `this`.
  j->ao_pedir_fechamento = [this](JanelaDeTeste& janela) {
    EventoDeJanela evento = PedidoDeFechamento{};
    if (ao_evento_da_janela) ao_evento_da_janela(*this, janela, evento);
    if (!std::get<PedidoDeFechamento>(evento).prevenido) remover_janela(janela.rotulo());
  };
  j->agendar = [this](std::function<void()> f) {
    std::lock_guard<std::mutex> trava(mutex_);
    // Shares the `pendentes_` queue with `na_thread_da_janela`, so completions and window-thread
    // work run in queue order.
    pendentes_.push_back(std::move(f));
  };
  const std::string rotulo = j->rotulo();
  // A window with an existing label replaces the one stored under it.
  janelas_[rotulo] = std::move(j);
}

void AplicacaoDeTeste::remover_janela(const std::string& rotulo) { janelas_.erase(rotulo); }

// Each closure is popped under the lock and run with the lock released. That lets it queue more
// work through `na_thread_da_janela` or `agendar`, and the loop keeps going until the queue is
// empty.
void AplicacaoDeTeste::executar_pendentes() {
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> trava(mutex_);
      if (pendentes_.empty()) return;
      f = std::move(pendentes_.front());
      pendentes_.pop_front();
    }
    f();
  }
}

std::vector<AplicacaoDeTeste::EventoEmitido> AplicacaoDeTeste::eventos() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return eventos_;
}

std::shared_ptr<Janela> AplicacaoDeTeste::janela(std::string_view rotulo) {
  auto it = janelas_.find(rotulo);
  return it == janelas_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Janela>> AplicacaoDeTeste::janelas() {
  std::vector<std::shared_ptr<Janela>> todas;
  for (auto& [_, j] : janelas_) todas.push_back(j);
  return todas;
}

Resultado<std::shared_ptr<Janela>> AplicacaoDeTeste::criar_janela(const DefinicaoDeJanela& d) {
  // A duplicate label is refused. Otherwise the definition's logical size is converted at the new
  // window's default `escala` of 1.0.
  if (janelas_.count(d.rotulo) != 0) return falha("a window labelled " + d.rotulo + " already exists");
  auto j = adicionar_janela(d.rotulo);
  j->endereco_ = d.endereco;
  j->titulo_ = d.titulo;
  j->redimensionavel_ = d.redimensionavel;
  j->visivel_ = d.visivel;
  j->bloqueio = d.bloqueio;
  j->tamanho = {para_fisico(d.tamanho.largura, j->escala), para_fisico(d.tamanho.altura, j->escala)};
  return std::shared_ptr<Janela>(j);
}

Resultado<void> AplicacaoDeTeste::na_thread_da_janela(std::function<void()> f) {
  // The simulated failure is checked before the lock and before `fechamentos_aceitos` is touched.
  if (falhar_na_thread_da_janela) return falha("falha simulada: na_thread_da_janela");
  std::lock_guard<std::mutex> trava(mutex_);
  if (fechamentos_aceitos) {
    // When `fechamentos_aceitos` is set, each accepted closure uses one unit, and once it reaches
    // 0 closures are dropped while still reporting success. For example, with 1, the first closure
    // is queued and the second returns success but never runs.
    if (*fechamentos_aceitos <= 0) return {};
    --*fechamentos_aceitos;
  }
  pendentes_.push_back(std::move(f));
  return {};
}

Resultado<void> AplicacaoDeTeste::emitir(const std::string& evento, const Json& carga) {
  std::lock_guard<std::mutex> trava(mutex_);
  eventos_.push_back({evento, carga});
  return {};
}

Resultado<std::shared_ptr<Bandeja>> AplicacaoDeTeste::criar_bandeja(DefinicaoDeBandeja definicao) {
  if (falhar_bandeja) return falha("falha simulada: criar_bandeja");
  auto b = std::make_shared<BandejaDeTeste>(*this, std::move(definicao));
  // Trays are keyed by their definition's id, so a repeated id replaces the earlier tray.
  bandejas_[b->id()] = b;
  return std::shared_ptr<Bandeja>(b);
}

// Returns the test tray as a Bandeja, or nullptr for an unknown id.
std::shared_ptr<Bandeja> AplicacaoDeTeste::bandeja(std::string_view id) { return bandeja_de_teste(id); }

std::shared_ptr<BandejaDeTeste> AplicacaoDeTeste::bandeja_de_teste(std::string_view id) {
  auto it = bandejas_.find(id);
  return it == bandejas_.end() ? nullptr : it->second;
}

Resultado<void> AplicacaoDeTeste::mostrar_aviso(Aviso aviso) {
  if (falhar_aviso) return falha("falha simulada: mostrar_aviso");
  avisos.push_back(std::move(aviso));
  return {};
}

}  // namespace shell::teste
