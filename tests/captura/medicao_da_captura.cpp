// Measures the system-sound capture against a private PipeWire daemon:
// the delay from a sound starting in another process to its arrival at the
// page channel, the capture thread's CPU time per second of sound, and the
// memory before and after a long capture.
//
//   medicao_da_captura [--segundos N]     (default 5)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "ambiente_pipewire.h"
#include "media/geracao.h"
#include "media/som_da_tela.h"

namespace {

using namespace captura_teste;

// Both are counts of frames, not of time: the player writes a 1000 Hz tone for the first kRajada
// frames of every kPeriodo and silence for the rest, so each period begins exactly one burst.
constexpr uint32_t kPeriodo = shell::kQuadrosPorSegundo / 2;  // a burst every 500 ms
constexpr uint32_t kRajada = shell::kQuadrosPorSegundo / 20;  // 50 ms long

// Joins seconds and nanoseconds into one count. CLOCK_MONOTONIC is shared by every process on the
// machine, so the player's hand-over times and this process's arrival times can be subtracted
// directly.
int64_t agora_ns(clockid_t relogio) {
  timespec t{};
  clock_gettime(relogio, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// User plus system time of every thread in the process, the analysis thread included. Seconds and
// microseconds are summed apart before scaling to nanoseconds.
int64_t cpu_do_processo_ns() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1'000'000'000 +
         (int64_t(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000;
}

// The number after "VmRSS:" is in kB, and strtol skips the spaces before it; -1 when the line is
// not found.
long memoria_residente_kib() {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("VmRSS:", 0) == 0) return std::strtol(linha.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// --- the player: another process, started outside this one's tree ----------

struct Tocador {
  pw_main_loop* laco = nullptr;
  pw_stream* fluxo = nullptr;
  // Frames written so far across all callbacks; its value modulo kPeriodo is the position inside
  // the burst cycle.
  uint64_t quadro = 0;
  uint64_t total = 0;
};

// PipeWire calls this whenever the stream wants data. With no free buffer or no mapped memory it
// writes nothing. Otherwise it fills the buffer's whole size, or only what was requested when that
// is nonzero.
void tocar_processo(void* d) {
  auto* t = static_cast<Tocador*>(d);
  pw_buffer* b = pw_stream_dequeue_buffer(t->fluxo);
  if (b == nullptr) return;
  spa_data& dados = b->buffer->datas[0];
  if (dados.data == nullptr) return;
  uint32_t quadros = dados.maxsize / shell::kBytesPorQuadro;
  if (b->requested != 0) quadros = std::min<uint32_t>(quadros, static_cast<uint32_t>(b->requested));
  auto* s = static_cast<int16_t*>(dados.data);
  bool comeca = false;
  for (uint32_t i = 0; i < quadros; ++i, ++t->quadro) {
    const uint64_t fase = t->quadro % kPeriodo;
    // Set when any frame in this buffer is the first of a burst, i.e. the buffer carries an onset.
    comeca = comeca || fase == 0;
    // The phase restarts at each burst, so every burst starts from a zero sample; both channels
    // get the same value.
    const double v = fase < kRajada ? 8000 * std::sin(2 * M_PI * 1000.0 * double(fase) / shell::kQuadrosPorSegundo) : 0;
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(std::lround(v));
  }
  dados.chunk->offset = 0;
  dados.chunk->stride = shell::kBytesPorQuadro;
  dados.chunk->size = quadros * shell::kBytesPorQuadro;
  pw_stream_queue_buffer(t->fluxo, b);
  // The moment the sound is handed to the system.
  if (comeca) {
    std::printf("T %lld\n", static_cast<long long>(agora_ns(CLOCK_MONOTONIC)));
    std::fflush(stdout);
  }
  // Ends the loop once total (seconds × frame rate) frames are written, which makes
  // pw_main_loop_run return in tocador.
  if (t->quadro >= t->total) pw_main_loop_quit(t->laco);
}

// Runs in the child started with --tocador. It offers one S16LE stereo format at the capture's
// rate and asks for a 256-frame quantum so that hand-over is frequent. It then blocks in the loop
// until tocar_processo quits it.
int tocador(double segundos) {
  pw_init(nullptr, nullptr);
  Tocador t;
  t.total = static_cast<uint64_t>(segundos * shell::kQuadrosPorSegundo);
  t.laco = pw_main_loop_new(nullptr);
  static const pw_stream_events eventos = {
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = nullptr,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = nullptr,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = tocar_processo,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  t.fluxo = pw_stream_new_simple(pw_main_loop_get_loop(t.laco), "vandrel-medicao-tocador",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                   PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_LATENCY, "256/48000", nullptr),
                                 &eventos, &t);
  // Scratch space for the pod builder; it only has to hold the single format pod built below.
  uint8_t memoria[512];
  spa_pod_builder construtor;
  spa_pod_builder_init(&construtor, memoria, sizeof memoria);
  spa_audio_info_raw formato;
  spa_zero(formato);
  formato.format = SPA_AUDIO_FORMAT_S16_LE;
  formato.rate = shell::kQuadrosPorSegundo;
  formato.channels = 2;
  formato.position[0] = SPA_AUDIO_CHANNEL_FL;
  formato.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* parametros[1] = {spa_format_audio_raw_build(&construtor, SPA_PARAM_EnumFormat, &formato)};
  // MAP_BUFFERS maps datas[0].data into memory. tocar_processo skips any buffer whose data is
  // null.
  pw_stream_connect(t.fluxo, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), parametros, 1);
  pw_main_loop_run(t.laco);
  pw_stream_destroy(t.fluxo);
  pw_main_loop_destroy(t.laco);
  return 0;
}

// --- the receiving side: the host's capture loop and a page channel ---------

// Runs its send on the capture thread and only queues there: the onsets
// are looked for on a thread of its own, whose CPU time is left out.
class CanalDeMedicao : public shell::CanalDaPagina {
 public:
  // analise_ is the last member declared, so the mutex, queue and flags are already built when the
  // thread starts using them.
  CanalDeMedicao() : analise_([this] { analisar(); }) {}
  // analisar returns only once the queue is empty, so the join below waits until every queued
  // message has been analysed.
  ~CanalDeMedicao() override {
    {
      std::lock_guard<std::mutex> trava(mutex_);
      fim_ = true;
    }
    cv_.notify_all();
    analise_.join();
  }
  uint64_t id() const override { return 1; }

  // All three clocks are read before the lock is taken. The first message only sets the baselines
  // and its bytes are not counted, so the CPU and sound figures cover the span between the first
  // and last messages. Analysis is handed off, not done on the capture thread.
  bool enviar(std::vector<uint8_t> mensagem) override {
    const int64_t chegada = agora_ns(CLOCK_MONOTONIC);
    const int64_t cpu = agora_ns(CLOCK_THREAD_CPUTIME_ID);
    const int64_t cpu_total = cpu_do_processo_ns();
    {
      std::lock_guard<std::mutex> trava(mutex_);
      if (mensagens_ == 0) {
        cpu_inicial_ = cpu;
        cpu_total_inicial_ = cpu_total;
        cpu_da_analise_inicial_ = cpu_da_analise_;
      } else {
        bytes_ += mensagem.size();
      }
      ++mensagens_;
      cpu_final_ = cpu;
      cpu_total_final_ = cpu_total;
      cpu_da_analise_final_ = cpu_da_analise_;
      fila_.emplace_back(chegada, std::move(mensagem));
    }
    cv_.notify_all();
    return true;
  }

  struct Figuras {
    std::vector<int64_t> inicios;
    std::size_t mensagens = 0;
    std::size_t bytes = 0;
    int64_t cpu = 0;
    int64_t cpu_total = 0;  // without the onset search
  };
  // Blocks until the queue is drained and no message is mid-scan, so inicios is complete.
  // cpu_total subtracts the analysis thread's CPU time over the same span.
  Figuras figuras() {
    std::unique_lock<std::mutex> trava(mutex_);
    cv_.wait(trava, [&] { return fila_.empty() && !analisando_; });
    return {inicios_, mensagens_, bytes_, cpu_final_ - cpu_inicial_,
            (cpu_total_final_ - cpu_total_inicial_) - (cpu_da_analise_final_ - cpu_da_analise_inicial_)};
  }

 private:
  // Scans the left channel, with 4 bytes per stereo frame. An onset is a sample above 1000 that
  // follows at least kPeriodo/4 samples below 100, which is a 125 ms quiet gap inside 450 ms of
  // silence. quieto_ carries over between messages, so a burst split across two messages is found
  // once. Each onset is stamped with its message's arrival time.
  void analisar() {
    std::unique_lock<std::mutex> trava(mutex_);
    for (;;) {
      cv_.wait(trava, [&] { return fim_ || !fila_.empty(); });
      if (fila_.empty()) return;
      auto [chegada, mensagem] = std::move(fila_.front());
      fila_.pop_front();
      analisando_ = true;
      // The lock is released while scanning, so enviar on the capture thread does not wait for the
      // analysis.
      trava.unlock();
      std::vector<int64_t> achados;
      const auto* s = reinterpret_cast<const int16_t*>(mensagem.data());
      for (std::size_t i = 0; i < mensagem.size() / 4; ++i) {
        const int v = std::abs(int(s[2 * i]));
        if (v > 1000 && quieto_ >= kPeriodo / 4) achados.push_back(chegada);
        quieto_ = v < 100 ? quieto_ + 1 : 0;
      }
      // The buffer is freed before the CPU clock is read, so that cost is counted as analysis time
      // and removed from cpu_total.
      mensagem = {};
      const int64_t cpu = agora_ns(CLOCK_THREAD_CPUTIME_ID);
      trava.lock();
      inicios_.insert(inicios_.end(), achados.begin(), achados.end());
      cpu_da_analise_ = cpu;
      analisando_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> fila_;
  bool fim_ = false;
  bool analisando_ = false;
  std::vector<int64_t> inicios_;
  uint64_t quieto_ = 0;  // analysis thread only
  std::size_t mensagens_ = 0;
  std::size_t bytes_ = 0;
  int64_t cpu_inicial_ = 0, cpu_final_ = 0, cpu_total_inicial_ = 0, cpu_total_final_ = 0;
  int64_t cpu_da_analise_ = 0, cpu_da_analise_inicial_ = 0, cpu_da_analise_final_ = 0;
  std::thread analise_;
};

// Starts a private daemon and then the host's capture loop, which excludes this pid. It plays
// bursts from a copy of itself outside its own process tree, stops the capture and prints delay,
// CPU and memory figures.
int medir(double segundos) {
  AmbientePipewire ambiente;
  if (auto erro = ambiente.iniciar(); !erro.empty()) {
    std::fprintf(stderr, "%s\n", erro.c_str());
    return 1;
  }
  const long memoria_antes = memoria_residente_kib();

  auto canal = std::make_shared<CanalDeMedicao>();
  // fetch_add returns the previous value, so adding 1 gives this capture's own generation, which
  // parar_som_da_tela uses later to stop it.
  const uint32_t geracao = vandrel::GERACAO_DO_SOM.fetch_add(1) + 1;
  auto [remetente, receptor] = shell::canal_unico<shell::Resultado<void>>();
  std::thread captura(vandrel::laco_de_captura_do_som,
                      vandrel::PedidoDeCaptura{geracao, static_cast<uint32_t>(::getpid()), canal, std::move(remetente)},
                      shell::IniciadorDeCaptura(shell::iniciar_captura_pipewire));
  auto inicio = receptor.receber();
  // Either the one-shot channel produced no value, or the start result carries the capture's
  // error. The thread is joined in both cases.
  if (!inicio || !inicio.valor()) {
    std::fprintf(stderr, "capture did not start: %s\n", inicio ? inicio.valor().erro().c_str() : inicio.erro().c_str());
    captura.join();
    return 1;
  }

  char proprio[4096];
  // readlink does not write a terminating NUL, hence the byte kept free. The player runs one
  // second longer than the span being measured.
  const ssize_t n = ::readlink("/proc/self/exe", proprio, sizeof proprio - 1);
  if (n <= 0) return 1;
  proprio[n] = '\0';
  auto tocando = Processo::iniciar(proprio, {"--tocador", std::to_string(segundos + 1)}, Processo::Parentesco::ForaDaArvore);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long memoria_inicial = memoria_residente_kib();
  tocando->esperar_fim(segundos + 30);
  const long memoria_final = memoria_residente_kib();

  vandrel::parar_som_da_tela(geracao);
  captura.join();
  const long memoria_depois = memoria_residente_kib();

  // Each arrival pairs with the latest burst handed over before it.
  std::vector<int64_t> rajadas;
  std::istringstream linhas(tocando->saida());
  std::string marca;
  long long t = 0;
  while (linhas >> marca >> t) {
    if (marca == "T") rajadas.push_back(t);
  }
  const auto f = canal->figuras();
  std::vector<double> atrasos;
  for (int64_t chegada : f.inicios) {
    // upper_bound finds the first burst handed over after the arrival, and prev gives the latest
    // one before it. Example: a burst at 1,000,000,000 ns and an arrival at 1,012,500,000 ns give
    // 12.5 ms. Delays of 400 ms or more, near the 500 ms period, are dropped.
    auto it = std::upper_bound(rajadas.begin(), rajadas.end(), chegada);
    if (it == rajadas.begin()) continue;
    const double ms = double(chegada - *std::prev(it)) / 1e6;
    if (ms < 400) atrasos.push_back(ms);
  }
  std::sort(atrasos.begin(), atrasos.end());

  // Seconds of sound captured: bytes divided by the bytes in one second of stereo frames, with the
  // first message excluded.
  const double som = double(f.bytes) / (shell::kQuadrosPorSegundo * shell::kBytesPorQuadro);
  std::printf("captura de %.0f s de som em %zu mensagens (%.1f por segundo)\n", som, f.mensagens,
              som > 0 ? double(f.mensagens) / som : 0.0);
  if (atrasos.empty()) {
    std::printf("atraso: nenhuma rajada chegou\n");
  } else {
    // The median is taken at index size/2, which is the upper of the two middle values when the
    // count is even.
    std::printf("atraso do som de outro processo até o canal (ms): mínimo %.1f, mediana %.1f, máximo %.1f, %zu rajadas\n",
                atrasos.front(), atrasos[atrasos.size() / 2], atrasos.back(), atrasos.size());
  }
  if (som > 0) {
    std::printf("cpu da thread de captura por segundo de som: %.3f ms\n", double(f.cpu) / 1e6 / som);
    std::printf("cpu do processo (thread do PipeWire incluída) por segundo de som: %.3f ms\n",
                double(f.cpu_total) / 1e6 / som);
  }
  std::printf("memória residente (KiB): antes %ld, após 1 s %ld, após %.0f s %ld, depois de parar %ld\n", memoria_antes,
              memoria_inicial, segundos, memoria_final, memoria_depois);
#if defined(__SANITIZE_ADDRESS__)
  std::printf("(compilado com sanitizadores: as figuras de cpu e memória ficam maiores)\n");
#endif
  // Fails when no arrival could be paired with a burst.
  return atrasos.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double segundos = 5;
  for (int i = 1; i < argc; ++i) {
    // --tocador switches to player mode at once. Any other argument, or --segundos given without a
    // value, prints usage and exits with 2.
    if (std::strcmp(argv[i], "--tocador") == 0 && i + 1 < argc) return tocador(std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--segundos") == 0 && i + 1 < argc) {
      segundos = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "uso: %s [--segundos N]\n", argv[0]);
      return 2;
    }
  }
  // A zero, negative or unparsable value, which atof returns as 0, falls back to 5 seconds.
  if (segundos <= 0) segundos = 5;
  return medir(segundos);
}
