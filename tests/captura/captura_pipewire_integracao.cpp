// The capture against a real PipeWire daemon and session manager that the
// test starts: whose sound arrives, whose does not, and streams that come
// and go while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "ambiente_pipewire.h"
#include "media/geracao.h"
#include "media/som_da_tela.h"

namespace captura_teste {
namespace {

namespace fs = std::filesystem;
using Parentesco = Processo::Parentesco;

constexpr double kPrazo = 30;          // seconds for anything expected to happen
// The tones are played at amplitude 8000: one that leaked in would show
// thousands; clicks where other sound starts or stops stay far below.
constexpr double kPresente = 4000;
constexpr double kAusente = 800;
// No process has this id, so a capture that excludes it leaves out nothing.
constexpr uint32_t kNinguem = 0x7FFFFFF0;

std::unique_ptr<AmbientePipewire> ambiente;
std::string erro_do_ambiente = "not set up";

class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    ambiente = std::make_unique<AmbientePipewire>();
    erro_do_ambiente = ambiente->iniciar();
    if (!erro_do_ambiente.empty()) return;
    escrever_tom(ambiente->pasta() / "tom440.wav", 440, 4, 8000);
    escrever_tom(ambiente->pasta() / "tom1000.wav", 1000, 4, 8000);
    escrever_tom(ambiente->pasta() / "tom440-longo.wav", 440, 20, 8000);
  }
  void TearDown() override { ambiente.reset(); }
};

// Every case fails, rather than being skipped, when the daemons are not up.
class CapturaPipewire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(erro_do_ambiente, ""); }
};

std::string tom(const char* nome) { return (ambiente->pasta() / nome).string(); }

std::unique_ptr<Processo> tocar(const char* arquivo, Parentesco parentesco, const std::vector<std::string>& sem = {}) {
  return Processo::iniciar("pw-play", {"--target", "vandrel-teste-saida", tom(arquivo)}, parentesco, sem);
}

// The page's channel as the capture sees it: every message kept.
class CanalColetor : public shell::CanalDaPagina {
 public:
  uint64_t id() const override { return 1; }
  bool enviar(std::vector<uint8_t> mensagem) override {
    std::lock_guard<std::mutex> trava(mutex_);
    tamanhos_.push_back(mensagem.size());
    const auto* s = reinterpret_cast<const int16_t*>(mensagem.data());
    amostras_.insert(amostras_.end(), s, s + mensagem.size() / 2);
    return true;
  }
  std::vector<int16_t> amostras() {
    std::lock_guard<std::mutex> trava(mutex_);
    return amostras_;
  }
  std::vector<std::size_t> tamanhos() {
    std::lock_guard<std::mutex> trava(mutex_);
    return tamanhos_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> amostras_;
  std::vector<std::size_t> tamanhos_;
};

TEST_F(CapturaPipewire, SomDeOutroProcessoQueComecaDepoisChegaPeloLacoDoHost) {
  auto canal = std::make_shared<CanalColetor>();
  const uint32_t geracao = vandrel::GERACAO_DO_SOM.fetch_add(1) + 1;
  auto [remetente, receptor] = shell::canal_unico<shell::Resultado<void>>();
  std::thread captura(vandrel::laco_de_captura_do_som,
                      vandrel::PedidoDeCaptura{geracao, static_cast<uint32_t>(::getpid()), canal, std::move(remetente)},
                      shell::IniciadorDeCaptura(shell::iniciar_captura_pipewire));
  auto inicio = receptor.receber();
  ASSERT_TRUE(inicio.ok());
  ASSERT_TRUE(inicio.valor().ok()) << inicio.valor().erro();

  // The player starts only now, after the capture.
  auto outro = tocar("tom440.wav", Parentesco::ForaDaArvore);
  ASSERT_NE(outro, nullptr);
  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(canal->amostras(), 440) > kPresente; }));

  vandrel::parar_som_da_tela(geracao);
  captura.join();
  const auto tamanhos = canal->tamanhos();
  ASSERT_FALSE(tamanhos.empty());
  for (auto t : tamanhos) {
    EXPECT_GT(t, 0u);
    EXPECT_EQ(t % 4, 0u);
  }
}

