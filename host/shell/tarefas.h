// Task runtime for asynchronous commands, and one-shot channels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "shell/resultado.h"

namespace shell {

// A fixed pool of worker threads. Tasks still queued when the pool is
// destroyed are dropped (their captured senders close their channels).
class Tarefas {
 public:
  explicit Tarefas(std::size_t trabalhadores);
  ~Tarefas();
  Tarefas(const Tarefas&) = delete;
  Tarefas& operator=(const Tarefas&) = delete;

  void lancar(std::function<void()> tarefa);

 private:
  void trabalhar();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  bool parando_ = false;
  std::vector<std::thread> threads_;
};

// Names the calling thread (shown in /proc/<pid>/task/*/comm; 15 bytes).
void nomear_esta_thread(const char* nome);

inline constexpr const char* kCanalFechado = "receiving on a closed channel";

namespace detalhe {
template <class T>
struct EstadoDoCanal {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> fila;
  std::size_t remetentes = 0;
  bool receptor = true;
};
}  // namespace detalhe

// Sending end; copies count as further senders. When every sender is gone
// the receiver's wait ends with kCanalFechado.
template <class T>
class Remetente {
 public:
  explicit Remetente(std::shared_ptr<detalhe::EstadoDoCanal<T>> e) : e_(std::move(e)) { adicionar(); }
  Remetente(const Remetente& o) : e_(o.e_) { adicionar(); }
  Remetente(Remetente&& o) noexcept : e_(std::move(o.e_)) {}
  Remetente& operator=(Remetente o) noexcept {
    std::swap(e_, o.e_);
    return *this;
  }
  ~Remetente() { soltar(); }

  // False when the receiver is gone.
  bool enviar(T valor) {
    if (!e_) return false;
    {
      std::lock_guard<std::mutex> trava(e_->mutex);
      if (!e_->receptor) return false;
      e_->fila.push_back(std::move(valor));
    }
    e_->cv.notify_all();
    return true;
  }

 private:
  void adicionar() {
    if (!e_) return;
    std::lock_guard<std::mutex> trava(e_->mutex);
    ++e_->remetentes;
  }
  void soltar() {
    if (!e_) return;
    {
      std::lock_guard<std::mutex> trava(e_->mutex);
      --e_->remetentes;
    }
    e_->cv.notify_all();
    e_.reset();
  }

  std::shared_ptr<detalhe::EstadoDoCanal<T>> e_;
};

template <class T>
class Receptor {
 public:
  explicit Receptor(std::shared_ptr<detalhe::EstadoDoCanal<T>> e) : e_(std::move(e)) {}
  Receptor(Receptor&&) noexcept = default;
  Receptor& operator=(Receptor&&) noexcept = default;
  Receptor(const Receptor&) = delete;
  Receptor& operator=(const Receptor&) = delete;
  ~Receptor() {
    if (!e_) return;
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->receptor = false;
  }

  // Waits with no time limit.
  Resultado<T> receber() {
    std::unique_lock<std::mutex> trava(e_->mutex);
    e_->cv.wait(trava, [&] { return !e_->fila.empty() || e_->remetentes == 0; });
    return tirar();
  }

  // Waits at most `limite`; a time-out is an error as well.
  Resultado<T> receber_por(std::chrono::milliseconds limite) {
    std::unique_lock<std::mutex> trava(e_->mutex);
    if (!e_->cv.wait_for(trava, limite, [&] { return !e_->fila.empty() || e_->remetentes == 0; })) {
      return falha("timed out waiting on channel");
    }
    return tirar();
  }

 private:
  Resultado<T> tirar() {
    if (e_->fila.empty()) return falha(kCanalFechado);
    T valor = std::move(e_->fila.front());
    e_->fila.pop_front();
    return valor;
  }

  std::shared_ptr<detalhe::EstadoDoCanal<T>> e_;
};

template <class T>
std::pair<Remetente<T>, Receptor<T>> canal_unico() {
  auto estado = std::make_shared<detalhe::EstadoDoCanal<T>>();
  return {Remetente<T>(estado), Receptor<T>(estado)};
}

}  // namespace shell
