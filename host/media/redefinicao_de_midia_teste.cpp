#include "media/redefinicao_de_midia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/teste/teste.h"
#include "src/chamada_de_teste.h"
#include "src/despacho.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using shell::DecisaoDeMidia;
using shell::Json;
using shell::TipoDeMidia;
using Fim = shell::teste::JanelaDeTeste::FimDaRedefinicao;

constexpr auto M = TipoDeMidia::Microfone;
constexpr auto C = TipoDeMidia::Camera;
const std::string kLocal = "vandrel://localhost";

using Resposta = RespostaDeTeste;

class PerguntarDeNovo : public ::testing::Test {
 protected:
  void SetUp() override {
    janela = app.adicionar_janela("main");
    janela->endereco_ = "vandrel://localhost/index.html?x#y";
    janela->decisoes = {{{kLocal, M}, DecisaoDeMidia::Bloqueada},
                        {{kLocal, C}, DecisaoDeMidia::Bloqueada},
                        {{"http://outra", M}, DecisaoDeMidia::Bloqueada}};
  }

  // Dispatches the command from the window and plays the window thread
  // until it answers.
  Resposta chamar() {
    shell::Chamada c;
    c.comando = "perguntar_midia_de_novo";
    c.janela = janela;
    c.app = &app;
    c.origem.local = true;
    return despachar_e_esperar(app, std::move(c), 20s);
  }

  shell::teste::AplicacaoDeTeste app;
  std::shared_ptr<shell::teste::JanelaDeTeste> janela;
};

TEST_F(PerguntarDeNovo, RedefineMicrofoneECameraDaOrigemDaJanela) {
  auto r = chamar();
  EXPECT_TRUE(r.ok) << r.valor;
  EXPECT_EQ(r.valor, nullptr);
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"redefinir_permissao microfone vandrel://localhost",
                                                        "redefinir_permissao camera vandrel://localhost"}));
  // Another origin's decision stays.
  EXPECT_EQ(janela->decisoes,
            (std::map<std::pair<std::string, TipoDeMidia>, DecisaoDeMidia>{{{"http://outra", M}, DecisaoDeMidia::Bloqueada}}));
}

TEST_F(PerguntarDeNovo, FalhaDaCameraDepoisDoMicrofoneMantemOMicrofoneRedefinido) {
  for (auto [microfone, camera] : {std::pair{Fim::Feita, Fim::Falhou}, std::pair{Fim::Falhou, Fim::Feita}}) {
    SetUp();
    janela->fim_da_redefinicao = {{M, microfone}, {C, camera}};
    auto r = chamar();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.valor, kRecusaNaoDesfeita);
    EXPECT_EQ(janela->decisoes.count({kLocal, M}) == 0, microfone == Fim::Feita);
    EXPECT_EQ(janela->decisoes.count({kLocal, C}) == 0, camera == Fim::Feita);
  }
}

TEST_F(PerguntarDeNovo, RedefinicaoQueNuncaTerminaFalhaDepoisDaEspera) {
  janela->fim_da_redefinicao = {{C, Fim::Nunca}};
  auto r = chamar();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, kRecusaNaoDesfeita);
  // The microphone's answer came at once; the camera's wait ran out.
  EXPECT_GE(r.tempo, kEsperaPorResposta);
  EXPECT_EQ(janela->conclusoes_retidas.size(), 1u);
  EXPECT_EQ(janela->decisoes.count({kLocal, M}), 0u);
  // An answer arriving after the failure goes nowhere.
  janela->conclusoes_retidas.front()(true);
}

TEST_F(PerguntarDeNovo, PedidoRecusadoOuCanalFechadoFalhamSemEsperar) {
  janela->falhas = {"redefinir_permissoes"};
  auto r = chamar();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, kRecusaNaoDesfeita);
  EXPECT_LT(r.tempo, kEsperaPorResposta);

  // The address is read, the resetting closure is dropped unrun: its sender
  // goes with it and the channel closes.
  janela->falhas.clear();
  app.fechamentos_aceitos = 1;
  r = chamar();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, kRecusaNaoDesfeita);
  EXPECT_LT(r.tempo, kEsperaPorResposta);
  EXPECT_TRUE(janela->registro.empty());
}

TEST_F(PerguntarDeNovo, EnderecoIlegivelOuJanelaInalcancavelDaoOTextoDoShell) {
  janela->falhas = {"endereco"};
  auto r = chamar();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "falha simulada: endereco");
  EXPECT_TRUE(janela->registro.empty());

  janela->falhas.clear();
  app.falhar_na_thread_da_janela = true;
  r = chamar();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "falha simulada: na_thread_da_janela");
  EXPECT_TRUE(janela->registro.empty());
}

}  // namespace
}  // namespace vandrel
