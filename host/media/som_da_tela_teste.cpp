#include "media/som_da_tela.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <pthread.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/geracao.h"
#include "shell/teste/teste.h"
#include "src/chamada_de_teste.h"
#include "src/despacho.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Waits that a broken capture would leave hanging end the test instead.
constexpr auto kPrazo = 20s;

struct PacoteFalso {
  Bytes dados;  // quadros * 4 bytes; for a silent packet, bytes that must not be read as sound
  uint32_t quadros = 0;
  bool silencioso = false;
};

PacoteFalso pacote(uint32_t quadros, uint8_t primeiro) {
  PacoteFalso p;
  p.quadros = quadros;
  for (uint32_t i = 0; i < quadros * 4; ++i) p.dados.push_back(static_cast<uint8_t>(primeiro + i));
  return p;
}

PacoteFalso silencio(uint32_t quadros) {
  PacoteFalso p;
  p.quadros = quadros;
  p.silencioso = true;
  p.dados.assign(quadros * 4, 0xEE);
  return p;
}

Bytes juntar(std::initializer_list<const PacoteFalso*> pacotes) {
  Bytes b;
  for (const auto* p : pacotes) {
    if (p->silencioso) {
      b.resize(b.size() + p->dados.size(), 0);
    } else {
      b.insert(b.end(), p->dados.begin(), p->dados.end());
    }
  }
  return b;
}

// One wake-up of the capture thread: whether the signal came, and the
// packets that arrived before it.
struct Despertar {
  bool sinalizado = true;
  std::vector<PacoteFalso> pacotes;
  std::function<void()> antes;  // runs when the thread wakes up
};

enum class Operacao { Tamanho, Obter, Liberar };

// What the capture did to its client, readable after the client is gone.
struct Registro {
  std::mutex mutex;
  std::condition_variable cv;
  int despertares = 0;
  std::vector<uint32_t> liberados;
  bool parado = false;
  bool destruido = false;

  bool esperar_destruicao() {
    std::unique_lock<std::mutex> trava(mutex);
    return cv.wait_for(trava, kPrazo, [&] { return destruido; });
  }
  bool vivo() {
    std::lock_guard<std::mutex> trava(mutex);
    return !destruido;
  }
};

// A capture client that plays a script of wake-ups; packets not drained
// stay pending, as they do on a real device. When the script is over the
// client makes its generation stale, which ends the loop. Without a script
// it waits for nothing, as a silent system does.
class ClienteFalso : public shell::ClienteDeCaptura {
 public:
  ClienteFalso(uint32_t geracao, std::vector<Despertar> roteiro, std::shared_ptr<Registro> registro, bool sem_fim = false)
      : geracao_(geracao), roteiro_(std::move(roteiro)), registro_(std::move(registro)), sem_fim_(sem_fim) {}
  ~ClienteFalso() override {
    {
      std::lock_guard<std::mutex> trava(registro_->mutex);
      registro_->destruido = true;
    }
    registro_->cv.notify_all();
  }

  // The n-th call (from 1, over the whole capture) of `op` fails.
  void falhar(Operacao op, int vez) { falhas_.push_back({op, vez}); }

  bool esperar(std::chrono::milliseconds) override {
    if (sem_fim_) {
      std::this_thread::sleep_for(1ms);
      return false;
    }
    int n = 0;
    {
      std::lock_guard<std::mutex> trava(registro_->mutex);
      n = ++registro_->despertares;
    }
    if (n > static_cast<int>(roteiro_.size())) {
      parar_som_da_tela(geracao_);
      return false;
    }
    auto& d = roteiro_[n - 1];
    if (d.antes) d.antes();
    for (auto& p : d.pacotes) pendentes_.push_back(std::move(p));
    return d.sinalizado;
  }
  shell::Resultado<uint32_t> tamanho_do_proximo_pacote() override {
    if (falha(Operacao::Tamanho)) return shell::falha("tamanho");
    return pendentes_.empty() ? 0u : pendentes_.front().quadros;
  }
  shell::Resultado<shell::PacoteDeSom> obter_pacote() override {
    if (falha(Operacao::Obter)) return shell::falha("obter");
    const auto& p = pendentes_.front();
    return shell::PacoteDeSom{p.dados.data(), p.quadros, p.silencioso};
  }
  shell::Resultado<void> liberar_pacote(uint32_t quadros) override {
    {
      std::lock_guard<std::mutex> trava(registro_->mutex);
      registro_->liberados.push_back(quadros);
    }
    pendentes_.pop_front();
    if (falha(Operacao::Liberar)) return shell::falha("liberar");
    return {};
  }
  shell::Resultado<void> parar() override {
    std::lock_guard<std::mutex> trava(registro_->mutex);
    registro_->parado = true;
    return {};
  }