TEST_F(CapturaPipewire, SomDeUmDescendenteNaoChega) {
  Gravador captura(static_cast<uint32_t>(::getpid()));
  Gravador referencia(kNinguem);
  ASSERT_EQ(captura.erro(), "");
  ASSERT_EQ(referencia.erro(), "");

  auto filho = tocar("tom1000.wav", Parentesco::Neto);
  auto outro = tocar("tom440.wav", Parentesco::ForaDaArvore);
  ASSERT_NE(filho, nullptr);
  ASSERT_NE(outro, nullptr);

  // The descendant's tone is really playing, and the capture is working.
  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(referencia.amostras(), 1000) > kPresente; }));
  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(captura.amostras(), 440) > kPresente; }));
  EXPECT_TRUE(filho->esperar_fim(kPrazo));
  EXPECT_LT(amplitude_maxima(captura.amostras(), 1000), kAusente);
  EXPECT_EQ(captura.falhas(), 0);
}

TEST_F(CapturaPipewire, MarcaHerdadaExcluiUmProcessoForaDaArvore) {
  // A sandboxed web process has a pid of its own namespace; what it keeps
  // is the environment it inherited. Properties already there stay.
  ::setenv("PIPEWIRE_PROPS", "{ media.role = Game }", 1);
  shell::marcar_arvore_do_processo();
  auto marcado = tocar("tom1000.wav", Parentesco::ForaDaArvore);
  auto outro = tocar("tom440.wav", Parentesco::ForaDaArvore, {"PIPEWIRE_PROPS", "PULSE_PROP"});
  ::unsetenv("PIPEWIRE_PROPS");
  ::unsetenv("PULSE_PROP");
  ASSERT_NE(marcado, nullptr);
  ASSERT_NE(outro, nullptr);
  Gravador captura(static_cast<uint32_t>(::getpid()));
  Gravador referencia(kNinguem);
  ASSERT_EQ(captura.erro(), "");
  ASSERT_EQ(referencia.erro(), "");

  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(referencia.amostras(), 1000) > kPresente; }));
  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(captura.amostras(), 440) > kPresente; }));
  EXPECT_TRUE(marcado->esperar_fim(kPrazo));
  EXPECT_LT(amplitude_maxima(captura.amostras(), 1000), kAusente);
}

TEST_F(CapturaPipewire, StreamQueSomeNaoDerrubaACaptura) {
  Gravador captura(static_cast<uint32_t>(::getpid()));
  ASSERT_EQ(captura.erro(), "");

  auto primeiro = tocar("tom440-longo.wav", Parentesco::ForaDaArvore);
  ASSERT_NE(primeiro, nullptr);
  EXPECT_TRUE(esperar_que(kPrazo, [&] { return amplitude_maxima(captura.amostras(), 440) > kPresente; }));
  primeiro->matar(SIGKILL);
  EXPECT_TRUE(primeiro->esperar_fim(kPrazo));

  const std::size_t antes = captura.amostras().size();
  auto segundo = tocar("tom1000.wav", Parentesco::ForaDaArvore);
  ASSERT_NE(segundo, nullptr);
  EXPECT_TRUE(esperar_que(kPrazo, [&] {
    auto a = captura.amostras();
    return amplitude_maxima(std::vector<int16_t>(a.begin() + static_cast<std::ptrdiff_t>(antes), a.end()), 1000) > kPresente;
  }));
  EXPECT_EQ(captura.falhas(), 0);
}

TEST_F(CapturaPipewire, SemDaemonFalhaComOTextoDoSistema) {
  ::setenv("PIPEWIRE_REMOTE", "vandrel-sem-daemon", 1);
  auto r = shell::iniciar_captura_pipewire(static_cast<uint32_t>(::getpid()));
  ::unsetenv("PIPEWIRE_REMOTE");
  ASSERT_FALSE(r.ok());
  std::smatch m;
  const std::string texto = r.erro();
  ASSERT_TRUE(std::regex_match(texto, m, std::regex(R"((.+) \(0x([0-9A-F]{8})\))"))) << texto;
  // The code is a negative errno, and the message is the system's for it.
  const auto codigo = static_cast<int32_t>(std::stoul(m[2].str(), nullptr, 16));
  ASSERT_LT(codigo, 0);
  const char* mensagem = strerrordesc_np(-codigo);
  ASSERT_NE(mensagem, nullptr);
  EXPECT_EQ(m[1].str(), mensagem);
}

}  // namespace
}  // namespace captura_teste

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new captura_teste::Ambiente);
  return RUN_ALL_TESTS();
}
