/*
 * Drives the modo_mini command through the dispatcher against a scripted test window, and checks
 * each call's answer and the exact list of window operations it records. Each case in kCasos is a
 * sequence of Passo. Every step sets which operations fail, clears the record, makes one call and
 * compares the result. Separate tests cover the poisoning of EstadoMini's lock, a scale that is
 * not a number, arguments that fail to decode, and the saturating arithmetic of para_i32 and the
 * two placement helpers. Tests that call the command first register an EstadoMini in the app
 * state, and the command finds its window by the label main.
 */
#include "src/modo_mini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/teste/teste.h"
#include "src/despacho.h"

namespace vandrel {
namespace {

using shell::Json;
using shell::teste::AplicacaoDeTeste;
using shell::teste::JanelaDeTeste;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct Resposta {
  bool ok = false;
  Json valor;
};

// One call through the dispatcher, as the shell makes it.
Resposta chamar(AplicacaoDeTeste& app, Json argumentos) {
  // The vector is shared with the responder's lambda, so it stays valid however long the
  // Respondedor copy lives. Every answer is appended, so a missing or repeated answer shows up in
  // the size checked below.
  auto r = std::make_shared<std::vector<Resposta>>();
  {
    shell::Chamada c;
    c.comando = "modo_mini";
    c.argumentos = std::move(argumentos);
    c.app = &app;
    c.janela = app.janela("main");
    c.resposta = shell::Respondedor([r](bool ok, Json v) { r->push_back({ok, std::move(v)}); });
    EXPECT_TRUE(despachar_comando(c));
    // This is checked inside the block, while the Chamada still exists, so the answer must come
    // during despachar_comando itself.
    EXPECT_TRUE(c.resposta.respondido()) << "a synchronous command answers before the dispatcher returns";
  }
  // After the Chamada is gone there must be exactly one answer. With none, a default Resposta with
  // ok false is returned so the caller's checks fail too.
  EXPECT_EQ(r->size(), 1u);
  return r->empty() ? Resposta{} : r->front();
}

// With nullopt, compacto is sent as an explicit JSON null, unlike kEntrarSemCompacto, which omits
// the key. The cases show both give the non-compact size, 400 250 at scale 1.
Json entrar(std::optional<bool> compacto) {
  Json a = {{"ativo", true}};
  a["compacto"] = compacto ? Json(*compacto) : Json(nullptr);
  return a;
}
const Json kEntrarSemCompacto = {{"ativo", true}};
const Json kSair = {{"ativo", false}};

// The operations of a successful entry, in order.
std::vector<std::string> entrada(const std::string& tamanho, const std::string& posicao = "") {
  // "nada" is the record of a cleared minimum size. definir_posicao is left out when the window is
  // not moved, as with an unchanged size or an unreadable monitor.
  std::vector<std::string> r{"desmaximizar", "desminimizar", "mostrar", "definir_tamanho_minimo nada",
                             "definir_tamanho " + tamanho};
  if (!posicao.empty()) r.push_back("definir_posicao " + posicao);
  r.push_back("definir_sempre_no_topo 1");
  return r;
}

// The operations of leaving; a restore when a geometry was saved.
std::vector<std::string> saida(const std::string& tamanho = "", const std::string& posicao = "",
                               bool maximizar = false) {
  // Leaving always drops always-on-top and restores the 620 460 minimum. A saved geometry is
  // applied as size then position, maximised last, and focus always comes at the end.
  std::vector<std::string> r{"definir_sempre_no_topo 0", "definir_tamanho_minimo 620 460"};
  if (!tamanho.empty()) {
    r.push_back("definir_tamanho " + tamanho);
    r.push_back("definir_posicao " + posicao);
  }
  if (maximizar) r.push_back("maximizar");
  r.push_back("focar");
  return r;
}

struct Passo {
  Json argumentos;
  std::vector<std::string> registro;      // what this call did to the window
  // When set, the call must fail with exactly this string as its value. When empty, it must
  // succeed with null.
  std::optional<std::string> rejeicao{};  // nothing: answers null
  // Names of operations the test window makes fail. The cases show that failed operations are
  // absent from registro.
  std::set<std::string> falhas{};         // operations failing during this call
};

struct Caso {
  std::string nome;
  std::function<void(JanelaDeTeste&)> preparar;
  std::vector<Passo> passos;
  // The only window is then labelled "musica", so the command finds no main window.
  bool sem_janela_main = false;
};

void PrintTo(const Caso& caso, std::ostream* os) { *os << caso.nome; }

// Work area 1920 1040. Compact 320 160 at scale 1 first lands at 1920-320-16=1584 and
// 1040-160-16=864.
shell::Monitor monitor_em(int32_t x, int32_t y) {
  shell::Monitor m;
  m.nome = "tela";
  m.area = {x, y, 1920, 1080};
  m.area_de_trabalho = {x, y, 1920, 1040};
  return m;
}

void nada(JanelaDeTeste&) {}

// Kept corner at scale 1: after 320 160 at 1584 864 the corner is 1904 1024, so 400 250 lands at
// 1504 774. When definir_tamanho fails, the geometry is already saved: the default window's 1100
// 750 at 100 100 has corner 1200 850, so compact goes to 880 690. After a leave where every
// restore fails, the window is still 320 160 at 1584 864. A kept corner would not move it, so the
// definir_posicao seen there shows the state was emptied and first placement ran.
const std::vector<Caso> kCasos = {
    {"escala_1_compacto", nada, {{entrar(true), entrada("320 160", "1584 864")}}},
    {"escala_1_5_compacto",
     [](JanelaDeTeste& j) { j.escala = 1.5; },
     {{entrar(true), entrada("480 240", "1416 776")}}},
    {"monitor_a_esquerda_do_primario",
     [](JanelaDeTeste& j) { j.monitor = monitor_em(-1920, 0); },
     {{entrar(true), entrada("320 160", "-336 864")}}},
    {"segunda_chamada_com_outro_tamanho_mantem_o_canto",
     nada,
     {{entrar(true), entrada("320 160", "1584 864")}, {kEntrarSemCompacto, entrada("400 250", "1504 774")}}},
    {"mesmo_tamanho_duas_vezes_nao_move",
     nada,
     {{entrar(false), entrada("400 250", "1504 774")}, {entrar(std::nullopt), entrada("400 250")}}},
    // First placement truncates (332.5 -> 332), a kept corner rounds (312.5 -> 313).
    {"escala_1_25",
     [](JanelaDeTeste& j) { j.escala = 1.25; },
     {{entrar(false), entrada("500 313", "1400 708")},
      {entrar(true), entrada("400 200", "1500 821")},
      {entrar(false), entrada("500 313", "1400 708")}}},
    // The frame offset makes the inner position differ from the outer one.
    {"entrar_duas_vezes_e_sair_restaura_a_primeira_geometria",
     [](JanelaDeTeste& j) {
       // Leaving restores this inner size and position, 1280 800 at 200 120. The second entry does
       // not replace the geometry saved by the first.
       j.tamanho = {1280, 800};
       j.posicao = {200, 120};
       j.moldura = {8, 30};
     },
     {{entrar(true), entrada("320 160", "1584 864")},
      {entrar(false), entrada("400 250", "1504 774")},
      {kSair, saida("1280 800", "200 120")}}},
    {"de_janela_maximizada_volta_maximizada",
     [](JanelaDeTeste& j) {
       // The window is unmaximised on entry. On leaving, its size and position are restored and
       // then it is maximised again.
       j.maximizada_ = true;
       j.tamanho = {1920, 1040};
       j.posicao = {0, 0};
     },
     {{entrar(true), entrada("320 160", "1584 864")}, {kSair, saida("1920 1040", "0 0", true)}}},
    {"sair_sem_ter_entrado", nada, {{{{"ativo", false}, {"compacto", true}}, saida()}}},
    {"monitor_ilegivel_nao_move",
     nada,
     {{entrar(true), entrada("320 160"), std::nullopt, {"monitor_atual"}}}},
    {"nenhum_monitor_nao_move",
     [](JanelaDeTeste& j) { j.monitor.reset(); },
     {{entrar(true), entrada("320 160")}}},
    {"sem_janela_main",
     nada,
     {{entrar(true), {}, "sem janela"}, {kSair, {}, "sem janela"}},
     true},
    // The geometry is saved before the resize: the next entry keeps the
    // corner, and leaving restores the geometry from before.
    {"redimensionamento_falho_mantem_a_geometria_salva",
     nada,
     {{entrar(true),
       {"desmaximizar", "desminimizar", "mostrar", "definir_tamanho_minimo nada"},
       "falha simulada: definir_tamanho",
       {"definir_tamanho"}},
      {entrar(true), entrada("320 160", "880 690")},
      {kSair, saida("1100 750", "100 100")}}},
    {"leitura_falha_do_tamanho_ou_da_posicao",
     nada,
     {{entrar(true), {}, "falha simulada: tamanho_interno", {"tamanho_interno"}},
      {entrar(true), {}, "falha simulada: posicao_externa", {"posicao_externa"}},
      {kSair, saida()}}},
    // A failed scale read counts as 1.0, a failed maximised read as not maximised.
    {"falhas_ignoradas_ao_entrar",
     [](JanelaDeTeste& j) {
       // The scale read fails, so placement uses 1.0: 1920-320-16=1584 and 1040-160-16=864, while
       // the recorded resize still reads 480 240. The maximised read fails too, so leaving does
       // not maximise.
       j.escala = 1.5;
       j.maximizada_ = true;
     },
     {{entrar(true),
       {"definir_tamanho 480 240", "definir_posicao 1584 864"},
       std::nullopt,
       {"desmaximizar", "desminimizar", "mostrar", "definir_tamanho_minimo", "fator_de_escala", "maximizada",
        "definir_sempre_no_topo"}},
      {kSair, saida("1100 750", "100 100")}}},
    // Leaving empties the state even when every restore fails.
    {"falhas_ignoradas_ao_sair",
     nada,
     {{entrar(true), entrada("320 160", "1584 864")},
      {kSair,
       {},
       std::nullopt,
       {"definir_sempre_no_topo", "definir_tamanho_minimo", "definir_tamanho", "definir_posicao", "maximizar",
        "focar"}},
      {entrar(true), entrada("320 160", "1584 864")}}},
};

class ModoMini : public ::testing::TestWithParam<Caso> {};

TEST_P(ModoMini, Passos) {
  const Caso& caso = GetParam();
  AplicacaoDeTeste app;
  // Registers the state the command locks. It starts with no saved geometry.
  ASSERT_TRUE(app.estado().gerenciar<EstadoMini>());
  auto janela = app.adicionar_janela(caso.sem_janela_main ? "musica" : "main");
  // Every case starts on a monitor at the origin. preparar may then change the scale, monitor,
  // size, position or frame.
  janela->monitor = monitor_em(0, 0);
  caso.preparar(*janela);

  for (size_t i = 0; i < caso.passos.size(); ++i) {
    const Passo& p = caso.passos[i];
    SCOPED_TRACE("passo " + std::to_string(i + 1) + ": " + p.argumentos.dump());
    // Failures and the record are reset per step, so each step's expectations cover only its own
    // call.
    janela->falhas = p.falhas;
    janela->registro.clear();
    const Resposta r = chamar(app, p.argumentos);
    if (p.rejeicao) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.valor, Json(*p.rejeicao));
    } else {
      EXPECT_TRUE(r.ok) << r.valor.dump();
      EXPECT_TRUE(r.valor.is_null()) << r.valor.dump();
    }
    EXPECT_EQ(janela->registro, p.registro);
  }
}

