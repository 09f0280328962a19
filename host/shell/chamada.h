// One call from a page: the command, its arguments, who called, and the
// responder that answers it exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/resultado.h"

namespace shell {

using Json = nlohmann::json;

class Aplicacao;
class Janela;

// Where the calling page was served from, as the back end saw it (never
// what the page claims).
struct Origem {
  bool local = false;  // the local content origin
  std::string url;     // the page's full address
};

// Answers a call exactly once, from any thread. A responder dropped without
// an answer rejects the call, so no page promise is left pending.
class Respondedor {
 public:
  using Entrega = std::function<void(bool ok, Json valor)>;

  Respondedor() = default;
  explicit Respondedor(Entrega entrega) : entrega_(std::move(entrega)) {}
  Respondedor(Respondedor&& o) noexcept : entrega_(std::move(o.entrega_)) { o.entrega_ = nullptr; }
  Respondedor& operator=(Respondedor&& o) noexcept {
    if (this != &o) {
      abandonar();
      entrega_ = std::move(o.entrega_);
      o.entrega_ = nullptr;
    }
    return *this;
  }
  Respondedor(const Respondedor&) = delete;
  Respondedor& operator=(const Respondedor&) = delete;
  ~Respondedor() { abandonar(); }

  void resolver(Json valor) { entregar(true, std::move(valor)); }
  void rejeitar(Json valor) { entregar(false, std::move(valor)); }
  template <class T>
  void responder(const Resultado<T>& r) {
    if (r.ok()) {
      if constexpr (std::is_void_v<T>) {
        resolver(nullptr);
      } else {
        resolver(Json(r.valor()));
      }
    } else {
      rejeitar(r.erro());
    }
  }
  bool respondido() const { return !entrega_; }

 private:
  void entregar(bool ok, Json valor) {
    if (!entrega_) return;
    auto e = std::move(entrega_);
    entrega_ = nullptr;
    e(ok, std::move(valor));
  }
  void abandonar() {
    if (entrega_) entregar(false, "the command ended without an answer");
  }

  Entrega entrega_;
};

// Host-to-page stream of raw byte messages, delivered in the order sent.
// Safe to use from any thread; shared by reference counting.
class CanalDaPagina {
 public:
  virtual ~CanalDaPagina() = default;
  virtual uint64_t id() const = 0;
  // False when the page or its channel is gone.
  virtual bool enviar(std::vector<uint8_t> mensagem) = 0;
};

struct Chamada {
  std::string comando;
  Json argumentos = Json::object();
  std::shared_ptr<Janela> janela;  // the calling window
  Aplicacao* app = nullptr;
  Origem origem;
  Respondedor resposta;
  // Resolves a page channel that the page passed as an argument; nothing
  // when the value names no channel of the calling page.
  std::function<std::shared_ptr<CanalDaPagina>(const Json& valor)> canal;
};

}  // namespace shell
