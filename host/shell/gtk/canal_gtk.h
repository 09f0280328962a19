// Page channels of the desktop back end: one streaming response of the
// local scheme per channel. The host's senders append framed messages from
// any thread; WebKit reads them as the response body, with no script run
// and no text encoding per message.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/canal.h"
#include "shell/chamada.h"

namespace shell::gtk {

// One channel: the frames its senders wrote that the reader has not read
// yet, what the page reports it has consumed, and whether either end is gone.
class TuboDoCanal {
 public:
  // Delivered and not consumed beyond this, the page is far behind.
  static constexpr uint64_t kAtrasoParaJuntar = uint64_t{1} << 20;
  explicit TuboDoCanal(uint64_t limite = ContagemDoCanal::kLimite);
  TuboDoCanal(const TuboDoCanal&) = delete;
  TuboDoCanal& operator=(const TuboDoCanal&) = delete;

  // The response body (a new reference): the preamble, then the frames.
  static GInputStream* novo_fluxo(const std::shared_ptr<TuboDoCanal>& tubo);
  // Names this stream among every stream of the process; the page's
  // reports must name it.
  uint64_t fluxo() const { return fluxo_; }

  // From any thread. False when the reader is gone, the channel has ended
  // or the message would leave more than the limit unconsumed (which ends
  // it). Since every byte WebKit holds was sent, what the engine can hold
  // for a stalled page is bounded by the same limit.
  bool enviar(const uint8_t* dados, size_t tamanho);
  // The page's report for stream `fluxo`: all it has consumed. Another
  // stream's report changes nothing; one of more than was sent ends the
  // channel.
  ContagemDoCanal::Relato relatar(uint64_t fluxo, uint64_t consumido);
  uint64_t nao_consumido() const;
  // Once the last sender has left, the reader gets the end of the stream
  // after what was sent.
  void remetente_chegou();
  void remetente_saiu();
  // The page is gone: what is unread is dropped and the stream ends.
  void encerrar();
  // Ended, or its reader gone: it takes no sender.
  bool encerrado() const;

  // The stream's side.
  void ler_async(GTask* tarefa, void* destino, size_t tamanho, GCancellable* cancelavel);
  gssize ler(void* destino, size_t tamanho, GCancellable* cancelavel, GError** erro);
  void leitor_saiu();

 private:
  struct Pendente {
    GTask* tarefa = nullptr;
    void* destino = nullptr;
    size_t tamanho = 0;
    GCancellable* cancelavel = nullptr;
    gulong ligacao = 0;
  };
  // With the lock held: what to hand a waiting read, if anything.
  Pendente tomar_pendente_se_pronto(gssize& resultado);
  static void concluir(Pendente p, gssize resultado);
  // With the lock held: unread bytes are dropped and the stream ends.
  Pendente terminar_com_a_trava(gssize& resultado);
  static void ao_cancelar(GCancellable* cancelavel, gpointer dados);
  size_t copiar(void* destino, size_t tamanho);
  bool terminou() const { return encerrado_ || leitor_foi_embora_ || (fim_ && dados_.size() == lido_); }

  const uint64_t fluxo_;
  mutable std::mutex mutex_;
  ContagemDoCanal contagem_;
  std::condition_variable mudou_;
  std::vector<uint8_t> dados_;
  size_t lido_ = 0;
  Pendente pendente_;
  int remetentes_ = 0;
  bool fim_ = false;
  bool encerrado_ = false;
  bool leitor_foi_embora_ = false;
  std::weak_ptr<TuboDoCanal> eu_;
};

// A sender on one channel, as the host's commands hold it.
class CanalGtk : public CanalDaPagina {
 public:
  CanalGtk(uint64_t id, std::shared_ptr<TuboDoCanal> tubo);
  ~CanalGtk() override;
  uint64_t id() const override { return id_; }
  bool enviar(std::vector<uint8_t> mensagem) override;

 private:
  uint64_t id_;
  std::shared_ptr<TuboDoCanal> tubo_;
};

// The channels that the current page of one web view has opened.
class CanaisDaPagina {
 public:
  // The tube of a stream the page opens; nothing when a live channel of
  // the page has that id already (no second reader can take it over).
  std::shared_ptr<TuboDoCanal> abrir(uint64_t id);
  // A sender on a live channel of the page; nothing when there is none.
  std::shared_ptr<CanalDaPagina> remetente(uint64_t id);
  // A consumption report of the page; one for no channel of the page, or
  // for an earlier stream of it, changes nothing.
  void relatar(const RelatoDeConsumo& relato);
  // The page is gone: every channel ends.
  void encerrar_todos();

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<TuboDoCanal>> tubos_;
};

}  // namespace shell::gtk
