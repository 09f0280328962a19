#include "ambiente_pipewire.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <pipewire/pipewire.h>

extern char** environ;

namespace captura_teste {

namespace fs = std::filesystem;

namespace {

constexpr const char* kConfiguracaoDoPipewire = R"(# A sink that drives the graph, for tests.
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "vandrel-teste-saida"
      media.class      = "Audio/Sink"
      audio.position   = [ FL FR ]
      object.linger    = true
      priority.driver  = 1000
      priority.session = 1000
    }
  }
]
)";

constexpr const char* kSemDispositivos = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
)";

constexpr const char* kSemBluetooth = "bluez_monitor.enabled = false\n";

void escrever(const fs::path& arquivo, const char* texto) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo) << texto;
}

std::string procurar_no_path(const std::string& programa) {
  if (programa.find('/') != std::string::npos) return programa;
  const char* path = std::getenv("PATH");
  std::string todos = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t inicio = 0;
  while (inicio <= todos.size()) {
    const auto fim = todos.find(':', inicio);
    const std::string pasta = todos.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    const std::string caminho = (pasta.empty() ? "." : pasta) + "/" + programa;
    if (::access(caminho.c_str(), X_OK) == 0) return caminho;
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  return programa;
}

// Everything a child needs, built before fork: after it only
// async-signal-safe calls are allowed.
struct Linha {
  std::vector<std::string> textos;
  std::vector<char*> ponteiros;
  void fechar() {
    for (auto& t : textos) ponteiros.push_back(t.data());
    ponteiros.push_back(nullptr);
  }
};

Linha ambiente_sem(const std::vector<std::string>& nomes) {
  Linha l;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string par = *e;
    bool fora = false;
    for (const auto& n : nomes) fora = fora || par.rfind(n + "=", 0) == 0;
    if (!fora) l.textos.push_back(par);
  }
  l.fechar();
  return l;
}

pid_t iniciar_daemon(const std::string& programa, const fs::path& registro) {
  Linha argv;
  argv.textos = {procurar_no_path(programa)};
  argv.fechar();
  Linha env = ambiente_sem({});
  const std::string log = registro.string();
  const pid_t pai = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The daemon goes when the test goes, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != pai) ::_exit(127);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(argv.ponteiros[0], argv.ponteiros.data(), env.ponteiros.data());
    ::_exit(127);
  }
  return pid;
}

void encerrar(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  pid = -1;
}

enum class Consulta { SemConexao, Ausente, Presente };

// Whether a PipeWire client whose application name is `nome` is connected.
Consulta consultar(const char* nome) {
  struct Busca {
    pw_main_loop* laco = nullptr;
    const char* nome = nullptr;
    bool achou = false;
    int seq = 0;
    bool conectado = false;
  } busca;
  busca.nome = nome;
  pw_main_loop* laco = pw_main_loop_new(nullptr);
  if (laco == nullptr) return Consulta::SemConexao;
  busca.laco = laco;
  pw_context* contexto = pw_context_new(pw_main_loop_get_loop(laco), nullptr, 0);
  pw_core* nucleo = contexto != nullptr ? pw_context_connect(contexto, nullptr, 0) : nullptr;
  if (nucleo != nullptr) {
    pw_registry* registro = pw_core_get_registry(nucleo, PW_VERSION_REGISTRY, 0);
    spa_hook gancho_do_registro, gancho_do_nucleo;
    spa_zero(gancho_do_registro);
    spa_zero(gancho_do_nucleo);
    static const pw_registry_events eventos_do_registro = {
        .version = PW_VERSION_REGISTRY_EVENTS,
        .global =
            [](void* d, uint32_t, uint32_t, const char* tipo, uint32_t, const spa_dict* props) {
              auto* b = static_cast<Busca*>(d);
              const char* n = props != nullptr ? spa_dict_lookup(props, PW_KEY_APP_NAME) : nullptr;
              if (std::strcmp(tipo, PW_TYPE_INTERFACE_Client) == 0 && n != nullptr && std::strcmp(n, b->nome) == 0) {
                b->achou = true;
              }
            },
        .global_remove = nullptr,
    };
    static const pw_core_events eventos_do_nucleo = {
        .version = PW_VERSION_CORE_EVENTS,
        .info = nullptr,
        .done =
            [](void* d, uint32_t id, int seq) {
              auto* b = static_cast<Busca*>(d);
              if (id == PW_ID_CORE && seq == b->seq) {
                b->conectado = true;
                pw_main_loop_quit(b->laco);
              }
            },
        .ping = nullptr,
        .error = [](void* d, uint32_t, int, int, const char*) { pw_main_loop_quit(static_cast<Busca*>(d)->laco); },
        .remove_id = nullptr,
        .bound_id = nullptr,
        .add_mem = nullptr,
        .remove_mem = nullptr,
    };
    pw_registry_add_listener(registro, &gancho_do_registro, &eventos_do_registro, &busca);
    pw_core_add_listener(nucleo, &gancho_do_nucleo, &eventos_do_nucleo, &busca);
    busca.seq = pw_core_sync(nucleo, PW_ID_CORE, 0);
    pw_main_loop_run(laco);
    spa_hook_remove(&gancho_do_registro);
    spa_hook_remove(&gancho_do_nucleo);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registro));
    pw_core_disconnect(nucleo);
  }
  if (contexto != nullptr) pw_context_destroy(contexto);
  pw_main_loop_destroy(laco);
  if (!busca.conectado) return Consulta::SemConexao;
  return busca.achou ? Consulta::Presente : Consulta::Ausente;
}

}  // namespace

