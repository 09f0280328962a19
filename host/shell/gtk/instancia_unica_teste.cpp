#include "shell/gtk/instancia_unica.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "shell/gtk/bandeja_sni_barramento_de_teste.h"

namespace shell::gtk {
namespace {

using teste::BarramentoDeTeste;

class InstanciaUnicaTeste : public BarramentoDeTeste {
 protected:
  void SetUp() override {
    primeira_conexao = conectar();
    segunda_conexao = conectar();
  }
  void TearDown() override {
    fechar(primeira_conexao);
    fechar(segunda_conexao);
  }

  // A later launch on a thread of its own: it blocks until the running
  // instance, served by this thread's loop, has answered.
  std::optional<Resultado<bool>> lancar_outra(std::vector<std::string> argumentos, std::string pasta) {
    std::optional<Resultado<bool>> resultado;
    bool terminou = false;
    std::thread t([&] {
      InstanciaUnica outra(segunda_conexao, "com.vandrel.app", [&](auto, auto) { chamadas_da_outra++; });
      resultado = outra.adquirir(argumentos, pasta);
      terminou = true;  // read by the main thread only after join
    });
    // The loop runs until the launch has been delivered (or the other side gave up).
    esperar([&] { return !recebidos.empty(); });
    t.join();
    EXPECT_TRUE(terminou);
    return resultado;
  }

  struct Recebido {
    std::vector<std::string> argumentos;
    std::string pasta;
    std::thread::id thread;
  };
  std::vector<Recebido> recebidos;
  int chamadas_da_outra = 0;
  GDBusConnection* primeira_conexao = nullptr;
  GDBusConnection* segunda_conexao = nullptr;
};

TEST_F(InstanciaUnicaTeste, SegundoLancamentoEntregaArgumentosEPastaESai) {
  InstanciaUnica primeira(primeira_conexao, "com.vandrel.app", [&](std::vector<std::string> a, std::string p) {
    recebidos.push_back({std::move(a), std::move(p), std::this_thread::get_id()});
  });
  auto r = primeira.adquirir({"vandrel"}, "/");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r.valor());
  EXPECT_EQ(primeira.nome(), "com.vandrel.app.Instancia");

  auto outra = lancar_outra({"/usr/bin/vandrel", "--autostart", "ç á"}, "/tmp/uma pasta");
  ASSERT_TRUE(outra.has_value());
  ASSERT_TRUE(outra->ok()) << outra->erro();
  EXPECT_FALSE(outra->valor());  // this process should end
  ASSERT_EQ(recebidos.size(), 1u);
  EXPECT_EQ(recebidos[0].argumentos, (std::vector<std::string>{"/usr/bin/vandrel", "--autostart", "ç á"}));
  EXPECT_EQ(recebidos[0].pasta, "/tmp/uma pasta");
  EXPECT_EQ(recebidos[0].thread, std::this_thread::get_id());  // on the running instance's loop
  EXPECT_EQ(chamadas_da_outra, 0);

  // Asking again keeps the name.
  auto de_novo = primeira.adquirir({"vandrel"}, "/");
  ASSERT_TRUE(de_novo.ok());
  EXPECT_TRUE(de_novo.valor());
}

TEST_F(InstanciaUnicaTeste, QuandoAPrimeiraTerminaAProximaEhAPrimeira) {
  {
    InstanciaUnica primeira(primeira_conexao, "com.vandrel.app", nullptr);
    ASSERT_TRUE(primeira.adquirir({}, "/").valor());
  }
  InstanciaUnica proxima(segunda_conexao, "com.vandrel.app", nullptr);
  auto r = proxima.adquirir({}, "/");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r.valor());
}

TEST_F(InstanciaUnicaTeste, SemBarramentoOuComIdentificadorInvalidoEhErro) {
  InstanciaUnica sem(nullptr, "com.vandrel.app", nullptr);
  EXPECT_FALSE(sem.adquirir({}, "/").ok());
  InstanciaUnica invalida(primeira_conexao, "com..vandrel", nullptr);
  EXPECT_FALSE(invalida.adquirir({}, "/").ok());
}

}  // namespace
}  // namespace shell::gtk