// The name generator uses each case's nome, and PrintTo prints the same name.
INSTANTIATE_TEST_SUITE_P(Casos, ModoMini, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso>& i) { return i.param.nome; });

// A window whose scale read can be replaced and whose operations can throw.
class JanelaInstavel : public JanelaDeTeste {
 public:
  using JanelaDeTeste::JanelaDeTeste;
  // When set, this replaces the scale read, and it can be NaN.
  std::optional<double> escala_lida;
  bool lancar = false;
  shell::Resultado<double> fator_de_escala() override {
    // This throws while the command holds the lock, before it has touched the window.
    if (lancar) throw std::runtime_error("falha dentro da trava");
    if (escala_lida) return *escala_lida;
    return JanelaDeTeste::fator_de_escala();
  }
};

TEST(ModoMiniTrava, UmaExcecaoDentroDaTravaEnvenenaAsChamadasSeguintes) {
  AplicacaoDeTeste app;
  ASSERT_TRUE(app.estado().gerenciar<EstadoMini>());
  auto janela = std::make_shared<JanelaInstavel>("main");
  janela->monitor = monitor_em(0, 0);
  app.incluir_janela(janela);

  // The exception passes through the dispatcher to the caller, and the lock it escaped becomes
  // poisoned.
  janela->lancar = true;
  EXPECT_THROW(chamar(app, entrar(true)), std::runtime_error);
  janela->lancar = false;

  janela->registro.clear();
  // Both entering and leaving are refused with the poison message and perform no window operation.
  for (const Json& argumentos : {entrar(true), kSair}) {
    const Resposta r = chamar(app, argumentos);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.valor, Json(std::string(kTravaEnvenenada)));
  }
  EXPECT_THAT(janela->registro, IsEmpty());
}