 private:
  bool falha(Operacao op) {
    const int vez = ++chamadas_[static_cast<int>(op)];
    for (const auto& [o, v] : falhas_) {
      if (o == op && v == vez) return true;
    }
    return false;
  }

  uint32_t geracao_;
  std::vector<Despertar> roteiro_;
  std::shared_ptr<Registro> registro_;
  bool sem_fim_;
  std::deque<PacoteFalso> pendentes_;
  std::vector<std::pair<Operacao, int>> falhas_;
  int chamadas_[3] = {0, 0, 0};
};

class CanalFalso : public shell::CanalDaPagina {
 public:
  explicit CanalFalso(std::size_t aceitas = SIZE_MAX) : aceitas_(aceitas) {}
  uint64_t id() const override { return 7; }
  bool enviar(Bytes mensagem) override {
    std::lock_guard<std::mutex> trava(mutex_);
    ++tentativas_;
    if (mensagens_.size() >= aceitas_) return false;
    mensagens_.push_back(std::move(mensagem));
    return true;
  }
  std::vector<Bytes> mensagens() {
    std::lock_guard<std::mutex> trava(mutex_);
    return mensagens_;
  }
  std::size_t tentativas() {
    std::lock_guard<std::mutex> trava(mutex_);
    return tentativas_;
  }

 private:
  std::mutex mutex_;
  std::size_t aceitas_;
  std::size_t tentativas_ = 0;
  std::vector<Bytes> mensagens_;
};

void esperar_formato_do_fluxo(const std::vector<Bytes>& mensagens) {
  for (const auto& m : mensagens) {
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(m.size() % 4, 0u) << "a message of " << m.size() << " bytes";
  }
}

// Runs one capture loop on this thread with `cliente`; answers the start result.
struct Execucao {
  shell::Resultado<void> inicio = shell::falha("no start result");
  uint32_t processo_pedido = 0;
};

Execucao executar_laco(uint32_t geracao, std::shared_ptr<CanalFalso> canal, std::unique_ptr<ClienteFalso> cliente) {
  Execucao e;
  auto [remetente, receptor] = shell::canal_unico<shell::Resultado<void>>();
  auto* fonte = cliente.release();
  shell::IniciadorDeCaptura iniciar = [&](uint32_t processo) -> shell::Resultado<std::unique_ptr<shell::ClienteDeCaptura>> {
    e.processo_pedido = processo;
    return std::unique_ptr<shell::ClienteDeCaptura>(fonte);
  };
  laco_de_captura_do_som(PedidoDeCaptura{geracao, 4242, canal, std::move(remetente)}, iniciar);
  auto r = receptor.receber();
  if (r) e.inicio = r.valor();
  return e;
}

class LacoDeCaptura : public ::testing::Test {
 protected:
  void SetUp() override { GERACAO_DO_SOM = 1; }
  std::shared_ptr<Registro> registro = std::make_shared<Registro>();
};

TEST_F(LacoDeCaptura, CadaDespertarViraUmaMensagemESilencioViraZeros) {
  const auto a = pacote(2, 1), s = silencio(3), b = pacote(1, 100), c = pacote(1, 150), d = pacote(4, 200);
  std::vector<Despertar> roteiro;
  roteiro.push_back({true, {a, s, b}, {}});
  roteiro.push_back({false, {c}, {}});  // time-out: c waits for the next drain
  roteiro.push_back({true, {}, {}});
  roteiro.push_back({true, {}, {}});  // nothing pending: no message
  roteiro.push_back({true, {d}, {}});
  auto canal = std::make_shared<CanalFalso>();

  auto e = executar_laco(1, canal, std::make_unique<ClienteFalso>(1, std::move(roteiro), registro));

  EXPECT_TRUE(e.inicio.ok());
  EXPECT_EQ(e.processo_pedido, 4242u);
  const auto mensagens = canal->mensagens();
  ASSERT_EQ(mensagens.size(), 3u);
  EXPECT_EQ(mensagens[0], juntar({&a, &s, &b}));
  EXPECT_EQ(mensagens[1], juntar({&c}));
  EXPECT_EQ(mensagens[2], juntar({&d}));
  esperar_formato_do_fluxo(mensagens);
  EXPECT_EQ(registro->liberados, (std::vector<uint32_t>{2, 3, 1, 1, 4}));
  // Clean-up: stopped, released, and the page channel let go.
  EXPECT_TRUE(registro->parado);
  EXPECT_TRUE(registro->destruido);
  EXPECT_EQ(canal.use_count(), 1);
}

