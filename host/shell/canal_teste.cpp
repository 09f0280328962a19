/*
 * Checks the channel wire helpers. Ids parse only from the exact decimal the page writes, and
 * frames carry a 32-bit little-endian length before the bytes. Consumption reports need exactly
 * three such decimals. The stream count refuses frames past its limit, ignores reports that do not
 * advance and rejects reports beyond what was sent.
 */
#include "shell/canal.h"

#include <gtest/gtest.h>

#include <string>

namespace shell {
namespace {

TEST(Canal, ValorECaminhoSoComODecimalExato) {
  struct Caso {
    std::string_view texto;
    std::optional<uint64_t> id;
  };
  // The prefix must match exactly, case included, and start the text. The id must fill the rest: a
  // sign, a blank or a trailing character rejects the whole value.
  const Caso valores[] = {
      {"__CANAL__:0", 0},
      {"__CANAL__:7", 7},
      {"__CANAL__:18446744073709551615", UINT64_MAX},
      {"__CANAL__:18446744073709551616", std::nullopt},  // one past 64 bits
      {"__CANAL__:99999999999999999999", std::nullopt},
      {"__CANAL__:07", std::nullopt},  // only the page's own way of writing it
      {"__CANAL__:00", std::nullopt},
      {"__CANAL__:", std::nullopt},
      {"__CANAL__:-1", std::nullopt},
      {"__CANAL__:+1", std::nullopt},
      {"__CANAL__: 1", std::nullopt},
      {"__CANAL__:1 ", std::nullopt},
      {"__CANAL__:1x", std::nullopt},
      {"__canal__:1", std::nullopt},
      {"x__CANAL__:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : valores) EXPECT_EQ(canal_do_valor(c.texto), c.id) << c.texto;

  // A trailing slash, a query or a relative segment after the prefix is not a decimal, so none of
  // these names a channel.
  const Caso caminhos[] = {
      {"/__canal__/12", 12},
      {"/__canal__/", std::nullopt},
      {"/__canal__/12/", std::nullopt},
      {"/__canal__/12?x=1", std::nullopt},
      {"/__canal__/../index.html", std::nullopt},
      {"//__canal__/1", std::nullopt},
      {"/__canal__1", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& c : caminhos) EXPECT_EQ(canal_do_caminho(c.texto), c.id) << c.texto;
}

TEST(Canal, QuadroLevaOTamanhoEmLittleEndianEOsBytes) {
  std::vector<uint8_t> saida;
  const uint8_t dados[] = {1, 2, 3};
  ASSERT_TRUE(enquadrar(saida, dados, 3));
  // A zero-length message still gets its four-byte header, so the output is the 3-byte frame
  // 3,0,0,0,1,2,3 followed by 0,0,0,0.
  ASSERT_TRUE(enquadrar(saida, nullptr, 0));
  EXPECT_EQ(saida, (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0}));

  // 0x010203 bytes makes each header byte different, which shows the order 03 02 01 00.
  std::vector<uint8_t> grande(0x010203);
  saida.clear();
  ASSERT_TRUE(enquadrar(saida, grande.data(), grande.size()));
  EXPECT_EQ(std::vector<uint8_t>(saida.begin(), saida.begin() + 4), (std::vector<uint8_t>{3, 2, 1, 0}));
  EXPECT_EQ(saida.size(), grande.size() + 4);

  // One byte past the maximum is refused, and the output must stay untouched.
  std::vector<uint8_t> demais(kMaximoDaMensagemDoCanal + 1);
  saida.clear();
  EXPECT_FALSE(enquadrar(saida, demais.data(), demais.size()));
  EXPECT_TRUE(saida.empty());
}

TEST(Canal, RelatoDeConsumoSoComTresDecimaisExatos) {
  const auto r = relato_de_consumo("3:17:262148");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->canal, 3u);
  EXPECT_EQ(r->fluxo, 17u);
  EXPECT_EQ(r->consumido, 262148u);
  EXPECT_EQ(relato_de_consumo("18446744073709551615:1:0")->canal, UINT64_MAX);
  for (std::string_view nonsense :
       {"", "3:17", "3:17:", ":17:5", "3::5", "3:17:5:", "3:17:5:9", "3:17:-5", "3:17:5.5", "3:17:1e6", "3:17:05",
        "3:17:18446744073709551616", "3:17: 5", "3;17;5", "a:b:c", "3:17:NaN", "3:17:Infinity"}) {
    EXPECT_FALSE(relato_de_consumo(nonsense).has_value()) << nonsense;
  }
}

TEST(ContagemDoCanal, OLimiteContaOEnviadoMenosOConsumido) {
  // With a limit of 100, sending 60 and then 40 leaves exactly 100 unconsumed, which is allowed.
  // After a report of 30, 70 remain, so 31 more would make 101 and is refused, while 30 fits.
  ContagemDoCanal c(100);
  EXPECT_TRUE(c.enviar(60));
  EXPECT_TRUE(c.enviar(40));  // exactly the limit unconsumed
  EXPECT_FALSE(c.enviar(1));  // one byte more would pass it
  EXPECT_EQ(c.enviado(), 100u);
  EXPECT_EQ(c.relatar(30), ContagemDoCanal::Relato::Aceito);
  EXPECT_EQ(c.nao_consumido(), 70u);
  EXPECT_FALSE(c.enviar(31));
  EXPECT_TRUE(c.enviar(30));
  // The report of 130 equals all that was sent, so nothing is left unconsumed. A 101-byte frame
  // still cannot fit on its own.
  EXPECT_EQ(c.relatar(130), ContagemDoCanal::Relato::Aceito);
  EXPECT_EQ(c.nao_consumido(), 0u);
  EXPECT_FALSE(c.enviar(101));  // a frame larger than the limit never fits
  EXPECT_TRUE(c.enviar(100));

  // The one definition the host uses: 8 MiB of frames.
  ContagemDoCanal padrao;
  // The default limit is 8 << 20 = 8,388,608 bytes, filled here by a single frame.
  EXPECT_TRUE(padrao.enviar(uint64_t{8} << 20));
  EXPECT_FALSE(padrao.enviar(1));
}

TEST(ContagemDoCanal, RelatosForaDeOrdemNadaMudamEOMaiorQueOEnviadoEImpossivel) {
  ContagemDoCanal c(1000);
  ASSERT_TRUE(c.enviar(500));
  EXPECT_EQ(c.relatar(0), ContagemDoCanal::Relato::Ignorado);  // nothing consumed is no news
  EXPECT_EQ(c.relatar(300), ContagemDoCanal::Relato::Aceito);
  EXPECT_EQ(c.relatar(200), ContagemDoCanal::Relato::Ignorado);  // out of order
  EXPECT_EQ(c.relatar(300), ContagemDoCanal::Relato::Ignorado);  // repeated
  EXPECT_EQ(c.consumido(), 300u);
  EXPECT_EQ(c.relatar(500), ContagemDoCanal::Relato::Aceito);  // all that was sent
  EXPECT_EQ(c.relatar(501), ContagemDoCanal::Relato::Impossivel);
  // The largest possible report is also caught without any arithmetic wrapping.
  EXPECT_EQ(c.relatar(UINT64_MAX), ContagemDoCanal::Relato::Impossivel);
  EXPECT_EQ(c.consumido(), 500u);  // an impossible report counts nothing
  EXPECT_EQ(c.enviado(), 500u);
}

}  // namespace
}  // namespace shell