TEST(ModoMiniTrava, SoUmaExcecaoQueSaiDeDentroDaTravaEnvenena) {
  EstadoMini estado;
  // Taken and released while another exception unwinds: not this holder's failure.
  struct TravaAoDesfazer {
    EstadoMini& e;
    // uncaught_exceptions is 1 both when this Trava is built and when it is destroyed. The count
    // does not rise, so the state is not poisoned.
    ~TravaAoDesfazer() { auto t = e.travar(); }
  };
  try {
    TravaAoDesfazer d{estado};
    throw std::runtime_error("fora");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(estado.travar().envenenada());

  try {
    // Built with a count of 0 and destroyed with 1 as the exception leaves the scope, so it
    // poisons the state.
    auto t = estado.travar();
    throw std::runtime_error("dentro");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(estado.travar().envenenada());
  // Nothing clears the flag, so every later holder sees it.
  EXPECT_TRUE(estado.travar().envenenada()) << "stays poisoned";
}

TEST(ModoMini, EscalaQueNaoEhNumeroContaComoZero) {
  AplicacaoDeTeste app;
  ASSERT_TRUE(app.estado().gerenciar<EstadoMini>());
  auto janela = std::make_shared<JanelaInstavel>("main");
  janela->monitor = monitor_em(0, 0);
  janela->escala_lida = std::nan("");
  app.incluir_janela(janela);

  EXPECT_TRUE(chamar(app, entrar(true)).ok);
  // Both products become 0: the window lands on the work area's corner.
  EXPECT_EQ(janela->posicao, (shell::PosicaoFisica{1920, 1040}));
  EXPECT_TRUE(chamar(app, entrar(false)).ok);
  // Kept corner: the window is now 320 160 at 1920 1040, with its corner at 2240 1200. The new
  // size's products are 0 again, so the position is the corner itself.
  EXPECT_EQ(janela->posicao, (shell::PosicaoFisica{1920 + 320, 1040 + 160}));
}

TEST(ModoMini, ArgumentosQueNaoDecodificamNaoMexemNaJanela) {
  AplicacaoDeTeste app;
  ASSERT_TRUE(app.estado().gerenciar<EstadoMini>());
  auto janela = app.adicionar_janela("main");
  janela->monitor = monitor_em(0, 0);

  // In each case exactly one field fails to decode. The refusal names that field in backticks,
  // along with the command.
  const std::vector<std::pair<Json, std::string>> casos = {
      {Json::object(), "ativo"},
      {{{"ativo", "true"}}, "ativo"},
      {{{"ativo", true}, {"compacto", "sim"}}, "compacto"},
  };
  for (const auto& [argumentos, nome] : casos) {
    SCOPED_TRACE(argumentos.dump());
    const Resposta r = chamar(app, argumentos);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.valor.is_string());
    EXPECT_THAT(r.valor.get<std::string>(), HasSubstr("`" + nome + "`"));
    EXPECT_THAT(r.valor.get<std::string>(), HasSubstr("modo_mini"));
  }
  EXPECT_THAT(janela->registro, IsEmpty());
  // A refused decode saves no geometry, so a later leave has nothing to restore.
  EXPECT_FALSE(app.estado().obter<EstadoMini>()->travar().geometria().has_value());
}

TEST(ModoMiniConversao, SaturaETrataNaoNumeroComoZero) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN becomes 0, and infinities and out-of-range values clamp. Halves truncate toward zero,
  // 332.5 to 332 and -332.5 to -332, and fractions just beyond either limit still clamp.
  const std::vector<std::pair<double, int32_t>> casos = {
      {std::nan(""), 0}, {inf, kMax},        {-inf, kMin},          {1e12, kMax},
      {-1e12, kMin},     {332.5, 332},       {-332.5, -332},        {2147483647.0, kMax},
      {-2147483648.0, kMin}, {2147483647.9, kMax}, {-2147483648.9, kMin},
  };
  for (const auto& [v, esperado] : casos) EXPECT_EQ(para_i32(v), esperado) << v;
}