std::string AmbientePipewire::iniciar() {
  pw_init(nullptr, nullptr);
  char modelo[] = "/tmp/vandrel-captura-XXXXXX";
  if (::mkdtemp(modelo) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  pasta_ = modelo;
  const fs::path execucao = pasta_ / "execucao";
  fs::create_directories(execucao);
  fs::permissions(execucao, fs::perms::owner_all, fs::perm_options::replace);
  escrever(pasta_ / "config/pipewire/pipewire.conf.d/50-vandrel-teste.conf", kConfiguracaoDoPipewire);
  escrever(pasta_ / "config/wireplumber/main.lua.d/51-vandrel-teste.lua", kSemDispositivos);
  escrever(pasta_ / "config/wireplumber/bluetooth.lua.d/51-vandrel-teste.lua", kSemBluetooth);

  ::setenv("XDG_RUNTIME_DIR", execucao.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (pasta_ / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (pasta_ / "estado").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (pasta_ / "dados").c_str(), 1);
  // A bus address that fails at once: nothing autolaunches a bus of its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (pasta_ / "sem-barramento").string()).c_str(), 1);
  for (const char* v : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_PROPS", "PULSE_PROP", "PULSE_SERVER", "DISPLAY",
                        "WAYLAND_DISPLAY", "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME"}) {
    ::unsetenv(v);
  }

  pipewire_ = iniciar_daemon("pipewire", pasta_ / "pipewire.log");
  if (!esperar_que(20, [&] { return fs::exists(execucao / "pipewire-0") && consultar("") != Consulta::SemConexao; })) {
    return "pipewire did not start (see " + (pasta_ / "pipewire.log").string() + ")";
  }
  wireplumber_ = iniciar_daemon("wireplumber", pasta_ / "wireplumber.log");
  if (!esperar_que(20, [] { return consultar("WirePlumber") == Consulta::Presente; })) {
    return "wireplumber did not start (see " + (pasta_ / "wireplumber.log").string() + ")";
  }
  return "";
}

AmbientePipewire::~AmbientePipewire() {
  encerrar(wireplumber_);
  encerrar(pipewire_);
  if (!pasta_.empty()) {
    std::error_code erro;
    fs::remove_all(pasta_, erro);
  }
}

std::unique_ptr<Processo> Processo::iniciar(const std::string& programa, const std::vector<std::string>& argumentos,
                                            Parentesco parentesco, const std::vector<std::string>& sem_variaveis) {
  Linha argv;
  if (parentesco == Parentesco::Neto) {
    // The shell stays in between, so the player is a grandchild.
    argv.textos = {"/bin/sh", "-c", "\"$@\"; :", "sh", procurar_no_path(programa)};
  } else {
    argv.textos = {procurar_no_path(programa)};
  }
  argv.textos.insert(argv.textos.end(), argumentos.begin(), argumentos.end());
  argv.fechar();
  Linha env = ambiente_sem(sem_variaveis);

  int saida[2], pid_do_neto[2];
  if (::pipe2(saida, O_CLOEXEC) != 0 || ::pipe2(pid_do_neto, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<Processo> p(new Processo());
  const pid_t filho = ::fork();
  if (filho == 0) {
    ::dup2(saida[1], 1);
    const int nulo = ::open("/dev/null", O_WRONLY);
    if (nulo >= 0) ::dup2(nulo, 2);
    if (parentesco == Parentesco::Neto) ::setpgid(0, 0);  // the shell and the player, ended together
    if (parentesco == Parentesco::ForaDaArvore) {
      ::setsid();
      const pid_t neto = ::fork();
      if (neto != 0) {
        // The middle process leaves at once: its child is adopted elsewhere.
        [[maybe_unused]] auto escrito = ::write(pid_do_neto[1], &neto, sizeof neto);
        ::_exit(neto > 0 ? 0 : 1);
      }
    }
    ::execve(argv.ponteiros[0], argv.ponteiros.data(), env.ponteiros.data());
    ::_exit(127);
  }
  ::close(saida[1]);
  ::close(pid_do_neto[1]);
  p->saida_fd_ = saida[0];
  if (parentesco == Parentesco::ForaDaArvore) {
    pid_t neto = -1;
    if (::read(pid_do_neto[0], &neto, sizeof neto) != sizeof neto) neto = -1;
    int estado = 0;
    ::waitpid(filho, &estado, 0);
    p->pid_ = neto;
  } else {
    p->pid_ = filho;
    p->filho_ = filho;
  }
  ::close(pid_do_neto[0]);
  return p;
}

bool Processo::esperar_fim(double segundos) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
  while (!terminou_) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
    if (resta.count() <= 0) return false;
    pollfd p{saida_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
    char bloco[4096];
    const ssize_t n = ::read(saida_fd_, bloco, sizeof bloco);
    if (n > 0) {
      saida_.append(bloco, static_cast<std::size_t>(n));
    } else if (n == 0) {
      terminou_ = true;
    }
  }
  if (filho_ > 0) {
    int estado = 0;
    ::waitpid(filho_, &estado, 0);
    filho_ = -1;
  }
  return true;
}

void Processo::matar(int sinal) {
  if (terminou_) return;
  if (filho_ > 0) {
    ::kill(-filho_, sinal);
  } else if (pid_ > 0) {
    ::kill(pid_, sinal);
  }
}

Processo::~Processo() {
  if (!terminou_) {
    matar(SIGKILL);
    esperar_fim(10);
  }
  if (filho_ > 0) {
    ::kill(-filho_, SIGKILL);
    int estado = 0;
    ::waitpid(filho_, &estado, 0);
  }
  if (saida_fd_ >= 0) ::close(saida_fd_);
}

void escrever_tom(const fs::path& arquivo, double frequencia, double segundos, int16_t amplitude) {
  const uint32_t quadros = static_cast<uint32_t>(segundos * shell::kQuadrosPorSegundo);
  const uint32_t dados = quadros * 4;
  std::ofstream f(arquivo, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.put(char(v & 0xFF)).put(char((v >> 8) & 0xFF)).put(char((v >> 16) & 0xFF)).put(char(v >> 24)); };
  auto u16 = [&](uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); };
  f << "RIFF";
  u32(36 + dados);
  f << "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(shell::kQuadrosPorSegundo);
  u32(shell::kQuadrosPorSegundo * 4);
  u16(4);
  u16(16);
  f << "data";
  u32(dados);
  for (uint32_t i = 0; i < quadros; ++i) {
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequencia * i / shell::kQuadrosPorSegundo)));
    u16(static_cast<uint16_t>(s));
    u16(static_cast<uint16_t>(s));
  }
}

