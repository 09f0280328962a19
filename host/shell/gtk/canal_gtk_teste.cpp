// The channel's tube read as WebKit reads a response body: asynchronous
// reads of the GInputStream on a main context, sends from other threads.
#include "shell/gtk/canal_gtk.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "shell/canal.h"

namespace shell::gtk {
namespace {

constexpr gint64 kPrazo = 10 * G_TIME_SPAN_SECOND;  // only against a hang

class Leitura {
 public:
  explicit Leitura(GInputStream* fluxo) : fluxo_(fluxo) {}

  // Starts one read of at most `tamanho` bytes.
  void comecar(size_t tamanho = 8192, GCancellable* cancelavel = nullptr) {
    buffer_.assign(tamanho, 0);
    resultado_.reset();
    g_input_stream_read_async(fluxo_, buffer_.data(), tamanho, G_PRIORITY_DEFAULT, cancelavel, pronto, this);
  }
  // Runs the context until the read is answered: the bytes, or nothing on
  // an error; an empty vector is the end of the stream.
  std::optional<std::vector<uint8_t>> esperar() {
    const gint64 fim = g_get_monotonic_time() + kPrazo;
    while (!resultado_ && g_get_monotonic_time() < fim) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(resultado_.has_value()) << "the read was never answered";
    if (!resultado_ || *resultado_ < 0) return std::nullopt;
    return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + *resultado_);
  }
  bool respondida() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return resultado_.has_value();
  }
  // Everything up to the end of the stream.
  std::vector<uint8_t> tudo() {
    std::vector<uint8_t> lido;
    for (;;) {
      comecar();
      auto parte = esperar();
      if (!parte || parte->empty()) return lido;
      lido.insert(lido.end(), parte->begin(), parte->end());
    }
  }

 private:
  static void pronto(GObject* fonte, GAsyncResult* r, gpointer dados) {
    auto* self = static_cast<Leitura*>(dados);
    self->resultado_ = g_input_stream_read_finish(G_INPUT_STREAM(fonte), r, nullptr);
  }
  GInputStream* fluxo_;
  std::vector<uint8_t> buffer_;
  std::optional<gssize> resultado_;
};

std::vector<uint8_t> esperado(std::initializer_list<std::vector<uint8_t>> mensagens) {
  std::vector<uint8_t> v(std::begin(kPreambuloDoCanal), std::end(kPreambuloDoCanal));
  for (const auto& m : mensagens) enquadrar(v, m.data(), m.size());
  return v;
}

// A channel whose page has opened its stream and read the preamble.
struct CanalAberto {
  explicit CanalAberto(uint64_t limite = ContagemDoCanal::kLimite)
      : tubo(std::make_shared<TuboDoCanal>(limite)), canal(1, tubo), fluxo(TuboDoCanal::novo_fluxo(tubo)), leitura(fluxo) {
    leitura.comecar(4);
    leitura.esperar();
  }
  ~CanalAberto() { g_object_unref(fluxo); }
  CanalAberto(const CanalAberto&) = delete;
  CanalAberto& operator=(const CanalAberto&) = delete;

  std::shared_ptr<TuboDoCanal> tubo;
  CanalGtk canal;
  GInputStream* fluxo;
  Leitura leitura;
};

