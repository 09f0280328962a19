/*
 * Backs each page channel with a GInputStream subclass whose reads come from a shared tube.
 * Senders on any thread append length-framed messages under the tube's mutex. An asynchronous read
 * is either answered at once or parked as the single pending read until a send, a consumption
 * report, the last sender leaving or an end answers it. State changes happen under the lock, but
 * the pending task is completed only after the lock is released. CanaisDaPagina maps one page's
 * channel ids to tubes, hands out counted senders and routes reports to the matching stream.
 */
#include "shell/gtk/canal_gtk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "shell/canal.h"

namespace shell::gtk {

// --- the response body WebKit reads --------------------------------------

namespace {

// GLib zero-fills the instance rather than constructing it, so the tube is kept as a
// heap-allocated shared_ptr that finalize deletes.
struct FluxoDoCanal {
  GInputStream pai;
  std::shared_ptr<TuboDoCanal>* tubo;
};

struct FluxoDoCanalClass {
  GInputStreamClass pai;
};

G_DEFINE_TYPE(FluxoDoCanal, fluxo_do_canal, G_TYPE_INPUT_STREAM)

TuboDoCanal& tubo_de(GInputStream* fluxo) { return **reinterpret_cast<FluxoDoCanal*>(fluxo)->tubo; }

// The task goes to the tube, which keeps it as the pending read or completes it; concluir drops
// this reference once it has returned a result.
void fluxo_ler_async(GInputStream* fluxo, void* destino, gsize tamanho, int prioridade, GCancellable* cancelavel,
                     GAsyncReadyCallback pronto, gpointer dados) {
  GTask* tarefa = g_task_new(fluxo, cancelavel, pronto, dados);
  g_task_set_priority(tarefa, prioridade);
  tubo_de(fluxo).ler_async(tarefa, destino, tamanho, cancelavel);
}

// Yields the byte count, 0 at the end of the stream, or -1 with the cancelled error set by
// concluir.
gssize fluxo_ler_fim(GInputStream*, GAsyncResult* resultado, GError** erro) {
  return g_task_propagate_int(G_TASK(resultado), erro);
}

gssize fluxo_ler(GInputStream* fluxo, void* destino, gsize tamanho, GCancellable* cancelavel, GError** erro) {
  return tubo_de(fluxo).ler(destino, tamanho, cancelavel, erro);
}

// Closing counts as the reader leaving, so every later send returns false.
gboolean fluxo_fechar(GInputStream* fluxo, GCancellable*, GError**) {
  tubo_de(fluxo).leitor_saiu();
  return TRUE;
}

// Also covers a stream released without being closed: a response dropped unread still makes sends
// fail.
void fluxo_finalizar(GObject* objeto) {
  auto* self = reinterpret_cast<FluxoDoCanal*>(objeto);
  (*self->tubo)->leitor_saiu();
  delete self->tubo;
  G_OBJECT_CLASS(fluxo_do_canal_parent_class)->finalize(objeto);
}

void fluxo_do_canal_class_init(FluxoDoCanalClass* classe) {
  G_OBJECT_CLASS(classe)->finalize = fluxo_finalizar;
  auto* fluxo = G_INPUT_STREAM_CLASS(classe);
  fluxo->read_fn = fluxo_ler;
  fluxo->read_async = fluxo_ler_async;
  fluxo->read_finish = fluxo_ler_fim;
  fluxo->close_fn = fluxo_fechar;
}

void fluxo_do_canal_init(FluxoDoCanal* self) { self->tubo = nullptr; }

}  // namespace

// --- the tube ---------------------------------------------------------------

namespace {
std::atomic<uint64_t> proximo_fluxo{1};
}  // namespace

// Stream numbers come from one process-wide counter starting at 1, so a reused channel id still
// gets a new number. The preamble is queued first, so the first read returns it.
TuboDoCanal::TuboDoCanal(uint64_t limite) : fluxo_(proximo_fluxo.fetch_add(1)), contagem_(limite) {
  dados_.assign(std::begin(kPreambuloDoCanal), std::end(kPreambuloDoCanal));
}

// The self reference is weak, so a cancel handler that outlives the tube finds nothing and does
// nothing.
GInputStream* TuboDoCanal::novo_fluxo(const std::shared_ptr<TuboDoCanal>& tubo) {
  tubo->eu_ = tubo;
  auto* fluxo = static_cast<FluxoDoCanal*>(g_object_new(fluxo_do_canal_get_type(), nullptr));
  fluxo->tubo = new std::shared_ptr<TuboDoCanal>(tubo);
  return G_INPUT_STREAM(fluxo);
}

// When a read drains the queue, the buffer is emptied and rewound. Example: 8 bytes queued and two
// reads of 4 give lido_ 4, then a clear.
size_t TuboDoCanal::copiar(void* destino, size_t tamanho) {
  const size_t n = std::min(tamanho, dados_.size() - lido_);
  std::memcpy(destino, dados_.data() + lido_, n);
  lido_ += n;
  if (lido_ == dados_.size()) {
    dados_.clear();
    lido_ = 0;
  }
  return n;
}

// An ended stream that still holds data skips the copy branch and falls through to terminou, which
// answers 0.
TuboDoCanal::Pendente TuboDoCanal::tomar_pendente_se_pronto(gssize& resultado) {
  if (pendente_.tarefa == nullptr) return {};
  if (dados_.size() > lido_ && !encerrado_) {
    const size_t na_fila = dados_.size() - lido_;
    // A page far behind gets whole reads only: the engine then queues a few
    // large chunks for it instead of one per message, each with its own
    // bookkeeping.
    const uint64_t com_o_motor = contagem_.nao_consumido() > na_fila ? contagem_.nao_consumido() - na_fila : 0;
    // Example: with 1 MiB already delivered and unreported, a single 8-byte frame does not answer
    // a read of 8192. That read waits until 1024 frames fill it, until senders are gone, or until
    // a report catches up.
    if (na_fila < pendente_.tamanho && !fim_ && com_o_motor > kAtrasoParaJuntar) return {};
    resultado = static_cast<gssize>(copiar(pendente_.destino, pendente_.tamanho));
  } else if (terminou()) {
    resultado = 0;
  } else {
    return {};
  }
  return std::exchange(pendente_, Pendente{});
}

// Negative results become G_IO_ERROR_CANCELLED; anything else is the byte count or 0 for the end.
void TuboDoCanal::concluir(Pendente p, gssize resultado) {
  if (p.tarefa == nullptr) return;
  // Not from within the cancel handler: that one passes no connection.
  if (p.ligacao != 0) g_cancellable_disconnect(p.cancelavel, p.ligacao);
  if (resultado < 0) {
    g_task_return_new_error(p.tarefa, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page channel's reader is gone");
  } else {
    g_task_return_int(p.tarefa, resultado);
  }
  g_object_unref(p.tarefa);
}

// With the data dropped and encerrado_ set, terminou holds, so a waiting read is answered 0.
TuboDoCanal::Pendente TuboDoCanal::terminar_com_a_trava(gssize& resultado) {
  encerrado_ = true;
  dados_.clear();
  lido_ = 0;
  return tomar_pendente_se_pronto(resultado);
}

bool TuboDoCanal::enviar(const uint8_t* dados, size_t tamanho) {
  Pendente p;
  gssize resultado = 0;
  bool ok = true;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    if (encerrado_ || leitor_foi_embora_ || fim_) return false;
    // The 4 counts the frame's length prefix. An oversized message ends the whole channel.
    // Example: with a limit of 64, three 16-byte messages leave 60 unconsumed and a fourth would
    // make 80, so it fails.
    if (tamanho > kMaximoDaMensagemDoCanal || !contagem_.enviar(4 + uint64_t{tamanho})) {
      p = terminar_com_a_trava(resultado);
      ok = false;
    } else {
      enquadrar(dados_, dados, tamanho);
      p = tomar_pendente_se_pronto(resultado);
    }
  }
  // Wakes any thread blocked in ler.
  mudou_.notify_all();
  concluir(p, resultado);
  return ok;
}

ContagemDoCanal::Relato TuboDoCanal::relatar(uint64_t fluxo, uint64_t consumido) {
  Pendente p;
  gssize resultado = 0;
  auto r = ContagemDoCanal::Relato::Ignorado;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // Reports for another stream number, or after the end, leave the count untouched.
    if (fluxo != fluxo_ || encerrado_ || leitor_foi_embora_) return r;
    r = contagem_.relatar(consumido);
    if (r == ContagemDoCanal::Relato::Ignorado) return r;
    // Caught up: a read that waited for more may be answered now.
    p = r == ContagemDoCanal::Relato::Aceito ? tomar_pendente_se_pronto(resultado) : terminar_com_a_trava(resultado);
  }
  mudou_.notify_all();
  concluir(p, resultado);
  return r;
}