double amplitude_maxima(const std::vector<int16_t>& amostras, double frequencia) {
  constexpr std::size_t kBloco = shell::kQuadrosPorSegundo / 10;
  const double w = 2 * M_PI * frequencia / shell::kQuadrosPorSegundo;
  const double k = 2 * std::cos(w);
  // A Hann window keeps a strong tone nearby from leaking into the bin.
  static const std::vector<double> janela = [] {
    std::vector<double> j(kBloco);
    for (std::size_t i = 0; i < kBloco; ++i) j[i] = 0.5 * (1 - std::cos(2 * M_PI * double(i) / double(kBloco - 1)));
    return j;
  }();
  double soma_da_janela = 0;
  for (double v : janela) soma_da_janela += v;
  double maior = 0;
  const std::size_t quadros = amostras.size() / 2;
  for (std::size_t inicio = 0; inicio + kBloco <= quadros; inicio += kBloco / 2) {
    // Goertzel over the left channel.
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < kBloco; ++i) {
      const double s0 = janela[i] * amostras[2 * (inicio + i)] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double potencia = s1 * s1 + s2 * s2 - k * s1 * s2;
    maior = std::max(maior, 2 * std::sqrt(std::max(potencia, 0.0)) / soma_da_janela);
  }
  return maior;
}

Gravador::Gravador(uint32_t processo_excluido) {
  auto r = shell::iniciar_captura_pipewire(processo_excluido);
  if (!r) {
    erro_ = r.erro();
    return;
  }
  cliente_ = std::move(r).valor();
  thread_ = std::thread([this] { bombear(); });
}

Gravador::~Gravador() {
  parar_ = true;
  if (thread_.joinable()) thread_.join();
  if (cliente_) (void)cliente_->parar();
}

std::vector<int16_t> Gravador::amostras() {
  std::lock_guard<std::mutex> trava(mutex_);
  return amostras_;
}

void Gravador::bombear() {
  while (!parar_) {
    if (!cliente_->esperar(std::chrono::milliseconds(200))) continue;
    for (;;) {
      auto tamanho = cliente_->tamanho_do_proximo_pacote();
      if (!tamanho) ++falhas_;
      if (!tamanho || tamanho.valor() == 0) break;
      auto pacote = cliente_->obter_pacote();
      if (!pacote) {
        ++falhas_;
        break;
      }
      const auto& p = pacote.valor();
      {
        std::lock_guard<std::mutex> trava(mutex_);
        if (p.silencioso || p.dados == nullptr) {
          amostras_.resize(amostras_.size() + 2 * p.quadros, 0);
        } else {
          const auto* s = reinterpret_cast<const int16_t*>(p.dados);
          amostras_.insert(amostras_.end(), s, s + 2 * p.quadros);
        }
      }
      if (!cliente_->liberar_pacote(p.quadros)) ++falhas_;
    }
  }
}

}  // namespace captura_teste
