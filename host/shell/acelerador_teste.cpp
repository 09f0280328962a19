/*
 * Table-driven tests of ler_acelerador. One table holds accelerator strings that must parse into a
 * modifier bitmask and a key name. The other holds strings that must fail with a message that
 * quotes the input and names the reason. Every row runs through the same loop, so adding a row is
 * how a new spelling gets covered.
 */
#include "shell/acelerador.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Acelerador, LeModificadoresEUmaTecla) {
  struct Caso {
    const char* texto;
    uint8_t modificadores;
    const char* tecla;
  };
  // Rows show that matching ignores case, that spaces around "+" are dropped, and that aliases
  // fold onto one name: META becomes kModSuper, Return becomes Enter, "1" becomes Digit1. A
  // repeated modifier is ORed in only once.
  const Caso casos[] = {
      {"CommandOrControl+Shift+K", kModControl | kModShift, "KeyK"},
      {"commandorcontrol+shift+k", kModControl | kModShift, "KeyK"},
      {"Ctrl+Alt+Delete", kModControl | kModAlt, "Delete"},
      {"control+option+keyj", kModControl | kModAlt, "KeyJ"},
      {"Super+Digit1", kModSuper, "Digit1"},
      {"META+1", kModSuper, "Digit1"},
      {"F5", 0, "F5"},
      {"Shift+F24", kModShift, "F24"},
      {"Ctrl + Space", kModControl, "Space"},
      {"Alt+Return", kModAlt, "Enter"},
      {"Alt+Esc", kModAlt, "Escape"},
      {"Ctrl+Up", kModControl, "ArrowUp"},
      {"Ctrl+=", kModControl, "Equal"},
      {"Ctrl+/", kModControl, "Slash"},
      {"Ctrl+Numpad7", kModControl, "Numpad7"},
      {"Ctrl+Ctrl+K", kModControl, "KeyK"},
      {"Shift+Control+Alt+Super+z", kModControl | kModShift | kModAlt | kModSuper, "KeyZ"},
  };
  for (const auto& c : casos) {
    auto a = ler_acelerador(c.texto);
    // ASSERT ends the whole test here, so valor() is never read from a failed result.
    ASSERT_TRUE(a.ok()) << c.texto << ": " << a.erro();
    EXPECT_EQ(a.valor().modificadores, c.modificadores) << c.texto;
    EXPECT_EQ(a.valor().tecla, c.tecla) << c.texto;
  }
}

TEST(Acelerador, RecusaComTextoQueNomeiaOAtalho) {
  struct Caso {
    const char* texto;
    const char* motivo;
  };
  const Caso casos[] = {
      {"", "it is empty"},
      {"  ", "it is empty"},
      {"Ctrl+", "an empty part"},
      {"+K", "an empty part"},
      {"Ctrl++K", "an empty part"},
      {"Ctrl+Shift", "no key"},
      {"Shift", "no key"},
      {"K+Ctrl", "\"Ctrl\" follows the key"},
      {"Ctrl+A+B", "\"B\" follows the key"},
      {"Ctrl+Foo", "\"Foo\" is neither a modifier nor a key"},
      {"Hyper+K", "\"Hyper\" is neither"},
      {"Ctrl+F0", "\"F0\" is neither"},
      {"Ctrl+F25", "\"F25\" is neither"},
      {"Ctrl+F05", "\"F05\" is neither"},
      {"Ctrl+Key1", "\"Key1\" is neither"},
      {"Ctrl+ç", "is neither"},
  };
  for (const auto& c : casos) {
    auto a = ler_acelerador(c.texto);
    ASSERT_FALSE(a.ok()) << c.texto;
    // rfind at position 0 tests a prefix: the message must begin with the quoted input, and the
    // reason follows it.
    EXPECT_EQ(a.erro().rfind(std::string("the shortcut \"") + c.texto + "\" cannot be read: ", 0), 0u) << a.erro();
    EXPECT_NE(a.erro().find(c.motivo), std::string::npos) << c.texto << ": " << a.erro();
  }
}

}  // namespace
}  // namespace shell
