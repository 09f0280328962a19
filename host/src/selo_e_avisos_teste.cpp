#include "src/selo_e_avisos.h"

#include <gtest/gtest.h>

#include <thread>

#include "config/emblema.h"
#include "shell/teste/teste.h"
#include "src/despacho.h"
#include "src/janela_principal.h"

namespace vandrel {
namespace {

using shell::Json;
using shell::teste::AplicacaoDeTeste;
using shell::teste::JanelaDeTeste;

struct Resposta {
  bool tratado = false;
  bool respondida = false;
  bool ok = false;
  Json valor;
};

std::vector<uint8_t> png_rgba(uint32_t l, uint32_t a, const std::vector<uint8_t>& pixels) {
  return config::codificar_png(shell::ImagemRgba{l, a, pixels});
}

class SeloEAvisos : public ::testing::Test {
 protected:
  SeloEAvisos() {
    app.contexto_.identificador = "com.vandrel.app";
    janela = app.adicionar_janela("main");
    shell::DefinicaoDeBandeja def;
    def.id = "principal";
    def.dica = "Vandrel";
    EXPECT_TRUE(app.criar_bandeja(std::move(def)));
    bandeja = app.bandeja_de_teste("principal");
  }

  Resposta chamar(const std::string& comando, Json argumentos) {
    Resposta r;
    shell::Chamada c;
    c.comando = comando;
    // Through text, as the page's arguments arrive (0 parses as unsigned).
    c.argumentos = Json::parse(argumentos.dump());
    c.app = &app;
    c.janela = janela;
    c.origem.local = true;
    c.resposta = shell::Respondedor([&r](bool ok, Json valor) {
      r.respondida = true;
      r.ok = ok;
      r.valor = std::move(valor);
    });
    r.tratado = despachar_comando(c);
    return r;
  }

  void esperar_nulo(const Resposta& r) {
    EXPECT_TRUE(r.tratado);
    EXPECT_TRUE(r.respondida);
    EXPECT_TRUE(r.ok) << r.valor.dump();
    EXPECT_TRUE(r.valor.is_null()) << r.valor.dump();
  }