TEST(CanalGtk, MensagensEmOrdemEFimQuandoOUltimoRemetenteSai) {
  auto tubo = std::make_shared<TuboDoCanal>();
  GInputStream* fluxo = TuboDoCanal::novo_fluxo(tubo);
  Leitura leitura(fluxo);
  {
    auto a = std::make_shared<CanalGtk>(1, tubo);
    auto b = std::make_shared<CanalGtk>(1, tubo);
    // A read that waits is answered by a send from another thread.
    leitura.comecar(4);
    EXPECT_EQ(leitura.esperar(), esperado({}));
    leitura.comecar();
    std::thread([a] { EXPECT_TRUE(a->enviar({1, 2, 3, 4})); }).join();
    EXPECT_EQ(leitura.esperar(), std::vector<uint8_t>({4, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(a->enviar({}));
    EXPECT_TRUE(b->enviar({9, 8, 7, 6, 5, 4, 3, 2}));
    a.reset();
    EXPECT_TRUE(b->enviar({7, 7, 7, 7}));
  }
  // What was sent is read whole before the end.
  auto resto = leitura.tudo();
  auto todos = esperado({{1, 2, 3, 4}, {}, {9, 8, 7, 6, 5, 4, 3, 2}, {7, 7, 7, 7}});
  EXPECT_EQ(resto, std::vector<uint8_t>(todos.begin() + 12, todos.end()));
  EXPECT_TRUE(tubo->encerrado());
  g_object_unref(fluxo);
}

TEST(CanalGtk, LeitorQueSaiOuCancelaEncerraOCanal) {
  {
    auto tubo = std::make_shared<TuboDoCanal>();
    CanalGtk canal(1, tubo);
    g_object_unref(TuboDoCanal::novo_fluxo(tubo));  // the page dropped the response
    EXPECT_FALSE(canal.enviar({1, 2, 3, 4}));
  }
  auto tubo = std::make_shared<TuboDoCanal>();
  CanalGtk canal(1, tubo);
  GInputStream* fluxo = TuboDoCanal::novo_fluxo(tubo);
  Leitura leitura(fluxo);
  leitura.comecar();
  EXPECT_TRUE(leitura.esperar().has_value());  // the preamble
  GCancellable* cancelavel = g_cancellable_new();
  leitura.comecar(8192, cancelavel);
  EXPECT_FALSE(leitura.respondida());
  g_cancellable_cancel(cancelavel);
  EXPECT_EQ(leitura.esperar(), std::nullopt);
  EXPECT_FALSE(canal.enviar({1, 2, 3, 4}));
  g_object_unref(cancelavel);
  g_object_unref(fluxo);
}

TEST(CanalGtk, PaginaQueSaiELeitorQueNaoLeEncerramOCanal) {
  // The page is gone: what it had not read is dropped and the stream ends.
  auto tubo = std::make_shared<TuboDoCanal>();
  CanalGtk canal(1, tubo);
  GInputStream* fluxo = TuboDoCanal::novo_fluxo(tubo);
  EXPECT_TRUE(canal.enviar({1, 2, 3, 4}));
  tubo->encerrar();
  EXPECT_FALSE(canal.enviar({1, 2, 3, 4}));
  EXPECT_TRUE(Leitura(fluxo).tudo().empty());
  g_object_unref(fluxo);

  // Unconsumed bytes beyond the limit: the send fails, the rest is dropped.
  auto cheio = std::make_shared<TuboDoCanal>(64);
  CanalGtk lento(2, cheio);
  GInputStream* outro = TuboDoCanal::novo_fluxo(cheio);
  int aceitas = 0;
  while (lento.enviar(std::vector<uint8_t>(16, 1)) && aceitas < 100) ++aceitas;
  EXPECT_EQ(aceitas, 3);  // 3 frames of 20 bytes fit in 64, a fourth does not
  EXPECT_TRUE(Leitura(outro).tudo().empty());
  g_object_unref(outro);
}

TEST(CanalGtk, SoORelatoDaPaginaAbreEspacoNaoALeituraDoMotor) {
  CanalAberto c(64);
  auto& [tubo, canal, fluxo, leitura] = c;
  // The engine reads every frame at once; the page has consumed nothing.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(canal.enviar(std::vector<uint8_t>(16, 1)));
    leitura.comecar();
    ASSERT_EQ(leitura.esperar()->size(), 20u);
  }
  EXPECT_EQ(tubo->nao_consumido(), 60u);

  using R = ContagemDoCanal::Relato;
  // Reports of another stream, out of order, repeated: nothing changes.
  EXPECT_EQ(tubo->relatar(tubo->fluxo() + 1, 40), R::Ignorado);
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), 40), R::Aceito);
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), 20), R::Ignorado);
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), 40), R::Ignorado);
  EXPECT_EQ(tubo->nao_consumido(), 20u);
  EXPECT_TRUE(canal.enviar(std::vector<uint8_t>(16, 1)));
  EXPECT_TRUE(canal.enviar(std::vector<uint8_t>(16, 1)));
  EXPECT_FALSE(canal.enviar(std::vector<uint8_t>(16, 1)));  // 80 unconsumed would pass 64
  EXPECT_TRUE(tubo->encerrado());
  // Ended: the reader sees the end, later reports change nothing.
  EXPECT_TRUE(leitura.tudo().empty());
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), 100), R::Ignorado);
}