struct CasoDeFalha {
  const char* nome;
  Operacao operacao;
  int vez;
  bool esperar_falha = false;  // the first wait fails instead
  std::vector<std::vector<int>> esperadas;  // packets (by index) of each message
};

template <class Caso>
std::string nome_do_caso(const ::testing::TestParamInfo<Caso>& i) {
  return i.param.nome;
}

class FalhasDoCliente : public LacoDeCaptura, public ::testing::WithParamInterface<CasoDeFalha> {};

TEST_P(FalhasDoCliente, SoEncerramADrenagemEACapturaContinua) {
  const auto& caso = GetParam();
  const std::vector<PacoteFalso> p = {pacote(1, 10), pacote(2, 20), pacote(1, 40)};
  std::vector<Despertar> roteiro;
  roteiro.push_back({!caso.esperar_falha, {p[0], p[1]}, {}});
  roteiro.push_back({true, {p[2]}, {}});
  roteiro.push_back({true, {}, {}});
  auto cliente = std::make_unique<ClienteFalso>(1, std::move(roteiro), registro);
  if (!caso.esperar_falha) cliente->falhar(caso.operacao, caso.vez);
  auto canal = std::make_shared<CanalFalso>();

  auto e = executar_laco(1, canal, std::move(cliente));

  EXPECT_TRUE(e.inicio.ok());
  std::vector<Bytes> esperadas;
  for (const auto& indices : caso.esperadas) {
    Bytes m;
    for (int i : indices) m.insert(m.end(), p[i].dados.begin(), p[i].dados.end());
    esperadas.push_back(m);
  }
  EXPECT_EQ(canal->mensagens(), esperadas);
  esperar_formato_do_fluxo(canal->mensagens());
  // Only the stale generation at the end of the script stopped it.
  EXPECT_EQ(registro->despertares, 4);
  EXPECT_TRUE(registro->parado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FalhasDoCliente,
    ::testing::Values(CasoDeFalha{"tamanho_no_primeiro_despertar", Operacao::Tamanho, 1, false, {{0, 1, 2}}},
                      CasoDeFalha{"obter_no_segundo_pacote", Operacao::Obter, 2, false, {{0}, {1, 2}}},
                      CasoDeFalha{"liberar_e_ignorada", Operacao::Liberar, 1, false, {{0, 1}, {2}}},
                      CasoDeFalha{"espera_que_falha", Operacao::Tamanho, 0, true, {{0, 1, 2}}}),
    nome_do_caso<CasoDeFalha>);

class GeracaoVencida : public LacoDeCaptura, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GeracaoVencida, ParadaAntigaNaoMudaNadaEAAtualEncerraAposUmaMensagem) {
  const uint32_t geracao = GetParam();
  GERACAO_DO_SOM = geracao;
  std::vector<Despertar> roteiro;
  roteiro.push_back({true, {pacote(1, 1)}, [geracao] { parar_som_da_tela(geracao - 1); }});
  roteiro.push_back({true, {pacote(1, 2)}, [geracao] { parar_som_da_tela(geracao); }});
  roteiro.push_back({true, {pacote(1, 3)}, {}});
  auto canal = std::make_shared<CanalFalso>();

  auto e = executar_laco(geracao, canal, std::make_unique<ClienteFalso>(geracao, std::move(roteiro), registro));

  EXPECT_TRUE(e.inicio.ok());
  EXPECT_EQ(canal->mensagens().size(), 2u);  // the wake-up that saw the stop still sends
  EXPECT_EQ(registro->despertares, 2);
  EXPECT_EQ(GERACAO_DO_SOM.load(), geracao + 1);
  EXPECT_TRUE(registro->parado);
  EXPECT_TRUE(registro->destruido);
}

