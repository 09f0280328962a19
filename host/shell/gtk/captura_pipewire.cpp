// System-sound capture on PipeWire: one capture stream whose input ports
// are linked to the output ports of every playback stream that does not
// belong to the excluded process tree. Other programs' streams are never
// moved: links are only added beside the ones they already have.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/ringbuffer.h>

#include "shell/captura.h"

namespace shell {

namespace {

// The tag that marks the host's process tree, set to the host's pid.
constexpr const char* kChaveDaArvore = "vandrel.arvore";
// What may wait for the capture thread before new sound is dropped: about
// 1.4 s (a power of two, as the ring buffer needs).
constexpr uint32_t kTamanhoDoAnel = 1u << 18;
// The capture wakes at most once per period, as a system audio engine
// signals its capture once per device period: whatever the graph delivered
// meanwhile (a cycle can be a few ms) goes to the page as one message.
constexpr std::chrono::milliseconds kPeriodo{10};

// Failures are negative errno values; their code is the 32-bit two's
// complement of that value (-ECONNREFUSED gives 0xFFFFFF91) and their
// message is the system's description of the errno.
std::string texto_de_errno(int res) {
  const int numero = res < 0 ? -res : res;
  const char* mensagem = strerrordesc_np(numero);
  return texto_de_falha(static_cast<uint32_t>(-numero), mensagem != nullptr ? mensagem : "");
}

// The failure of a call that reports it through errno.
int erro_atual() { return errno != 0 ? -errno : -EIO; }

// --- owners of PipeWire objects ---------------------------------------------

template <class T, auto Liberar>
struct Liberador {
  void operator()(T* p) const noexcept { Liberar(p); }
};
template <class T, auto Liberar>
using Posse = std::unique_ptr<T, Liberador<T, Liberar>>;

void desconectar(pw_core* nucleo) { pw_core_disconnect(nucleo); }

using PosseDoLaco = Posse<pw_thread_loop, pw_thread_loop_destroy>;
using PosseDoContexto = Posse<pw_context, pw_context_destroy>;
using PosseDoNucleo = Posse<pw_core, desconectar>;
using PosseDoFluxo = Posse<pw_stream, pw_stream_destroy>;
using PosseDoProxy = Posse<pw_proxy, pw_proxy_destroy>;

// A listener registration; hooks are linked by address, so it never moves.
// Removed before the object it listens to is destroyed.
class Gancho {
 public:
  Gancho() { spa_zero(h_); }
  ~Gancho() { remover(); }
  Gancho(const Gancho&) = delete;
  Gancho& operator=(const Gancho&) = delete;
  spa_hook* ptr() { return &h_; }
  void remover() {
    if (h_.link.next != nullptr) spa_hook_remove(&h_);
    spa_zero(h_);
  }