TEST(CanalGtk, PaginaMuitoAtrasadaRecebeLeiturasInteiras) {
  CanalAberto c;
  auto& [tubo, canal, fluxo, leitura] = c;
  // The engine takes just under 1 MiB of frames that the page never reports.
  const std::vector<uint8_t> grande(TuboDoCanal::kAtrasoParaJuntar - 8, 1);
  ASSERT_TRUE(canal.enviar(grande));
  size_t lido = 0;
  while (lido < grande.size() + 4) {
    leitura.comecar(65536);
    lido += leitura.esperar()->size();
  }
  ASSERT_TRUE(canal.enviar({1, 2, 3, 4}));
  leitura.comecar();
  ASSERT_EQ(leitura.esperar()->size(), 8u);  // not yet behind by more than 1 MiB: answered at once

  // Now behind: a small message waits until a whole read's worth is there.
  ASSERT_TRUE(canal.enviar({1, 2, 3, 4}));
  leitura.comecar(8192);
  EXPECT_FALSE(leitura.respondida());
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(canal.enviar({1, 2, 3, 4}));
  EXPECT_EQ(leitura.esperar()->size(), 8192u);
  // A report that catches up answers a waiting read with what there is.
  ASSERT_TRUE(canal.enviar({1, 2, 3, 4}));
  leitura.comecar(8192);
  EXPECT_FALSE(leitura.respondida());
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), grande.size() + 4), ContagemDoCanal::Relato::Aceito);
  EXPECT_EQ(leitura.esperar()->size(), 8u);
}

TEST(CanalGtk, RelatoDeMaisDoQueOEnviadoEncerraOCanal) {
  CanalAberto c;
  auto& [tubo, canal, fluxo, leitura] = c;
  ASSERT_TRUE(canal.enviar({1, 2, 3, 4}));
  leitura.comecar();
  ASSERT_EQ(leitura.esperar()->size(), 8u);
  leitura.comecar();  // waits for more
  EXPECT_EQ(tubo->relatar(tubo->fluxo(), 9), ContagemDoCanal::Relato::Impossivel);
  EXPECT_EQ(leitura.esperar(), std::vector<uint8_t>());  // the waiting read sees the end
  EXPECT_FALSE(canal.enviar({1, 2, 3, 4}));
}

TEST(CanaisDaPagina, UmLeitorPorCanalESoCanaisAbertosPelaPagina) {
  CanaisDaPagina canais;
  EXPECT_EQ(canais.remetente(1), nullptr);  // never opened by the page
  auto tubo = canais.abrir(1);
  ASSERT_NE(tubo, nullptr);
  EXPECT_EQ(canais.abrir(1), nullptr);  // no second reader takes it over
  GInputStream* fluxo = TuboDoCanal::novo_fluxo(tubo);
  auto remetente = canais.remetente(1);
  ASSERT_NE(remetente, nullptr);
  EXPECT_EQ(remetente->id(), 1u);
  EXPECT_TRUE(remetente->enviar({1, 2, 3, 4}));

  Leitura leitura(fluxo);
  leitura.comecar(4);
  leitura.esperar();
  leitura.comecar();
  leitura.esperar();
  leitura.comecar();
  canais.encerrar_todos();  // the page is gone: a waiting read sees the end
  EXPECT_EQ(leitura.esperar(), std::vector<uint8_t>());
  EXPECT_FALSE(remetente->enviar({1, 2, 3, 4}));
  EXPECT_EQ(canais.remetente(1), nullptr);
  // The next page may use the id again, on a stream of another name: a
  // report the earlier page sent late names the earlier stream.
  auto novo = canais.abrir(1);
  ASSERT_NE(novo, nullptr);
  EXPECT_NE(novo->fluxo(), tubo->fluxo());
  GInputStream* outro = TuboDoCanal::novo_fluxo(novo);
  auto r2 = canais.remetente(1);
  ASSERT_TRUE(r2->enviar({1, 2, 3, 4}));
  canais.relatar({1, tubo->fluxo(), 1000});  // would be impossible on the new stream
  canais.relatar({2, novo->fluxo(), 1000});  // no channel 2
  EXPECT_FALSE(novo->encerrado());
  EXPECT_EQ(novo->nao_consumido(), 8u);
  canais.relatar({1, novo->fluxo(), 8});
  EXPECT_EQ(novo->nao_consumido(), 0u);
  g_object_unref(outro);
  g_object_unref(fluxo);
}

}  // namespace
}  // namespace shell::gtk
