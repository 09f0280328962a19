// A private PipeWire daemon and session manager for the capture's tests and
// measurements, players in other processes, and what to listen for.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/captura.h"

namespace captura_teste {

// pipewire and wireplumber in a runtime folder of their own, with one
// null sink and neither devices nor D-Bus. Sets this process's environment
// so that PipeWire clients started afterwards reach them.
class AmbientePipewire {
 public:
  AmbientePipewire() = default;
  ~AmbientePipewire();
  AmbientePipewire(const AmbientePipewire&) = delete;
  AmbientePipewire& operator=(const AmbientePipewire&) = delete;

  // An error text, or empty when both daemons are up.
  std::string iniciar();
  const std::filesystem::path& pasta() const { return pasta_; }

 private:
  std::filesystem::path pasta_;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
};

// A process playing sound (or anything else) started by the test.
class Processo {
 public:
  enum class Parentesco {
    Neto,        // under this process, through a shell in between
    ForaDaArvore  // reparented away: no descendant of this process
  };

  // `programa` is looked up in PATH. Environment variables named in
  // `sem_variaveis` are left out of the child's environment.
  static std::unique_ptr<Processo> iniciar(const std::string& programa, const std::vector<std::string>& argumentos,
                                           Parentesco parentesco, const std::vector<std::string>& sem_variaveis = {});
  ~Processo();  // ends it if it still runs
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  pid_t pid() const { return pid_; }
  // Reads the process's standard output up to its end, at most `segundos`;
  // true when the process has ended (its output closed).
  bool esperar_fim(double segundos);
  std::string saida() const { return saida_; }
  void matar(int sinal);

 private:
  Processo() = default;
  pid_t pid_ = -1;
  pid_t filho_ = -1;  // the direct child to reap (the shell), if any
  int saida_fd_ = -1;
  bool terminou_ = false;
  std::string saida_;
};

// A WAV file of a sine tone on both channels, 48,000 Hz, 16-bit.
void escrever_tom(const std::filesystem::path& arquivo, double frequencia, double segundos, int16_t amplitude);

// The largest amplitude of `frequencia` in the left channel over blocks of
// 100 ms of `amostras` (interleaved stereo).
double amplitude_maxima(const std::vector<int16_t>& amostras, double frequencia);

// Pumps a started capture on a thread of its own into one buffer, as the
// host's loop does, and counts failed client calls.
class Gravador {
 public:
  explicit Gravador(uint32_t processo_excluido);
  ~Gravador();
  Gravador(const Gravador&) = delete;
  Gravador& operator=(const Gravador&) = delete;

  const std::string& erro() const { return erro_; }
  std::vector<int16_t> amostras();
  int falhas() const { return falhas_; }

 private:
  void bombear();

  std::string erro_;
  std::unique_ptr<shell::ClienteDeCaptura> cliente_;
  std::mutex mutex_;
  std::vector<int16_t> amostras_;
  std::atomic<int> falhas_{0};
  std::atomic<bool> parar_{false};
  std::thread thread_;
};

// Waits up to `segundos` for `condicao`, looking every 50 ms.
template <class F>
bool esperar_que(double segundos, F condicao) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
  while (!condicao()) {
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace captura_teste