uint64_t TuboDoCanal::nao_consumido() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return contagem_.nao_consumido();
}

// Called from the CanalGtk constructor; the matching decrement is in its destructor.
void TuboDoCanal::remetente_chegou() {
  std::lock_guard<std::mutex> trava(mutex_);
  ++remetentes_;
}

void TuboDoCanal::remetente_saiu() {
  Pendente p;
  gssize resultado = 0;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // Only the last sender leaving sets fim_. A waiting read then gets the remaining bytes, and a
    // later read gets 0.
    if (--remetentes_ > 0) return;
    fim_ = true;
    p = tomar_pendente_se_pronto(resultado);
  }
  mudou_.notify_all();
  concluir(p, resultado);
}

void TuboDoCanal::encerrar() {
  Pendente p;
  gssize resultado = 0;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    p = terminar_com_a_trava(resultado);
  }
  mudou_.notify_all();
  concluir(p, resultado);
}

bool TuboDoCanal::encerrado() const {
  std::lock_guard<std::mutex> trava(mutex_);
  return encerrado_ || leitor_foi_embora_ || fim_;
}

// Cancelling marks the reader gone, so later sends fail too. ligacao is zeroed so concluir does
// not disconnect from inside the handler.
void TuboDoCanal::ao_cancelar(GCancellable*, gpointer dados) {
  auto tubo = static_cast<std::weak_ptr<TuboDoCanal>*>(dados)->lock();
  if (!tubo) return;
  Pendente p;
  {
    std::lock_guard<std::mutex> trava(tubo->mutex_);
    tubo->leitor_foi_embora_ = true;
    p = std::exchange(tubo->pendente_, Pendente{});
  }
  tubo->mudou_.notify_all();
  p.ligacao = 0;
  concluir(p, -1);
}