 private:
  spa_hook h_;
};

class DescritorDeEvento {
 public:
  DescritorDeEvento() = default;
  ~DescritorDeEvento() {
    if (fd_ >= 0) ::close(fd_);
  }
  DescritorDeEvento(const DescritorDeEvento&) = delete;
  DescritorDeEvento& operator=(const DescritorDeEvento&) = delete;
  bool abrir() {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class TravaDoLaco {
 public:
  explicit TravaDoLaco(pw_thread_loop* laco) : laco_(laco) { pw_thread_loop_lock(laco_); }
  ~TravaDoLaco() { pw_thread_loop_unlock(laco_); }
  TravaDoLaco(const TravaDoLaco&) = delete;
  TravaDoLaco& operator=(const TravaDoLaco&) = delete;

 private:
  pw_thread_loop* laco_;
};

// PipeWire's data thread takes the name of the thread that started it (the
// capture thread): a name of its own keeps their CPU times apart.
void nomear_thread_de_dados(pw_context* contexto) {
  pw_data_loop* dados = pw_context_get_data_loop(contexto);
  if (dados == nullptr) return;
  const pthread_t chamador = pthread_self();
  pw_data_loop_invoke(
      dados,
      [](spa_loop*, bool, uint32_t, const void* d, size_t, void*) -> int {
        // A loop that does not run calls back on the caller's thread.
        if (!pthread_equal(pthread_self(), *static_cast<const pthread_t*>(d))) {
          pthread_setname_np(pthread_self(), "vandrel-som-rt");
        }
        return 0;
      },
      0, &chamador, sizeof chamador, true, nullptr);
}

// --- the host's process tree ---------------------------------------------

std::optional<pid_t> pai_do_processo(pid_t pid) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  if (!std::getline(arquivo, linha)) return std::nullopt;
  // The command name may hold blanks and parentheses: the fields after it
  // start past the last ')'.
  const auto fim_do_nome = linha.rfind(')');
  if (fim_do_nome == std::string::npos) return std::nullopt;
  std::istringstream resto(linha.substr(fim_do_nome + 1));
  char estado = 0;
  long pai = -1;
  if (!(resto >> estado >> pai) || pai < 0) return std::nullopt;
  return static_cast<pid_t>(pai);
}

bool descende_de(pid_t pid, pid_t raiz) {
  for (int passos = 0; pid > 0 && passos < 4096; ++passos) {
    if (pid == raiz) return true;
    if (pid == 1) return false;
    auto pai = pai_do_processo(pid);
    if (!pai) return false;
    pid = *pai;
  }
  return false;
}

std::optional<uint32_t> numero(const char* texto) {
  if (texto == nullptr) return std::nullopt;
  uint32_t valor = 0;
  const char* fim = texto + std::strlen(texto);
  auto [p, erro] = std::from_chars(texto, fim, valor);
  if (erro != std::errc() || p != fim) return std::nullopt;
  return valor;
}

// --- channels --------------------------------------------------------------

enum Lado : unsigned { Nenhum = 0, Esquerdo = 1, Direito = 2, Ambos = 3 };

// Which of the two captured channels a port's channel feeds; mono and
// centre channels feed both, low-frequency effects none.
Lado lado_do_canal(const std::string& canal) {
  static const std::set<std::string> esquerdos = {"FL", "SL", "RL", "FLC", "TFL", "TRL", "RLC", "FLW", "FLH", "TFLC", "TSL", "BLC"};
  static const std::set<std::string> direitos = {"FR", "SR", "RR", "FRC", "TFR", "TRR", "RRC", "FRW", "FRH", "TFRC", "TSR", "BRC"};
  static const std::set<std::string> nenhum = {"LFE", "LFE2", "LLFE", "RLFE"};
  if (esquerdos.count(canal) != 0) return Esquerdo;
  if (direitos.count(canal) != 0) return Direito;
  if (nenhum.count(canal) != 0) return Nenhum;
  return Ambos;
}

// --- activation ------------------------------------------------------------

// Where the capture thread and PipeWire's thread meet while the capture is
// being set up.
struct SinalDeAtivacao {
  std::mutex mutex;
  bool concluida = false;
  std::condition_variable cv;
};

// Completes the activation on PipeWire's thread, once; holds the result
// that the capture thread reads after the signal.
class ConclusaoDaAtivacao {
 public:
  explicit ConclusaoDaAtivacao(std::shared_ptr<SinalDeAtivacao> sinal) : sinal_(std::move(sinal)) {}

  void concluir(int resultado) {
    if (feita_) return;
    feita_ = true;
    resultado_ = resultado;
    {
      std::lock_guard<std::mutex> trava(sinal_->mutex);
      sinal_->concluida = true;
    }
    sinal_->cv.notify_all();
  }
  int resultado() const { return resultado_; }
  bool feita() const { return feita_; }

 private:
  std::shared_ptr<SinalDeAtivacao> sinal_;
  bool feita_ = false;
  int resultado_ = 0;
};

// --- the capture -----------------------------------------------------------

class CapturaPipewire;

struct No {
  CapturaPipewire* dono = nullptr;
  uint32_t id = SPA_ID_INVALID;
  uint32_t cliente = SPA_ID_INVALID;
  bool com_info = false;
  bool marcado = false;
  bool orfao = false;  // its client went away first
  PosseDoProxy proxy;
  Gancho gancho;
};

struct Cliente {
  CapturaPipewire* dono = nullptr;
  uint32_t id = SPA_ID_INVALID;
  bool com_info = false;
  bool marcado = false;
  bool na_arvore = false;
  PosseDoProxy proxy;
  Gancho gancho;
};

struct Porta {
  uint32_t no = SPA_ID_INVALID;
  bool saida = false;
  bool monitor = false;
  std::string canal;
};

using ParDePortas = std::pair<uint32_t, uint32_t>;  // output port, input port

struct Enlace {
  CapturaPipewire* dono = nullptr;
  ParDePortas portas;
  bool morto = false;
  PosseDoProxy proxy;
  Gancho gancho;
};

class CapturaPipewire final : public ClienteDeCaptura {
 public:
  explicit CapturaPipewire(uint32_t excluido) : excluido_(excluido), marca_(std::to_string(excluido)) {}
  ~CapturaPipewire() override;
  CapturaPipewire(const CapturaPipewire&) = delete;
  CapturaPipewire& operator=(const CapturaPipewire&) = delete;