  AplicacaoDeTeste app;
  std::shared_ptr<JanelaDeTeste> janela;
  std::shared_ptr<shell::teste::BandejaDeTeste> bandeja;
};

// --- definir_selo ----------------------------------------------------------

TEST_F(SeloEAvisos, DicaDaBandejaPeloTotal) {
  const std::pair<uint32_t, const char*> casos[] = {
      {0, "Vandrel"},
      {1, "Vandrel \u2014 1 mensagem n\u00e3o lida"},
      {2, "Vandrel \u2014 2 mensagens n\u00e3o lidas"},
      {150, "Vandrel \u2014 150 mensagens n\u00e3o lidas"},
      {4294967295u, "Vandrel \u2014 4294967295 mensagens n\u00e3o lidas"},  // no cap
  };
  for (const auto& [total, dica] : casos) {
    bandeja->definicao.dica = "antes";
    esperar_nulo(chamar("definir_selo", {{"png", nullptr}, {"total", total}}));
    EXPECT_EQ(bandeja->definicao.dica, dica) << total;
  }
  // The em dash is the three bytes of U+2014, spaced on each side.
  EXPECT_NE(dica_de_nao_lidas(7).find(" \xE2\x80\x94 "), std::string::npos);
}

TEST_F(SeloEAvisos, PngNuloOuAusenteRemoveASobreposicao) {
  for (Json args : {Json{{"png", nullptr}, {"total", 0}}, Json{{"total", 0}}}) {
    janela->sobreposicao = shell::ImagemRgba{1, 1, {1, 2, 3, 4}};
    janela->registro.clear();
    esperar_nulo(chamar("definir_selo", args));
    EXPECT_FALSE(janela->sobreposicao) << args.dump();
    EXPECT_EQ(janela->registro, std::vector<std::string>{"definir_sobreposicao nada"});
    EXPECT_EQ(bandeja->definicao.dica, "Vandrel");
  }
}

TEST_F(SeloEAvisos, PngDecodificadoViraASobreposicao) {
  const std::vector<uint8_t> pixels = {200, 10, 20, 255, 0, 0, 0, 0, 5, 6, 7, 128, 255, 255, 255, 255};
  const auto bytes = png_rgba(2, 2, pixels);
  esperar_nulo(chamar("definir_selo", {{"png", bytes}, {"total", 0}}));
  ASSERT_TRUE(janela->sobreposicao);
  EXPECT_EQ(janela->sobreposicao->largura, 2u);
  EXPECT_EQ(janela->sobreposicao->altura, 2u);
  EXPECT_EQ(janela->sobreposicao->pixels, pixels);
  EXPECT_EQ(bandeja->definicao.dica, "Vandrel");
}

TEST_F(SeloEAvisos, BytesQueNaoSaoPngRemovemASobreposicaoEAindaDefinemADica) {
  const auto valido = png_rgba(1, 1, {1, 2, 3, 255});
  const std::vector<uint8_t> truncado(valido.begin(), valido.begin() + static_cast<long>(valido.size() / 2));
  for (const auto& bytes : {std::vector<uint8_t>{1, 2, 3, 4, 5}, truncado, std::vector<uint8_t>{}}) {
    janela->sobreposicao = shell::ImagemRgba{1, 1, {1, 2, 3, 4}};
    esperar_nulo(chamar("definir_selo", {{"png", bytes}, {"total", 3}}));
    EXPECT_FALSE(janela->sobreposicao) << bytes.size();
    EXPECT_EQ(bandeja->definicao.dica, "Vandrel \u2014 3 mensagens n\u00e3o lidas");
  }
}

TEST_F(SeloEAvisos, OsDoisPassosSaoIndependentes) {
  const auto bytes = png_rgba(1, 1, {1, 2, 3, 255});

  // No window "main": the tooltip is still set.
  app.remover_janela("main");
  esperar_nulo(chamar("definir_selo", {{"png", bytes}, {"total", 2}}));
  EXPECT_EQ(bandeja->definicao.dica, "Vandrel \u2014 2 mensagens n\u00e3o lidas");

  // A failing overlay does not stop the tooltip.
  janela = app.adicionar_janela("main");
  janela->falhas.insert("definir_sobreposicao");
  esperar_nulo(chamar("definir_selo", {{"png", bytes}, {"total", 1}}));
  EXPECT_EQ(bandeja->definicao.dica, "Vandrel \u2014 1 mensagem n\u00e3o lida");

  // A failing tooltip does not stop the overlay, and the call still answers null.
  janela->falhas.clear();
  bandeja->falhar = true;
  esperar_nulo(chamar("definir_selo", {{"png", bytes}, {"total", 5}}));
  EXPECT_TRUE(janela->sobreposicao);
  EXPECT_EQ(bandeja->definicao.dica, "Vandrel \u2014 1 mensagem n\u00e3o lida");
}

TEST_F(SeloEAvisos, SemBandejaASobreposicaoAindaEhDefinida) {
  AplicacaoDeTeste sem_bandeja;
  auto j = sem_bandeja.adicionar_janela("main");
  definir_selo(sem_bandeja, png_rgba(1, 1, {9, 9, 9, 255}), 4);
  ASSERT_TRUE(j->sobreposicao);
  EXPECT_EQ(j->sobreposicao->pixels, (std::vector<uint8_t>{9, 9, 9, 255}));
}

TEST_F(SeloEAvisos, ArgumentosQueNaoDecodificamNadaMudam) {
  janela->sobreposicao = shell::ImagemRgba{1, 1, {1, 2, 3, 4}};
  const Json casos[] = {
      {{"png", "nao"}, {"total", 1}},
      {{"png", {1, 256}}, {"total", 1}},
      {{"png", nullptr}},
      {{"png", nullptr}, {"total", -1}},
      {{"png", nullptr}, {"total", 4294967296}},
      {{"png", nullptr}, {"total", "1"}},
  };
  for (const auto& args : casos) {
    auto r = chamar("definir_selo", args);
    EXPECT_TRUE(r.tratado);
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_TRUE(r.valor.is_string());
    EXPECT_TRUE(janela->sobreposicao) << args.dump();
    EXPECT_EQ(bandeja->definicao.dica, "Vandrel") << args.dump();
  }
}

// --- piscar_na_barra -------------------------------------------------------

TEST_F(SeloEAvisos, PiscaSoSemFoco) {
  struct Caso {
    bool focada;
    bool consulta_falha;
    int pedidos;
  };
  for (const Caso caso : {Caso{true, false, 0}, Caso{false, false, 1}, Caso{true, true, 1}}) {
    janela->focada_ = caso.focada;
    janela->pedidos_de_atencao = 0;
    janela->falhas.clear();
    if (caso.consulta_falha) janela->falhas.insert("focada");
    esperar_nulo(chamar("piscar_na_barra", Json::object()));
    EXPECT_EQ(janela->pedidos_de_atencao, caso.pedidos) << caso.focada << caso.consulta_falha;
  }
}

TEST_F(SeloEAvisos, PiscarIgnoraFalhasEJanelaAusente) {
  janela->focada_ = false;
  janela->falhas.insert("pedir_atencao");
  esperar_nulo(chamar("piscar_na_barra", Json::object()));
  EXPECT_EQ(janela->pedidos_de_atencao, 0);

  app.remover_janela("main");
  esperar_nulo(chamar("piscar_na_barra", Json::object()));
}

// --- notificar_windows and the click ---------------------------------------

TEST_F(SeloEAvisos, CadaAvisoEhNovoSilenciosoComOTextoComoDigitado) {
  esperar_nulo(chamar("notificar_windows", {{"titulo", "Ana <b> & Bia"}, {"corpo", "1 < 2 && 3 > 2"}}));
  esperar_nulo(chamar("notificar_windows", {{"titulo", "Ana <b> & Bia"}, {"corpo", "outra"}, {"canal", nullptr}}));
  ASSERT_EQ(app.avisos.size(), 2u);
  const auto& a = app.avisos[0];
  EXPECT_EQ(a.identidade, "com.vandrel.app");
  EXPECT_EQ(a.titulo, "Ana <b> & Bia");
  EXPECT_EQ(a.corpo, "1 < 2 && 3 > 2");
  EXPECT_TRUE(a.silencioso);
  EXPECT_TRUE(a.ao_clicar);
  EXPECT_EQ(app.avisos[1].corpo, "outra");
}

TEST_F(SeloEAvisos, FalhaAoMostrarRejeitaComOTextoDaFacilidade) {
  app.falhar_aviso = true;
  auto r = chamar("notificar_windows", {{"titulo", "t"}, {"corpo", "c"}});
  EXPECT_TRUE(r.tratado);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "falha simulada: mostrar_aviso");
}

TEST_F(SeloEAvisos, ArgumentosDoAvisoQueNaoDecodificamNaoMostramNada) {
  for (const Json& args : {Json{{"corpo", "c"}}, Json{{"titulo", "t"}}, Json{{"titulo", 1}, {"corpo", "c"}},
                           Json{{"titulo", "t"}, {"corpo", "c"}, {"canal", 5}}}) {
    auto r = chamar("notificar_windows", args);
    EXPECT_FALSE(r.ok) << args.dump();
  }
  EXPECT_TRUE(app.avisos.empty());
}

TEST_F(SeloEAvisos, CliqueSemCanalMostraAJanelaENaoEmite) {
  esperar_nulo(chamar("notificar_windows", {{"titulo", "t"}, {"corpo", "c"}}));
  janela->visivel_ = false;
  janela->minimizada_ = true;
  janela->focada_ = false;
  app.avisos.at(0).ao_clicar();
  app.executar_pendentes();
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  EXPECT_TRUE(janela->visivel_);
  EXPECT_FALSE(janela->minimizada_);
  EXPECT_TRUE(janela->focada_);
  EXPECT_TRUE(app.eventos().empty());
}

TEST_F(SeloEAvisos, CliqueComCanalVazioEmiteTextoVazio) {
  esperar_nulo(chamar("notificar_windows", {{"titulo", "t"}, {"corpo", "c"}, {"canal", ""}}));
  app.avisos.at(0).ao_clicar();
  app.executar_pendentes();
  const auto eventos = app.eventos();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].nome, "notificacao-clicada");
  EXPECT_EQ(eventos[0].carga, Json(""));
}

