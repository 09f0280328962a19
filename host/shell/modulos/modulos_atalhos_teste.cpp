/*
 * Tests the global-shortcut module through the bridge with a fake key service and fake page
 * channels: a test registers accelerators for a channel, simulates key events, and checks the
 * messages each channel got and which combinations stay grabbed. The fake records every grab,
 * refuses keys listed as held elsewhere, and can act as a session without a display.
 */
#include "shell/modulos/modulos_atalhos.h"

#include <gtest/gtest.h>

#include <set>

namespace shell {
namespace {

class TeclasFalsas : public TeclasGlobais {
 public:
  Resultado<void> disponivel() override {
    if (sem_display) return falha("global shortcuts need an X display, and this session has none (Wayland only)");
    return {};
  }
  Resultado<void> capturar(const Acelerador& a) override {
    // Refusal depends only on the key, whatever the modifiers: "KeyJ" blocks "Ctrl+Alt+J".
    if (tomadas.count(a.tecla) != 0) return falha("another program has grabbed this key combination already");
    // Fails the test if the module grabs a combination it already holds.
    EXPECT_EQ(capturadas.count(a), 0u) << "grabbed twice: " << a.tecla;
    capturadas.insert(a);
    return {};
  }
  void liberar(const Acelerador& a) override { capturadas.erase(a); }
  void ao_evento(AoEvento t) override { tratador = std::move(t); }

  // The user presses or lets go of the combination `texto`; an event of a
  // key let go may still be queued, so it is sent whatever is grabbed.
  void teclar(const std::string& texto, bool pressionada) {
    auto a = ler_acelerador(texto);
    ASSERT_TRUE(a.ok());
    // Calls whatever handler the module installed, the same path a real key event takes.
    tratador(a.valor(), pressionada);
  }

  bool sem_display = false;
  std::set<std::string> tomadas;  // keys another program holds
  std::set<Acelerador> capturadas;
  AoEvento tratador;
};

class CanalFalso : public CanalDaPagina {
 public:
  explicit CanalFalso(uint64_t id) : id_(id) {}
  uint64_t id() const override { return id_; }
  bool enviar(std::vector<uint8_t> m) override {
    // A closed channel acts as a page that is gone: the send fails and the module must release its
    // keys.
    if (fechado) return false;
    mensagens.push_back(Json::parse(std::string(m.begin(), m.end())));
    return true;
  }
  bool fechado = false;
  std::vector<Json> mensagens;

 private:
  uint64_t id_;
};

struct Resposta {
  bool ok = false;
  Json valor;
};

class ModuloDeAtalhos : public ::testing::Test {
 protected:
  // The bridge gets null and a check that admits every call, so only the module's own checks can
  // refuse.
  ModuloDeAtalhos() : ponte(nullptr, [](const PedidoDeVerificacao&) { return true; }) {
    teclas = std::make_shared<TeclasFalsas>();
    registrar_modulo_de_atalhos(ponte, teclas);
  }

  Resposta chamar(const std::string& comando, Json argumentos = Json::object()) {
    Resposta r;
    bool respondida = false;
    Chamada c;
    c.comando = "global-shortcut|" + comando;
    c.argumentos = std::move(argumentos);
    c.origem.local = true;
    // Resolves a handler value "__CANAL__:<id>" to the fake channel with that id; anything else
    // gives null, the module's "expected a page channel" case.
    c.canal = [this](const Json& v) -> std::shared_ptr<CanalDaPagina> {
      for (auto& k : canais) {
        if (v == "__CANAL__:" + std::to_string(k->id())) return k;
      }
      return nullptr;
    };
    c.resposta = Respondedor([&](bool ok, Json valor) {
      respondida = true;
      r = {ok, std::move(valor)};
    });
    ponte.receber(std::move(c));
    // Every command must have answered by the time receber returns.
    EXPECT_TRUE(respondida) << comando;
    return r;
  }

  std::shared_ptr<CanalFalso> canal() {
    // Ids start at 1 and follow creation order, so the first channel is "__CANAL__:1".
    canais.push_back(std::make_shared<CanalFalso>(canais.size() + 1));
    return canais.back();
  }
  Resposta registrar(const std::vector<std::string>& atalhos, const std::shared_ptr<CanalFalso>& k) {
    return chamar("register", {{"shortcuts", atalhos}, {"handler", "__CANAL__:" + std::to_string(k->id())}});
  }
  static Json evento(const std::string& atalho, const char* estado) {
    return {{"shortcut", atalho}, {"state", estado}};
  }