  Resultado<void> ativar();

  bool esperar(std::chrono::milliseconds limite) override;
  Resultado<uint32_t> tamanho_do_proximo_pacote() override;
  Resultado<PacoteDeSom> obter_pacote() override;
  Resultado<void> liberar_pacote(uint32_t quadros) override;
  Resultado<void> parar() override;

 private:
  int preparar();
  void reconciliar();
  bool elegivel(uint32_t no) const;
  void criar_enlace(uint32_t saida, const Porta& ps, uint32_t entrada, const Porta& pe);
  void receber(const spa_buffer* buffer);
  void sinalizar();

  // PipeWire's thread (callbacks).
  static void ao_erro_do_nucleo(void* d, uint32_t id, int seq, int res, const char* mensagem);
  static void ao_global(void* d, uint32_t id, uint32_t permissoes, const char* tipo, uint32_t versao, const spa_dict* props);
  static void ao_remover_global(void* d, uint32_t id);
  static void ao_info_do_no(void* d, const pw_node_info* info);
  static void ao_info_do_cliente(void* d, const pw_client_info* info);
  static void ao_enlace_removido(void* d);
  static void ao_erro_do_enlace(void* d, int seq, int res, const char* mensagem);
  static void ao_mudar_estado(void* d, pw_stream_state antes, pw_stream_state agora, const char* erro);
  static void ao_processar(void* d);

  static const pw_core_events kEventosDoNucleo;
  static const pw_registry_events kEventosDoRegistro;
  static const pw_node_events kEventosDoNo;
  static const pw_client_events kEventosDoCliente;
  static const pw_proxy_events kEventosDoEnlace;
  static const pw_stream_events kEventosDoFluxo;

  const uint32_t excluido_;
  const std::string marca_;
  DescritorDeEvento evento_;

  // Written by PipeWire's real-time thread, read by the capture thread;
  // lock-free, so the real-time thread never waits.
  std::vector<uint8_t> anel_ = std::vector<uint8_t>(kTamanhoDoAnel);
  spa_ringbuffer indices_ = SPA_RINGBUFFER_INIT();
  std::atomic<bool> quebrado_{false};
  // Set by the signal, cleared by the wake-up it caused: one eventfd write
  // per wake-up, not one per graph cycle.
  std::atomic<bool> sinalizado_{false};

  // Capture thread only: frames of the packet taken, 0 when none; the
  // earliest time of the next wake-up.
  uint32_t em_uso_ = 0;
  std::chrono::steady_clock::time_point proximo_despertar_{};

  // Under the loop's lock. The loop is declared first so it goes last.
  PosseDoLaco laco_;
  PosseDoContexto contexto_;
  PosseDoNucleo nucleo_;
  Gancho gancho_do_nucleo_;
  PosseDoProxy registro_;
  Gancho gancho_do_registro_;
  PosseDoFluxo fluxo_;
  Gancho gancho_do_fluxo_;
  std::unique_ptr<ConclusaoDaAtivacao> conclusao_;
  int ultimo_erro_ = 0;
  uint32_t meu_no_ = SPA_ID_INVALID;
  std::map<uint32_t, std::unique_ptr<No>> nos_;
  std::map<uint32_t, std::unique_ptr<Cliente>> clientes_;
  std::map<uint32_t, Porta> portas_;
  std::map<ParDePortas, std::unique_ptr<Enlace>> enlaces_;
  std::set<ParDePortas> falhos_;
};

const pw_core_events CapturaPipewire::kEventosDoNucleo = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = nullptr,
    .done = nullptr,
    .ping = nullptr,
    .error = ao_erro_do_nucleo,
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr,
};

const pw_registry_events CapturaPipewire::kEventosDoRegistro = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = ao_global,
    .global_remove = ao_remover_global,
};

const pw_node_events CapturaPipewire::kEventosDoNo = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = ao_info_do_no,
    .param = nullptr,
};