INSTANTIATE_TEST_SUITE_P(Geracoes, GeracaoVencida, ::testing::Values(1u, 0xFFFFFFFFu));

TEST_F(LacoDeCaptura, EnvioQueFalhaEncerraACaptura) {
  std::vector<Despertar> roteiro;
  for (uint8_t i = 0; i < 5; ++i) roteiro.push_back({true, {pacote(1, i)}, {}});
  auto canal = std::make_shared<CanalFalso>(1);  // the page goes away after one message

  auto e = executar_laco(1, canal, std::make_unique<ClienteFalso>(1, std::move(roteiro), registro));

  EXPECT_TRUE(e.inicio.ok());
  EXPECT_EQ(canal->tentativas(), 2u);
  EXPECT_EQ(registro->despertares, 2);
  EXPECT_EQ(GERACAO_DO_SOM.load(), 1u);  // ended by the page, not by a stop
  EXPECT_TRUE(registro->parado);
  EXPECT_TRUE(registro->destruido);
  EXPECT_EQ(canal.use_count(), 1);
}

TEST_F(LacoDeCaptura, AtivacaoQueFalhaRespondeOTextoENadaEnvia) {
  auto canal = std::make_shared<CanalFalso>();
  struct Caso {
    shell::IniciadorDeCaptura iniciar;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {[](uint32_t) -> shell::Resultado<std::unique_ptr<shell::ClienteDeCaptura>> {
         return shell::falha("Connection refused (0xFFFFFF91)");
       },
       "Connection refused (0xFFFFFF91)"},
      {nullptr, kSemCapturaNoSistema},
  };
  for (const auto& caso : casos) {
    auto [remetente, receptor] = shell::canal_unico<shell::Resultado<void>>();
    laco_de_captura_do_som(PedidoDeCaptura{1, 4242, canal, std::move(remetente)}, caso.iniciar);
    auto r = receptor.receber();
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE(r.valor().ok());
    EXPECT_EQ(r.valor().erro(), caso.texto);
  }
  EXPECT_EQ(canal->tentativas(), 0u);
  EXPECT_EQ(canal.use_count(), 1);
}

TEST(TextoDeFalha, CodigoEmOitoDigitosHexadecimaisMaiusculos) {
  EXPECT_EQ(shell::texto_de_falha(0x8889000Au, "Device in use."), "Device in use. (0x8889000A)");
  EXPECT_EQ(shell::texto_de_falha(0xFFFFFF91u, "Connection refused"), "Connection refused (0xFFFFFF91)");
  EXPECT_EQ(shell::texto_de_falha(0x5u, ""), "0x00000005");
}

// --- the command, through the dispatcher, on the in-memory back end ---------

using Resposta = RespostaDeTeste;

class ComandoDoSom : public ::testing::Test {
 protected:
  void SetUp() override {
    GERACAO_DO_SOM = 0;
    janela = app.adicionar_janela("main");
    janela->pid = 4242;
    app.estado().gerenciar<shell::CapturaDoSistema>(shell::CapturaDoSistema{
        [this](uint32_t processo) -> shell::Resultado<std::unique_ptr<shell::ClienteDeCaptura>> {
          std::lock_guard<std::mutex> trava(mutex);
          processos.push_back(processo);
#if defined(__linux__)
          char nome[16] = {};
          pthread_getname_np(pthread_self(), nome, sizeof nome);
          nomes_das_threads.emplace_back(nome);
#endif
          if (falhar_ativacao) return shell::falha("Connection refused (0xFFFFFF91)");
          registros.push_back(std::make_shared<Registro>());
          return std::unique_ptr<shell::ClienteDeCaptura>(
              std::make_unique<ClienteFalso>(0, std::vector<Despertar>{}, registros.back(), true));
        }});
  }
  void TearDown() override {
    // No capture thread may outlive the test.
    GERACAO_DO_SOM.fetch_add(1);
    for (auto& r : registros) EXPECT_TRUE(r->esperar_destruicao());
  }

  Resposta chamar(const std::string& comando, shell::Json argumentos) {
    shell::Chamada c;
    c.comando = comando;
    c.argumentos = std::move(argumentos);
    c.janela = janela;
    c.app = &app;
    c.origem.local = true;
    c.canal = [this](const shell::Json& v) -> std::shared_ptr<shell::CanalDaPagina> { return v == 7u ? canal : nullptr; };
    return despachar_e_esperar(app, std::move(c), kPrazo);
  }