TEST_F(SeloEAvisos, CliqueDeOutraThreadMostraAJanelaAntesDeEmitirOCanal) {
  esperar_nulo(chamar("notificar_windows", {{"titulo", "t"}, {"corpo", "c"}, {"canal", "abrir:pedidos"}}));
  janela->visivel_ = false;
  std::thread servico([clique = app.avisos.at(0).ao_clicar] { clique(); });
  servico.join();
  // The notification service's thread touched no window and emitted
  // nothing yet: both wait for the window thread, the show first.
  EXPECT_TRUE(janela->registro.empty());
  EXPECT_TRUE(app.eventos().empty());
  app.executar_pendentes();
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  const auto eventos = app.eventos();
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].nome, "notificacao-clicada");
  EXPECT_EQ(eventos[0].carga, Json("abrir:pedidos"));
}

TEST_F(SeloEAvisos, CliqueIgnoraFalhasDaJanelaEAindaEmite) {
  esperar_nulo(chamar("notificar_windows", {{"titulo", "t"}, {"corpo", "c"}, {"canal", "x"}}));
  auto clique = app.avisos.at(0).ao_clicar;

  // Each step is tried although the one before failed.
  janela->falhas = {"mostrar", "desminimizar"};
  clique();
  app.executar_pendentes();
  EXPECT_EQ(janela->registro, std::vector<std::string>{"focar"});
  EXPECT_EQ(app.eventos().size(), 1u);

  // No main window.
  app.remover_janela("main");
  clique();
  app.executar_pendentes();
  EXPECT_EQ(app.eventos().size(), 2u);

  // The event loop takes no more work: the event is still emitted.
  app.falhar_na_thread_da_janela = true;
  clique();
  EXPECT_EQ(app.eventos().size(), 3u);
}

TEST(JanelaPrincipal, MostraNaThreadDaJanela) {
  AplicacaoDeTeste app;
  auto j = app.adicionar_janela("main");
  auto outra = app.adicionar_janela("musica");
  j->visivel_ = false;
  mostrar_janela_principal(app);
  EXPECT_TRUE(j->registro.empty());
  app.executar_pendentes();
  EXPECT_EQ(j->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  EXPECT_TRUE(outra->registro.empty());
}

}  // namespace
}  // namespace vandrel