const pw_client_events CapturaPipewire::kEventosDoCliente = {
    .version = PW_VERSION_CLIENT_EVENTS,
    .info = ao_info_do_cliente,
    .permissions = nullptr,
};

const pw_proxy_events CapturaPipewire::kEventosDoEnlace = {
    .version = PW_VERSION_PROXY_EVENTS,
    .destroy = nullptr,
    .bound = nullptr,
    .removed = ao_enlace_removido,
    .done = nullptr,
    .error = ao_erro_do_enlace,
};

const pw_stream_events CapturaPipewire::kEventosDoFluxo = {
    .version = PW_VERSION_STREAM_EVENTS,
    .destroy = nullptr,
    .state_changed = ao_mudar_estado,
    .control_info = nullptr,
    .io_changed = nullptr,
    .param_changed = nullptr,
    .add_buffer = nullptr,
    .remove_buffer = nullptr,
    .process = ao_processar,
    .drained = nullptr,
    .command = nullptr,
    .trigger_done = nullptr,
};

CapturaPipewire::~CapturaPipewire() {
  // With PipeWire's thread stopped nothing else touches these objects.
  if (laco_) pw_thread_loop_stop(laco_.get());
  enlaces_.clear();
  nos_.clear();
  clientes_.clear();
  gancho_do_fluxo_.remover();
  fluxo_.reset();
  gancho_do_registro_.remover();
  registro_.reset();
  gancho_do_nucleo_.remover();
  nucleo_.reset();
  contexto_.reset();
  laco_.reset();
}

Resultado<void> CapturaPipewire::ativar() {
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { pw_init(nullptr, nullptr); });

  if (!evento_.abrir()) return falha(texto_de_errno(erro_atual()));
  laco_.reset(pw_thread_loop_new("vandrel-captura", nullptr));
  if (!laco_) return falha(texto_de_errno(erro_atual()));
  contexto_.reset(pw_context_new(pw_thread_loop_get_loop(laco_.get()), nullptr, 0));
  if (!contexto_) return falha(texto_de_errno(erro_atual()));

  auto sinal = std::make_shared<SinalDeAtivacao>();
  conclusao_ = std::make_unique<ConclusaoDaAtivacao>(sinal);
  if (int r = pw_thread_loop_start(laco_.get()); r < 0) return falha(texto_de_errno(r));
  {
    TravaDoLaco trava(laco_.get());
    if (int r = preparar(); r < 0) return falha(texto_de_errno(r));
  }
  {
    std::unique_lock<std::mutex> trava(sinal->mutex);
    sinal->cv.wait(trava, [&] { return sinal->concluida; });
  }
  if (conclusao_->resultado() < 0) return falha(texto_de_errno(conclusao_->resultado()));
  nomear_thread_de_dados(contexto_.get());
  return {};
}

