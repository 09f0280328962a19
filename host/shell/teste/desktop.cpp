/*
 * Fakes a desktop's top-level windows for tests. A shared Estado holds the windows, the failure
 * and hold switches, the counters and a log of every operation. Each connection made by the opener
 * closure reads and changes that same Estado under its mutex. Every log entry notifies the
 * condition variable, and both the held-back listing and `esperar` rely on that wake-up.
 */
#include "shell/teste/desktop.h"

#include <utility>

namespace shell::teste {

// Shared through shared_ptr by the DesktopDeTeste, the opener closures and every connection, so
// connections can outlive the object that made them.
struct DesktopDeTeste::Estado {
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::map<IdDeJanela, JanelaDoDesktopDeTeste> janelas;
  std::vector<std::string> registro;
  bool ausente = false;
  bool falhar_listagem = false;
  bool segurando = false;
  int abertas = 0;
  int fechadas = 0;

  // Under the lock.
  void anotar(std::string texto) {
    registro.push_back(std::move(texto));
    // Notifying on every entry lets `esperar` re-check its condition after any operation.
    cv.notify_all();
  }
};

namespace {

using Estado = DesktopDeTeste::Estado;

class ConexaoDeTeste final : public JanelasDoDesktop {
 public:
  explicit ConexaoDeTeste(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  // Each connection's destruction is counted and logged as "fechar", which tests compare with
  // `abertas`.
  ~ConexaoDeTeste() override {
    std::lock_guard<std::mutex> trava(e_->mutex);
    ++e_->fechadas;
    e_->anotar("fechar");
  }

  Resultado<std::vector<IdDeJanela>> listar() override {
    std::unique_lock<std::mutex> trava(e_->mutex);
    e_->anotar("listar");
    // The listing is logged before it waits, so a test can see "listar" while `segurar` holds the
    // call back.
    e_->cv.wait(trava, [&] { return !e_->segurando; });
    if (e_->falhar_listagem) return falha("falha simulada: listar");
    std::vector<IdDeJanela> ids;
    for (const auto& [id, _] : e_->janelas) ids.push_back(id);
    return ids;
  }
  Resultado<bool> visivel(IdDeJanela id) override {
    return ler<bool>(id, "visivel", [](const JanelaDoDesktopDeTeste& j) { return j.visivel; });
  }
  Resultado<std::string> classe(IdDeJanela id) override {
    return ler<std::string>(id, "classe", [](const JanelaDoDesktopDeTeste& j) { return j.classe; });
  }
  Resultado<std::string> titulo(IdDeJanela id) override {
    return ler<std::string>(id, "titulo", [](const JanelaDoDesktopDeTeste& j) { return j.titulo; });
  }
  Resultado<void> esconder(IdDeJanela id) override {
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->anotar("esconder " + std::to_string(id));
    auto it = e_->janelas.find(id);
    // An unknown id fails exactly like a scripted failure, and the attempt is logged either way.
    if (it == e_->janelas.end() || it->second.falhas.count("esconder")) return falha("falha simulada: esconder");
    it->second.visivel = false;
    return {};
  }

 private:
  template <class T>
  Resultado<T> ler(IdDeJanela id, const char* operacao, T (*campo)(const JanelaDoDesktopDeTeste&)) {
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->anotar(std::string(operacao) + " " + std::to_string(id));
    auto it = e_->janelas.find(id);
    if (it == e_->janelas.end() || it->second.falhas.count(operacao)) {
      return falha(std::string("falha simulada: ") + operacao);
    }
    return campo(it->second);
  }

  std::shared_ptr<Estado> e_;
};

}  // namespace

DesktopDeTeste::DesktopDeTeste() : e_(std::make_shared<Estado>()) {}

void DesktopDeTeste::adicionar(IdDeJanela id, JanelaDoDesktopDeTeste janela) {
  std::lock_guard<std::mutex> trava(e_->mutex);
  e_->janelas[id] = std::move(janela);
}

AbridorDeJanelas DesktopDeTeste::abridor() {
  // Captures the shared Estado rather than `this`. While `sem_desktop(true)` is set it returns
  // nullptr without counting or logging.
  return [e = e_]() -> std::unique_ptr<JanelasDoDesktop> {
    std::lock_guard<std::mutex> trava(e->mutex);
    if (e->ausente) return nullptr;
    ++e->abertas;
    e->anotar("abrir");
    return std::make_unique<ConexaoDeTeste>(e);
  };
}

void DesktopDeTeste::sem_desktop(bool ausente) {
  std::lock_guard<std::mutex> trava(e_->mutex);
  e_->ausente = ausente;
}

void DesktopDeTeste::falhar_listagem(bool falhar) {
  std::lock_guard<std::mutex> trava(e_->mutex);
  e_->falhar_listagem = falhar;
}

void DesktopDeTeste::segurar() {
  std::lock_guard<std::mutex> trava(e_->mutex);
  e_->segurando = true;
}

void DesktopDeTeste::soltar() {
  {
    std::lock_guard<std::mutex> trava(e_->mutex);
    e_->segurando = false;
  }
  // Notifies after unlocking so held listings wake and re-check `segurando`.
  e_->cv.notify_all();
}

std::vector<std::string> DesktopDeTeste::registro() const {
  std::lock_guard<std::mutex> trava(e_->mutex);
  return e_->registro;
}

void DesktopDeTeste::anotar(std::string texto) {
  std::lock_guard<std::mutex> trava(e_->mutex);
  e_->anotar(std::move(texto));
}

std::set<IdDeJanela> DesktopDeTeste::escondidas() const {
  std::lock_guard<std::mutex> trava(e_->mutex);
  std::set<IdDeJanela> ids;
  for (const auto& r : e_->registro) {
    // Takes the id after the 9-character "esconder " prefix, e.g. "esconder 3" gives 3. Failed
    // attempts count too, since `esconder` logs before it checks.
    if (r.rfind("esconder ", 0) == 0) ids.insert(std::stoull(r.substr(9)));
  }
  return ids;
}

bool DesktopDeTeste::visivel(IdDeJanela id) const {
  std::lock_guard<std::mutex> trava(e_->mutex);
  auto it = e_->janelas.find(id);
  return it != e_->janelas.end() && it->second.visivel;
}

int DesktopDeTeste::abertas() const {
  std::lock_guard<std::mutex> trava(e_->mutex);
  return e_->abertas;
}

int DesktopDeTeste::fechadas() const {
  std::lock_guard<std::mutex> trava(e_->mutex);
  return e_->fechadas;
}

bool DesktopDeTeste::esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite) const {
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    std::size_t visto;
    {
      std::lock_guard<std::mutex> trava(e_->mutex);
      // The log size is read before `condicao` runs, so a change made between the check and the
      // wait still ends the wait.
      visto = e_->registro.size();  // every change is noted
    }
    // `condicao` runs without the lock held, so it may call the locking accessors.
    if (condicao()) return true;
    std::unique_lock<std::mutex> trava(e_->mutex);
    // Returns false only when the deadline passes with no new log entry; any new entry loops back
    // to re-check.
    if (!e_->cv.wait_until(trava, fim, [&] { return e_->registro.size() != visto; })) return false;
  }
}

}  // namespace shell::teste