  Resposta iniciar() { return chamar("som_da_tela_sem_vandrel", {{"canal", 7u}}); }

 public:
  shell::teste::AplicacaoDeTeste app;
  std::shared_ptr<shell::teste::JanelaDeTeste> janela;
  std::shared_ptr<CanalFalso> canal = std::make_shared<CanalFalso>();
  std::mutex mutex;
  bool falhar_ativacao = false;
  std::vector<uint32_t> processos;
  std::vector<std::string> nomes_das_threads;
  std::vector<std::shared_ptr<Registro>> registros;
};

#if defined(__linux__)
TEST_F(ComandoDoSom, CapturaRodaNumaThreadDeNomeProprio) {
  ASSERT_TRUE(iniciar().ok);
  ASSERT_TRUE(iniciar().ok);
  // Both starts: the name is the capture thread's, not one left over.
  EXPECT_EQ(nomes_das_threads, (std::vector<std::string>{"vandrel-som", "vandrel-som"}));
}
#endif

TEST_F(ComandoDoSom, PrimeiroInicioRespondeUmEONovoEncerraOAnterior) {
  auto primeira = iniciar();
  ASSERT_TRUE(primeira.ok) << primeira.valor;
  EXPECT_EQ(primeira.valor, 1);
  auto segunda = iniciar();
  ASSERT_TRUE(segunda.ok) << segunda.valor;
  EXPECT_EQ(segunda.valor, 2);
  EXPECT_EQ(processos, (std::vector<uint32_t>{4242, 4242}));
  EXPECT_TRUE(registros[0]->esperar_destruicao());
  EXPECT_TRUE(registros[1]->vivo());

  // Stopping the first share's track cannot end the newer capture.
  auto parada = chamar("parar_som_da_tela", {{"geracao", 1u}});
  EXPECT_TRUE(parada.ok) << parada.valor;
  EXPECT_EQ(GERACAO_DO_SOM.load(), 2u);
  EXPECT_TRUE(registros[1]->vivo());
  parada = chamar("parar_som_da_tela", {{"geracao", 2u}});
  EXPECT_TRUE(parada.ok) << parada.valor;
  EXPECT_EQ(GERACAO_DO_SOM.load(), 3u);
  EXPECT_TRUE(registros[1]->esperar_destruicao());
}

struct CasoDeInicio {
  const char* nome;
  std::function<void(ComandoDoSom&)> preparar;
  std::string texto;
  bool conta = false;  // the counter moved: the running capture has ended
};

class InicioQueFalha : public ComandoDoSom, public ::testing::WithParamInterface<CasoDeInicio> {};

TEST_P(InicioQueFalha, RespondeOTextoEDecideSeACapturaAnteriorAcaba) {
  const auto& caso = GetParam();
  ASSERT_TRUE(iniciar().ok);
  caso.preparar(*this);

  auto r = iniciar();

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, caso.texto);
  EXPECT_EQ(GERACAO_DO_SOM.load(), caso.conta ? 2u : 1u);
  if (caso.conta) {
    EXPECT_TRUE(registros[0]->esperar_destruicao());
  } else {
    EXPECT_TRUE(registros[0]->vivo());
    EXPECT_EQ(processos.size(), 1u);  // no capture was attempted
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, InicioQueFalha,
    ::testing::Values(
        CasoDeInicio{"webview_inalcancavel", [](ComandoDoSom& teste) { teste.janela->pid.reset(); }, "sem o processo do WebView2"},
        CasoDeInicio{"pid_zero", [](ComandoDoSom& teste) { teste.janela->pid = 0; }, "sem o processo do WebView2"},
        CasoDeInicio{"thread_da_janela_recusa", [](ComandoDoSom& teste) { teste.app.falhar_na_thread_da_janela = true; },
                     "falha simulada: na_thread_da_janela"},
        CasoDeInicio{"closure_descartada", [](ComandoDoSom& teste) { teste.app.fechamentos_aceitos = 0; }, "receiving on a closed channel"},
        CasoDeInicio{"ativacao_falha", [](ComandoDoSom& teste) { teste.falhar_ativacao = true; }, "Connection refused (0xFFFFFF91)",
                     true}),
    nome_do_caso<CasoDeInicio>);

}  // namespace
}  // namespace vandrel