// Under the loop's lock: connects, watches the registry, opens the stream.
int CapturaPipewire::preparar() {
  nucleo_.reset(pw_context_connect(contexto_.get(), nullptr, 0));
  if (!nucleo_) return erro_atual();
  pw_core_add_listener(nucleo_.get(), gancho_do_nucleo_.ptr(), &kEventosDoNucleo, this);

  registro_.reset(reinterpret_cast<pw_proxy*>(pw_core_get_registry(nucleo_.get(), PW_VERSION_REGISTRY, 0)));
  if (!registro_) return erro_atual();
  pw_registry_add_listener(reinterpret_cast<pw_registry*>(registro_.get()), gancho_do_registro_.ptr(), &kEventosDoRegistro,
                           this);

  // Not connected by the session manager: this capture links itself.
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                           "Screen", PW_KEY_NODE_NAME, "vandrel-som-da-tela", PW_KEY_NODE_DESCRIPTION,
                                           "Vandrel: som da tela", PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_LATENCY,
                                           "960/48000", nullptr);
  if (props == nullptr) return erro_atual();
  fluxo_.reset(pw_stream_new(nucleo_.get(), "vandrel-som-da-tela", props));
  if (!fluxo_) return erro_atual();
  pw_stream_add_listener(fluxo_.get(), gancho_do_fluxo_.ptr(), &kEventosDoFluxo, this);

  uint8_t memoria[512];
  spa_pod_builder construtor;
  spa_pod_builder_init(&construtor, memoria, sizeof memoria);
  spa_audio_info_raw formato;
  spa_zero(formato);
  formato.format = SPA_AUDIO_FORMAT_S16_LE;
  formato.rate = kQuadrosPorSegundo;
  formato.channels = 2;
  formato.position[0] = SPA_AUDIO_CHANNEL_FL;
  formato.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* parametros[1] = {spa_format_audio_raw_build(&construtor, SPA_PARAM_EnumFormat, &formato)};
  if (parametros[0] == nullptr) return -ENOSPC;
  // The data arrives on PipeWire's real-time thread, straight into the ring.
  return pw_stream_connect(fluxo_.get(), PW_DIRECTION_INPUT, PW_ID_ANY,
                           static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), parametros, 1);
}

bool CapturaPipewire::elegivel(uint32_t id) const {
  auto no = nos_.find(id);
  if (no == nos_.end() || !no->second->com_info || no->second->marcado || no->second->orfao) return false;
  auto cliente = clientes_.find(no->second->cliente);
  // A client that this connection cannot see leaves only the tag to decide.
  if (cliente == clientes_.end()) return true;
  const auto& c = *cliente->second;
  return c.com_info && !c.marcado && !c.na_arvore;
}

void CapturaPipewire::reconciliar() {
  for (auto it = enlaces_.begin(); it != enlaces_.end();) {
    const auto [s, e] = it->first;
    const auto ps = portas_.find(s);
    const bool manter = !it->second->morto && ps != portas_.end() && portas_.count(e) != 0 && elegivel(ps->second.no);
    it = manter ? std::next(it) : enlaces_.erase(it);
  }
  if (meu_no_ == SPA_ID_INVALID) return;
  for (const auto& [s, ps] : portas_) {
    if (!ps.saida || ps.monitor || ps.no == meu_no_ || !elegivel(ps.no)) continue;
    const unsigned lado = lado_do_canal(ps.canal);
    for (const auto& [e, pe] : portas_) {
      if (pe.saida || pe.no != meu_no_ || (lado & lado_do_canal(pe.canal)) == 0) continue;
      const ParDePortas par{s, e};
      if (enlaces_.count(par) != 0 || falhos_.count(par) != 0) continue;
      criar_enlace(s, ps, e, pe);
    }
  }
}