TEST(ModoMiniConversao, PosicoesNosExtremosSaturam) {
  const double inf = std::numeric_limits<double>::infinity();
  const shell::TamanhoLogico compacto{320, 160};
  // A huge scale saturates the product; the difference saturates too.
  EXPECT_EQ(posicao_no_canto({kMin, kMin, 1920, 1040}, compacto, 1e10), (shell::PosicaoFisica{kMin, kMin}));
  EXPECT_EQ(posicao_no_canto({0, 0, 1920, 1040}, compacto, 1e10),
            (shell::PosicaoFisica{1920 - kMax, 1040 - kMax}));
  // With an origin at kMax and a side of 4000000000, the sums would pass the int32 range, so the
  // result stays at kMax.
  EXPECT_EQ(posicao_no_canto({kMax, kMax, 4000000000u, 4000000000u}, compacto, 1.0),
            (shell::PosicaoFisica{kMax, kMax}));
  EXPECT_EQ(posicao_mantendo_canto({kMax, kMax}, {4000000000u, 4000000000u}, compacto, 1.0),
            (shell::PosicaoFisica{kMax, kMax}));
  // A negative infinite scale gives products at kMin, and subtracting them from the corner clamps
  // to kMax.
  EXPECT_EQ(posicao_mantendo_canto({100, 100}, {400, 250}, compacto, -inf), (shell::PosicaoFisica{kMax, kMax}));
}

}  // namespace
}  // namespace vandrel