  Ponte ponte;
  std::shared_ptr<TeclasFalsas> teclas;
  std::vector<std::shared_ptr<CanalFalso>> canais;
};

TEST_F(ModuloDeAtalhos, PressaoESolturaChegamAoCanalComOTextoRegistrado) {
  auto k = canal();
  auto r = registrar({"CommandOrControl+Shift+K", "alt+f7"}, k);
  ASSERT_TRUE(r.ok) << r.valor;
  EXPECT_TRUE(r.valor.is_null());
  EXPECT_EQ(teclas->capturadas.size(), 2u);

  // "Ctrl+Shift+K" reads as the same accelerator as "CommandOrControl+Shift+K", yet the message
  // carries the text as registered.
  teclas->teclar("Ctrl+Shift+K", true);
  teclas->teclar("Ctrl+Shift+K", false);
  teclas->teclar("Alt+F7", true);
  EXPECT_EQ(k->mensagens, (std::vector<Json>{evento("CommandOrControl+Shift+K", "Pressed"),
                                             evento("CommandOrControl+Shift+K", "Released"),
                                             evento("alt+f7", "Pressed")}));

  EXPECT_TRUE(chamar("unregister_all").ok);
  EXPECT_TRUE(teclas->capturadas.empty());
  // After unregister_all a late release reaches the module but sends nothing.
  teclas->teclar("Alt+F7", false);
  EXPECT_EQ(k->mensagens.size(), 3u);
}

TEST_F(ModuloDeAtalhos, UmaRecusaNaoDeixaNadaDaChamadaRegistrado) {
  auto antigo = canal();
  ASSERT_TRUE(registrar({"Ctrl+A"}, antigo).ok);
  teclas->tomadas = {"KeyJ"};
  struct Caso {
    std::vector<std::string> atalhos;
    std::string erro;
  };
  // The cases fail at reading, at a grab after another grab succeeded, and at the first grab; each
  // must leave only Ctrl+A grabbed, so a grab already made by the failing call is released.
  const Caso casos[] = {
      {{"Ctrl+H", "Ctrl+Foo"}, "the shortcut \"Ctrl+Foo\" cannot be read: \"Foo\" is neither a modifier nor a key"},
      {{"Ctrl+H", "Ctrl+Alt+J", "Ctrl+L"},
       "the shortcut \"Ctrl+Alt+J\" cannot be registered: another program has grabbed this key combination already"},
      {{"Ctrl+Alt+J", "Ctrl+H"},
       "the shortcut \"Ctrl+Alt+J\" cannot be registered: another program has grabbed this key combination already"},
      // A shortcut held already keeps its earlier handler when the call fails.
      {{"Ctrl+A", "Ctrl+Alt+J"},
       "the shortcut \"Ctrl+Alt+J\" cannot be registered: another program has grabbed this key combination already"},
  };
  for (const auto& c : casos) {
    auto novo = canal();
    auto r = registrar(c.atalhos, novo);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.valor, c.erro);
    EXPECT_EQ(teclas->capturadas, (std::set<Acelerador>{ler_acelerador("Ctrl+A").valor()})) << c.erro;
  }
  // The failed calls did not move Ctrl+A to their channels.
  teclas->teclar("Ctrl+A", true);
  EXPECT_EQ(antigo->mensagens, (std::vector<Json>{evento("Ctrl+A", "Pressed")}));
}

TEST_F(ModuloDeAtalhos, RegistrarDeNovoLevaOAtalhoAoCanalNovo) {
  auto primeiro = canal();
  auto segundo = canal();
  ASSERT_TRUE(registrar({"Ctrl+K"}, primeiro).ok);
  // A reloaded page registers again: one grab, the newer handler and text.
  ASSERT_TRUE(registrar({"control+k", "Ctrl+J"}, segundo).ok);
  // "control+k" and "Ctrl+K" are one grab, which the fake's double-grab expectation checks.
  EXPECT_EQ(teclas->capturadas.size(), 2u);
  teclas->teclar("Ctrl+K", true);
  EXPECT_TRUE(primeiro->mensagens.empty());
  EXPECT_EQ(segundo->mensagens, (std::vector<Json>{evento("control+k", "Pressed")}));
}

TEST_F(ModuloDeAtalhos, AtalhoDePaginaQueSeFoiEhSolto) {
  auto k = canal();
  ASSERT_TRUE(registrar({"Ctrl+K", "Ctrl+J"}, k).ok);
  k->fechado = true;
  teclas->teclar("Ctrl+K", true);
  // Only the key whose message failed is released; Ctrl+J stays grabbed until its own message
  // fails.
  EXPECT_EQ(teclas->capturadas, (std::set<Acelerador>{ler_acelerador("Ctrl+J").valor()}));
  // Free again for the next page.
  auto outro = canal();
  ASSERT_TRUE(registrar({"Ctrl+K"}, outro).ok);
  teclas->teclar("Ctrl+K", true);
  EXPECT_EQ(outro->mensagens, (std::vector<Json>{evento("Ctrl+K", "Pressed")}));
}

TEST_F(ModuloDeAtalhos, ArgumentosInvalidosESemDisplay) {
  auto k = canal();
  const std::string handler = "__CANAL__:1";
  const std::string sem_lista =
      "invalid args `shortcuts` for command global-shortcut.register: expected a list of accelerator texts";
  const std::string sem_canal = "invalid args `handler` for command global-shortcut.register: expected a page channel";
  // In order: no list, a string, a list with a number, no handler, and a handler naming no
  // channel.
  const std::pair<Json, std::string> casos[] = {
      {{{"handler", handler}}, sem_lista},
      {{{"shortcuts", "Ctrl+K"}, {"handler", handler}}, sem_lista},
      {{{"shortcuts", {"Ctrl+K", 3}}, {"handler", handler}}, sem_lista},
      {{{"shortcuts", {"Ctrl+K"}}}, sem_canal},
      {{{"shortcuts", {"Ctrl+K"}}, {"handler", "__CANAL__:99"}}, sem_canal},
  };
  for (const auto& [args, erro] : casos) {
    auto r = chamar("register", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_EQ(r.valor, erro) << args;
  }
  // Availability is checked after the arguments, and a refusal there grabs nothing.
  teclas->sem_display = true;
  auto r = registrar({"Ctrl+K"}, k);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, "global shortcuts need an X display, and this session has none (Wayland only)");
  EXPECT_TRUE(teclas->capturadas.empty());
}

}  // namespace
}  // namespace shell