void CapturaPipewire::criar_enlace(uint32_t saida, const Porta& ps, uint32_t entrada, const Porta& pe) {
  const ParDePortas par{saida, entrada};
  pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
  if (props == nullptr) return;
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ps.no);
  pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", saida);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", pe.no);
  pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", entrada);
  auto* proxy = static_cast<pw_proxy*>(
      pw_core_create_object(nucleo_.get(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
  pw_properties_free(props);
  if (proxy == nullptr) {
    falhos_.insert(par);
    return;
  }
  auto enlace = std::make_unique<Enlace>();
  enlace->dono = this;
  enlace->portas = par;
  enlace->proxy.reset(proxy);
  pw_proxy_add_listener(proxy, enlace->gancho.ptr(), &kEventosDoEnlace, enlace.get());
  enlaces_.emplace(par, std::move(enlace));
}

void CapturaPipewire::ao_erro_do_nucleo(void* d, uint32_t id, int, int res, const char*) {
  auto* c = static_cast<CapturaPipewire*>(d);
  // Errors of other objects (a link to a stream that just went away) are
  // handled by those objects; once started, only a lost connection counts
  // ("unknown resource" for a link the server already dropped does not).
  if (id != PW_ID_CORE) return;
  const int erro = res < 0 ? res : -EIO;
  if (!c->conclusao_->feita()) {
    c->ultimo_erro_ = erro;
    c->conclusao_->concluir(erro);
  } else if (erro == -EPIPE || erro == -ECONNRESET) {
    c->ultimo_erro_ = erro;
    c->quebrado_ = true;
    c->sinalizar();
  }
}

void CapturaPipewire::ao_global(void* d, uint32_t id, uint32_t, const char* tipo, uint32_t, const spa_dict* props) {
  auto* c = static_cast<CapturaPipewire*>(d);
  auto* registro = reinterpret_cast<pw_registry*>(c->registro_.get());
  if (std::strcmp(tipo, PW_TYPE_INTERFACE_Port) == 0 && props != nullptr) {
    const char* direcao = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    const auto no = numero(spa_dict_lookup(props, PW_KEY_NODE_ID));
    if (direcao == nullptr || !no) return;
    const char* canal = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNEL);
    const char* monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
    c->portas_[id] = Porta{*no, std::strcmp(direcao, "out") == 0, monitor != nullptr && spa_atob(monitor),
                           canal != nullptr ? canal : ""};
    c->reconciliar();
  } else if (std::strcmp(tipo, PW_TYPE_INTERFACE_Node) == 0 && props != nullptr) {
    const char* classe = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (classe == nullptr || std::strcmp(classe, "Stream/Output/Audio") != 0) return;
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registro, id, tipo, PW_VERSION_NODE, 0));
    if (proxy == nullptr) return;
    auto no = std::make_unique<No>();
    no->dono = c;
    no->id = id;
    no->cliente = numero(spa_dict_lookup(props, PW_KEY_CLIENT_ID)).value_or(SPA_ID_INVALID);
    no->proxy.reset(proxy);
    pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), no->gancho.ptr(), &kEventosDoNo, no.get());
    c->nos_[id] = std::move(no);
  } else if (std::strcmp(tipo, PW_TYPE_INTERFACE_Client) == 0) {
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registro, id, tipo, PW_VERSION_CLIENT, 0));
    if (proxy == nullptr) return;
    auto cliente = std::make_unique<Cliente>();
    cliente->dono = c;
    cliente->id = id;
    cliente->proxy.reset(proxy);
    pw_client_add_listener(reinterpret_cast<pw_client*>(proxy), cliente->gancho.ptr(), &kEventosDoCliente, cliente.get());
    c->clientes_[id] = std::move(cliente);
  }
}

void CapturaPipewire::ao_remover_global(void* d, uint32_t id) {
  auto* c = static_cast<CapturaPipewire*>(d);
  c->nos_.erase(id);
  if (c->clientes_.erase(id) != 0) {
    for (auto& [_, no] : c->nos_) {
      if (no->cliente == id) no->orfao = true;
    }
  }
  if (c->portas_.erase(id) != 0) {
    // Ids are reused: a later port with this id starts afresh.
    for (auto it = c->falhos_.begin(); it != c->falhos_.end();) {
      it = (it->first == id || it->second == id) ? c->falhos_.erase(it) : std::next(it);
    }
  }
  c->reconciliar();
}

void CapturaPipewire::ao_info_do_no(void* d, const pw_node_info* info) {
  auto* no = static_cast<No*>(d);
  if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0 || info->props == nullptr) return;
  const char* marca = spa_dict_lookup(info->props, kChaveDaArvore);
  no->marcado = marca != nullptr && no->dono->marca_ == marca;
  if (auto cliente = numero(spa_dict_lookup(info->props, PW_KEY_CLIENT_ID))) no->cliente = *cliente;
  no->com_info = true;
  no->dono->reconciliar();
}

void CapturaPipewire::ao_info_do_cliente(void* d, const pw_client_info* info) {
  auto* cliente = static_cast<Cliente*>(d);
  if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0 || info->props == nullptr) return;
  const char* marca = spa_dict_lookup(info->props, kChaveDaArvore);
  cliente->marcado = marca != nullptr && cliente->dono->marca_ == marca;
  // The pid that the daemon took from the socket, not one the client claims.
  if (!cliente->com_info) {
    const auto pid = numero(spa_dict_lookup(info->props, PW_KEY_SEC_PID));
    cliente->na_arvore =
        pid && *pid != 0 && descende_de(static_cast<pid_t>(*pid), static_cast<pid_t>(cliente->dono->excluido_));
  }
  cliente->com_info = true;
  cliente->dono->reconciliar();
}