void TuboDoCanal::ler_async(GTask* tarefa, void* destino, size_t tamanho, GCancellable* cancelavel) {
  Pendente p{tarefa, destino, tamanho, cancelavel, 0};
  gssize resultado = 0;
  bool esperar = false;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // A reader already gone or a cancellable already cancelled is answered at once with the
    // cancelled error.
    if (leitor_foi_embora_ || g_cancellable_is_cancelled(cancelavel)) {
      resultado = -1;
    } else {
      pendente_ = p;
      p = tomar_pendente_se_pronto(resultado);
      esperar = p.tarefa == nullptr;
    }
  }
  if (!esperar) {
    concluir(p, resultado);
    return;
  }
  // Without a cancellable, only a send, a report or an end can answer this read.
  if (cancelavel == nullptr) return;
  // Outside the lock: an already cancelled one calls the handler at once.
  const gulong ligacao = g_cancellable_connect(
      cancelavel, G_CALLBACK(ao_cancelar), new std::weak_ptr<TuboDoCanal>(eu_),
      [](gpointer d) { delete static_cast<std::weak_ptr<TuboDoCanal>*>(d); });
  bool ainda = false;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // The connection id is stored only if this same task is still pending.
    if (pendente_.tarefa == tarefa) {
      pendente_.ligacao = ligacao;
      ainda = true;
    }
  }
  // Answered meanwhile, by a send from another thread.
  if (!ainda && ligacao != 0) g_cancellable_disconnect(cancelavel, ligacao);
}

