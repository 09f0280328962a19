/*
 * Runs queued closures on a fixed set of worker threads that share one mutex-guarded deque and
 * condition variable. The destructor stops every worker and drops whatever is still queued, and
 * any enqueue after that is ignored.
 */
#include "shell/tarefas.h"

#include <pthread.h>

namespace shell {

Tarefas::Tarefas(std::size_t trabalhadores) {
  // A request for zero workers still gets one, so queued tasks have a thread to run them.
  if (trabalhadores == 0) trabalhadores = 1;
  threads_.reserve(trabalhadores);
  for (std::size_t i = 0; i < trabalhadores; ++i) threads_.emplace_back([this] { trabalhar(); });
}

Tarefas::~Tarefas() {
  std::deque<std::function<void()>> descartadas;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    parando_ = true;
    descartadas.swap(fila_);
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  // `descartadas` dies here, outside the lock: captured senders close.
}

void Tarefas::lancar(std::function<void()> tarefa) {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (parando_) return;
    fila_.push_back(std::move(tarefa));
  }
  cv_.notify_one();
}

void Tarefas::trabalhar() {
  for (;;) {
    std::function<void()> tarefa;
    {
      std::unique_lock<std::mutex> trava(mutex_);
      cv_.wait(trava, [&] { return parando_ || !fila_.empty(); });
      // Once stopping, a worker returns even if tasks remain, because the destructor has already
      // swapped them out.
      if (parando_) return;
      tarefa = std::move(fila_.front());
      fila_.pop_front();
    }
    tarefa();
  }
}

void nomear_esta_thread(const char* nome) { pthread_setname_np(pthread_self(), nome); }

}  // namespace shell