void CapturaPipewire::ao_enlace_removido(void* d) { static_cast<Enlace*>(d)->morto = true; }

void CapturaPipewire::ao_erro_do_enlace(void* d, int, int, const char*) {
  auto* enlace = static_cast<Enlace*>(d);
  enlace->morto = true;
  enlace->dono->falhos_.insert(enlace->portas);
}

void CapturaPipewire::ao_mudar_estado(void* d, pw_stream_state, pw_stream_state agora, const char*) {
  auto* c = static_cast<CapturaPipewire*>(d);
  if (agora == PW_STREAM_STATE_ERROR) {
    c->quebrado_ = true;
    c->conclusao_->concluir(c->ultimo_erro_ < 0 ? c->ultimo_erro_ : -EIO);
    c->sinalizar();
    return;
  }
  if (agora == PW_STREAM_STATE_PAUSED || agora == PW_STREAM_STATE_STREAMING) {
    const uint32_t no = pw_stream_get_node_id(c->fluxo_.get());
    if (no != c->meu_no_) {
      c->meu_no_ = no;
      c->reconciliar();
    }
    c->conclusao_->concluir(0);
  }
}

void CapturaPipewire::ao_processar(void* d) {
  auto* c = static_cast<CapturaPipewire*>(d);
  pw_buffer* b = nullptr;
  while ((b = pw_stream_dequeue_buffer(c->fluxo_.get())) != nullptr) {
    c->receber(b->buffer);
    pw_stream_queue_buffer(c->fluxo_.get(), b);
  }
}

// PipeWire's real-time thread: no lock, no allocation.
void CapturaPipewire::receber(const spa_buffer* buffer) {
  if (buffer == nullptr || buffer->n_datas == 0 || buffer->datas[0].chunk == nullptr) return;
  const spa_data& dados = buffer->datas[0];
  const uint32_t inicio = std::min(dados.chunk->offset, dados.maxsize);
  const uint32_t quadros = std::min(dados.chunk->size, dados.maxsize - inicio) / kBytesPorQuadro;
  if (quadros == 0) return;
  const uint32_t bytes = quadros * kBytesPorQuadro;
  uint32_t indice = 0;
  const int32_t ocupados = spa_ringbuffer_get_write_index(&indices_, &indice);
  if (ocupados < 0 || static_cast<uint32_t>(ocupados) + bytes > kTamanhoDoAnel) return;  // the capture thread lags: drop
  const uint32_t deslocamento = indice & (kTamanhoDoAnel - 1);
  if ((dados.chunk->flags & SPA_CHUNK_FLAG_EMPTY) != 0 || dados.data == nullptr) {
    // Silence is kept as zeros of the same length.
    const uint32_t primeira = std::min(bytes, kTamanhoDoAnel - deslocamento);
    std::memset(anel_.data() + deslocamento, 0, primeira);
    std::memset(anel_.data(), 0, bytes - primeira);
  } else {
    spa_ringbuffer_write_data(&indices_, anel_.data(), kTamanhoDoAnel, deslocamento,
                              static_cast<const uint8_t*>(dados.data) + inicio, bytes);
  }
  spa_ringbuffer_write_update(&indices_, indice + bytes);
  sinalizar();
}

void CapturaPipewire::sinalizar() {
  if (sinalizado_.exchange(true)) return;
  const uint64_t um = 1;
  [[maybe_unused]] auto escrito = ::write(evento_.fd(), &um, sizeof um);
}