// Blocking variant: same rules for data and end, but without the whole-read rule for a page far
// behind.
gssize TuboDoCanal::ler(void* destino, size_t tamanho, GCancellable* cancelavel, GError** erro) {
  std::unique_lock<std::mutex> trava(mutex_);
  for (;;) {
    if (g_cancellable_set_error_if_cancelled(cancelavel, erro)) return -1;
    if (dados_.size() > lido_ && !encerrado_) return static_cast<gssize>(copiar(destino, tamanho));
    if (terminou()) return 0;
    // Woken by every change; the bound only lets a cancel be seen.
    mudou_.wait_for(trava, std::chrono::milliseconds(100));
  }
}

void TuboDoCanal::leitor_saiu() {
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // Unread frames are dropped here as well; whatever a reader has not taken can no longer be
    // delivered.
    leitor_foi_embora_ = true;
    dados_.clear();
    lido_ = 0;
  }
  mudou_.notify_all();
}

// --- senders and the page's channels ---------------------------------------

CanalGtk::CanalGtk(uint64_t id, std::shared_ptr<TuboDoCanal> tubo) : id_(id), tubo_(std::move(tubo)) {
  tubo_->remetente_chegou();
}

CanalGtk::~CanalGtk() { tubo_->remetente_saiu(); }

bool CanalGtk::enviar(std::vector<uint8_t> mensagem) { return tubo_->enviar(mensagem.data(), mensagem.size()); }

// Ended tubes are swept first, so an id whose channel has ended can be opened again on a fresh
// stream.
std::shared_ptr<TuboDoCanal> CanaisDaPagina::abrir(uint64_t id) {
  std::lock_guard<std::mutex> trava(mutex_);
  std::erase_if(tubos_, [](const auto& par) { return par.second->encerrado(); });
  if (tubos_.count(id) != 0) return nullptr;
  auto tubo = std::make_shared<TuboDoCanal>();
  tubos_[id] = tubo;
  return tubo;
}

std::shared_ptr<CanalDaPagina> CanaisDaPagina::remetente(uint64_t id) {
  std::lock_guard<std::mutex> trava(mutex_);
  auto it = tubos_.find(id);
  // Every sender counts itself on the tube, so the stream ends only after all senders are
  // destroyed.
  if (it == tubos_.end() || it->second->encerrado()) return nullptr;
  return std::make_shared<CanalGtk>(id, it->second);
}

// The tube is taken out of the map under the map's lock and reported to after that lock is
// released, so the two mutexes are never held together.
void CanaisDaPagina::relatar(const RelatoDeConsumo& relato) {
  std::shared_ptr<TuboDoCanal> tubo;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    auto it = tubos_.find(relato.canal);
    if (it == tubos_.end()) return;
    tubo = it->second;
  }
  (void)tubo->relatar(relato.fluxo, relato.consumido);
}

// Swapping empties the map first; each tube is ended outside the map's lock, and every id may be
// opened again.
void CanaisDaPagina::encerrar_todos() {
  std::map<uint64_t, std::shared_ptr<TuboDoCanal>> tubos;
  {
    std::lock_guard<std::mutex> trava(mutex_);
    tubos.swap(tubos_);
  }
  for (auto& [_, t] : tubos) t->encerrar();
}

}  // namespace shell::gtk
