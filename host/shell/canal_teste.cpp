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
  ASSERT_TRUE(enquadrar(saida, nullptr, 0));
  EXPECT_EQ(saida, (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0}));

  std::vector<uint8_t> grande(0x010203);
  saida.clear();
  ASSERT_TRUE(enquadrar(saida, grande.data(), grande.size()));
  EXPECT_EQ(std::vector<uint8_t>(saida.begin(), saida.begin() + 4), (std::vector<uint8_t>{3, 2, 1, 0}));
  EXPECT_EQ(saida.size(), grande.size() + 4);

  std::vector<uint8_t> demais(kMaximoDaMensagemDoCanal + 1);
  saida.clear();
  EXPECT_FALSE(enquadrar(saida, demais.data(), demais.size()));
  EXPECT_TRUE(saida.empty());
}

}  // namespace
}  // namespace shell