bool CapturaPipewire::esperar(std::chrono::milliseconds limite) {
  const auto antes = std::chrono::steady_clock::now();
  if (antes < proximo_despertar_) {
    const auto pausa = std::min<std::chrono::steady_clock::duration>(proximo_despertar_ - antes, limite);
    std::this_thread::sleep_for(pausa);
    limite -= std::chrono::duration_cast<std::chrono::milliseconds>(pausa);
  }
  pollfd p{evento_.fd(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0 || (p.revents & POLLIN) == 0) return false;
  uint64_t valor = 0;
  if (::read(evento_.fd(), &valor, sizeof valor) != static_cast<ssize_t>(sizeof valor)) return false;
  // Cleared before the drain: a cycle that lands during it signals again.
  sinalizado_.store(false);
  proximo_despertar_ = std::chrono::steady_clock::now() + kPeriodo;
  return true;
}

// A packet is the part of the ring that can be read in one run: it ends
// where the ring wraps. Sizes are whole frames, so every run is too.
Resultado<uint32_t> CapturaPipewire::tamanho_do_proximo_pacote() {
  uint32_t indice = 0;
  const int32_t disponiveis = spa_ringbuffer_get_read_index(&indices_, &indice);
  if (disponiveis <= 0) {
    if (quebrado_) return falha(texto_de_errno(-EPIPE));
    return 0u;
  }
  const uint32_t deslocamento = indice & (kTamanhoDoAnel - 1);
  return std::min(static_cast<uint32_t>(disponiveis), kTamanhoDoAnel - deslocamento) / kBytesPorQuadro;
}

Resultado<PacoteDeSom> CapturaPipewire::obter_pacote() {
  if (em_uso_ != 0) return falha(texto_de_errno(-EBUSY));
  auto quadros = tamanho_do_proximo_pacote();
  if (!quadros) return falha(quadros.erro());
  if (quadros.valor() == 0) return falha(texto_de_errno(-ENODATA));
  uint32_t indice = 0;
  spa_ringbuffer_get_read_index(&indices_, &indice);
  em_uso_ = quadros.valor();
  return PacoteDeSom{anel_.data() + (indice & (kTamanhoDoAnel - 1)), em_uso_, false};
}

Resultado<void> CapturaPipewire::liberar_pacote(uint32_t quadros) {
  if (em_uso_ == 0 || quadros != em_uso_) return falha(texto_de_errno(-EINVAL));
  uint32_t indice = 0;
  spa_ringbuffer_get_read_index(&indices_, &indice);
  spa_ringbuffer_read_update(&indices_, indice + quadros * kBytesPorQuadro);
  em_uso_ = 0;
  return {};
}

Resultado<void> CapturaPipewire::parar() {
  if (!laco_ || !fluxo_) return {};
  TravaDoLaco trava(laco_.get());
  const int r = pw_stream_disconnect(fluxo_.get());
  if (r < 0) return falha(texto_de_errno(r));
  return {};
}

// Adds `chave = "valor"` to PIPEWIRE_PROPS, which holds an object or a bare
// list of pairs; a later duplicate key wins.
std::string com_propriedade_pipewire(std::string atual, const std::string& par) {
  const auto fim = atual.find_last_not_of(" \t\n");
  atual = fim == std::string::npos ? "" : atual.substr(0, fim + 1);
  const auto inicio = atual.find_first_not_of(" \t\n");
  if (atual.empty()) return "{ " + par + " }";
  if (atual[inicio] == '{' && atual.back() == '}') return atual.substr(0, atual.size() - 1) + " " + par + " }";
  return atual + " " + par;
}

}  // namespace

void marcar_arvore_do_processo() {
  // Appended piece by piece: gcc 12 at -O2 sees a false overlap in "\"" + text.
  std::string valor = "\"";
  valor += std::to_string(::getpid());
  valor += '"';
  const std::string par = std::string(kChaveDaArvore) + "=" + valor;
  const char* pipewire = std::getenv("PIPEWIRE_PROPS");
  ::setenv("PIPEWIRE_PROPS",
           com_propriedade_pipewire(pipewire != nullptr ? pipewire : "", std::string(kChaveDaArvore) + " = " + valor).c_str(),
           1);
  // libpulse reads PULSE_PROP into the properties of every client context.
  const char* pulse = std::getenv("PULSE_PROP");
  ::setenv("PULSE_PROP", (pulse != nullptr && *pulse != '\0' ? std::string(pulse) + " " + par : par).c_str(), 1);
}

Resultado<std::unique_ptr<ClienteDeCaptura>> iniciar_captura_pipewire(uint32_t processo) {
  auto captura = std::make_unique<CapturaPipewire>(processo);
  if (auto r = captura->ativar(); !r) return falha(r.erro());
  return std::unique_ptr<ClienteDeCaptura>(std::move(captura));
}

}  // namespace shell
