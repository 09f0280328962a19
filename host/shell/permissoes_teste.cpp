/*
 * Table tests for the media permission decisions and for recording the user's choice, run against
 * an in-memory store keyed by origin and kind. Each case seeds a fresh store, calls the code under
 * test, and checks both the verdict and that deciding never writes to the store. Separate tests
 * check that decisions belong to their origin, that a missing store asks, and that only the kinds
 * passed to registrar_escolha are written.
 */
#include "shell/permissoes.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace shell {
namespace {

// A missing key reads as Perguntar. definir writes every kind given and always reports success, so
// the disk-failure path is not exercised.
class DecisoesEmMemoria : public DecisoesDeMidia {
 public:
  std::map<std::pair<std::string, TipoDeMidia>, DecisaoDeMidia> mapa;
  DecisaoDeMidia decisao(const std::string& origem, TipoDeMidia tipo) override {
    auto it = mapa.find({origem, tipo});
    return it == mapa.end() ? DecisaoDeMidia::Perguntar : it->second;
  }
  bool definir(const std::string& origem, const std::vector<TipoDeMidia>& tipos, DecisaoDeMidia d) override {
    for (auto tipo : tipos) mapa[{origem, tipo}] = d;
    return true;
  }
};

// Short names keep each table row on one line: M and C are the kinds; P, S and B are ask, allowed
// and blocked.
constexpr auto M = TipoDeMidia::Microfone;
constexpr auto C = TipoDeMidia::Camera;
constexpr auto P = DecisaoDeMidia::Perguntar;
constexpr auto S = DecisaoDeMidia::Permitida;
constexpr auto B = DecisaoDeMidia::Bloqueada;
using V = VereditoDeMidia::Tipo;

TEST(PermissoesDeMidia, VereditoPorPaginaPedidoEDecisoes) {
  // Each row holds the local flag, the request as {microfone, camera, tela}, the stored decisions
  // for microphone and camera, the expected verdict, and the kinds expected to be asked about.
  struct Caso {
    bool local;
    PedidoDeMidia pedido;
    DecisaoDeMidia microfone, camera;
    V veredito;
    std::vector<TipoDeMidia> a_perguntar;
  } casos[] = {
      {true, {true, false, false}, P, P, V::Perguntar, {M}},
      {true, {false, true, false}, P, P, V::Perguntar, {C}},
      {true, {true, true, false}, P, P, V::Perguntar, {M, C}},
      {true, {true, false, false}, S, B, V::Permitir, {}},
      {true, {true, false, false}, B, S, V::Negar, {}},
      {true, {true, true, false}, S, S, V::Permitir, {}},
      // Only the undecided kind is asked about; one blocked kind refuses all.
      {true, {true, true, false}, S, P, V::Perguntar, {C}},
      {true, {true, true, false}, P, B, V::Negar, {}},
      // The screen: allowed to local pages whatever is kept, never asked.
      {true, {false, false, true}, B, B, V::Permitir, {}},
      {true, {true, true, true}, B, B, V::Permitir, {}},
      {true, {false, false, false}, S, S, V::Negar, {}},
      // Any other page (another origin, a window without the bridge): refused, never asked.
      {false, {true, false, false}, P, P, V::Negar, {}},
      {false, {true, true, false}, S, S, V::Negar, {}},
      {false, {false, false, true}, S, S, V::Negar, {}},
  };
  // Each case gets a fresh store holding both decisions for the local origin. The copy taken in
  // antes shows that deciding leaves the store unchanged.
  for (const auto& c : casos) {
    DecisoesEmMemoria d;
    d.mapa[{"vandrel://localhost", M}] = c.microfone;
    d.mapa[{"vandrel://localhost", C}] = c.camera;
    const auto antes = d.mapa;
    auto v = decidir_pedido_de_midia(c.local, "vandrel://localhost", c.pedido, &d);
    EXPECT_EQ(v.tipo, c.veredito) << c.local << c.pedido.microfone << c.pedido.camera << c.pedido.tela;
    EXPECT_EQ(v.a_perguntar, c.a_perguntar);
    EXPECT_EQ(d.mapa, antes);  // deciding changes nothing
  }
}

// A block stored for the local origin does not reach another origin, which is still asked. A null
// store asks even where a decision exists.
TEST(PermissoesDeMidia, DecisoesSaoDaOrigemESemArmazemTudoPergunta) {
  DecisoesEmMemoria d;
  d.definir("vandrel://localhost", {M}, B);
  EXPECT_EQ(decidir_pedido_de_midia(true, "http://outra", {true, false, false}, &d).tipo, V::Perguntar);
  EXPECT_EQ(decidir_pedido_de_midia(true, "vandrel://localhost", {true, false, false}, nullptr).tipo, V::Perguntar);
}

// Each choice is recorded for both kinds. Permitir stores S and allows, Bloquear stores B and
// denies, and Fechou stores nothing, so both kinds still read P.
TEST(PermissoesDeMidia, EscolhaGuardadaSoQuandoHaEscolha) {
  struct Caso {
    EscolhaDoUsuario escolha;
    bool permitido;
    DecisaoDeMidia guardada;
  } casos[] = {
      {EscolhaDoUsuario::Permitir, true, S},
      {EscolhaDoUsuario::Bloquear, false, B},
      {EscolhaDoUsuario::Fechou, false, P},
  };
  for (const auto& c : casos) {
    DecisoesEmMemoria d;
    EXPECT_EQ(registrar_escolha(c.escolha, "vandrel://localhost", {M, C}, &d), c.permitido);
    EXPECT_EQ(d.decisao("vandrel://localhost", M), c.guardada);
    EXPECT_EQ(d.decisao("vandrel://localhost", C), c.guardada);
    if (c.escolha == EscolhaDoUsuario::Fechou) {
      EXPECT_TRUE(d.mapa.empty());
    }
  }
  // Only the kinds asked about are kept.
  DecisoesEmMemoria d;
  registrar_escolha(EscolhaDoUsuario::Bloquear, "vandrel://localhost", {C}, &d);
  EXPECT_EQ(d.decisao("vandrel://localhost", M), P);
  EXPECT_EQ(d.decisao("vandrel://localhost", C), B);
}

}  // namespace
}  // namespace shell
