/*
 * Tests the notification module through the bridge against the test application, which records
 * each toast it is asked to show and can be made to fail. Tests read the results from the recorded
 * toasts, from get_active, and from the window's call log after running the tasks queued for the
 * window thread.
 */
#include "shell/modulos/modulos_notificacao.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/teste/teste.h"

namespace shell {
namespace {

using teste::AplicacaoDeTeste;

struct Resposta {
  bool respondida = false;
  bool ok = false;
  Json valor;
};

class ModuloDeNotificacao : public ::testing::Test {
 protected:
  ModuloDeNotificacao() : ponte(nullptr, [](const PedidoDeVerificacao&) { return true; }) {
    // The identifier every toast must carry.
    app.contexto_.identificador = "com.vandrel.app";
    janela = app.adicionar_janela("main");
    registrar_modulo_de_notificacao(ponte);
  }

  Resposta chamar(const std::string& comando, Json argumentos = Json::object()) {
    Resposta r;
    Chamada c;
    c.comando = "notification|" + comando;
    // Round-tripped through text, so arguments reach the handler as parsed JSON, the form page
    // input takes.
    c.argumentos = Json::parse(argumentos.dump());
    c.app = &app;
    c.janela = janela;
    c.origem.local = true;
    c.resposta = Respondedor([&r](bool ok, Json valor) {
      r.respondida = true;
      r.ok = ok;
      r.valor = std::move(valor);
    });
    ponte.receber(std::move(c));
    EXPECT_TRUE(r.respondida) << comando;
    return r;
  }

  // Returns get_active's answer, failing the test if the command is refused.
  Json ativos() {
    auto r = chamar("get_active");
    EXPECT_TRUE(r.ok);
    return r.valor;
  }

  AplicacaoDeTeste app;
  std::shared_ptr<teste::JanelaDeTeste> janela;
  Ponte ponte;
};

TEST_F(ModuloDeNotificacao, PermissaoEhSempreConcedida) {
  auto r = chamar("is_permission_granted");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, Json(true));
  // All three aliases share one handler and answer the string "granted".
  for (const char* c : {"request_permission", "permission_state", "check_permissions"}) {
    r = chamar(c);
    EXPECT_TRUE(r.ok) << c;
    EXPECT_EQ(r.valor, Json("granted")) << c;
  }
}

TEST_F(ModuloDeNotificacao, NotifyEShowMostramUmAvisoNovoESilencioso) {
  // Markup characters must reach the toast unchanged.
  auto r = chamar("notify", {{"options", {{"title", "Oi <b> & tal"}, {"body", "a < b"}}}});
  EXPECT_TRUE(r.ok) << r.valor;
  EXPECT_TRUE(r.valor.is_null());
  r = chamar("show", {{"options", {{"title", "Só título"}}}});
  EXPECT_TRUE(r.ok) << r.valor;
  // Both calls showed a toast; the second has no body and gets an empty one.
  ASSERT_EQ(app.avisos.size(), 2u);
  EXPECT_EQ(app.avisos[0].identidade, "com.vandrel.app");
  EXPECT_EQ(app.avisos[0].titulo, "Oi <b> & tal");
  EXPECT_EQ(app.avisos[0].corpo, "a < b");
  EXPECT_TRUE(app.avisos[0].silencioso);
  EXPECT_EQ(app.avisos[1].titulo, "Só título");
  EXPECT_EQ(app.avisos[1].corpo, "");
}

TEST_F(ModuloDeNotificacao, OpcoesInvalidasSaoRecusadasSemMostrar) {
  // Each lacks or mistypes one field: no options, non-object options, no title, a numeric title or
  // body, a string id, an id past the int32 range, a numeric channelId.
  const Json casos[] = {
      Json::object(),
      {{"options", "texto"}},
      {{"options", {{"body", "sem título"}}}},
      {{"options", {{"title", 3}}}},
      {{"options", {{"title", "t"}, {"body", 3}}}},
      {{"options", {{"title", "t"}, {"id", "1"}}}},
      {{"options", {{"title", "t"}, {"id", 4294967296}}}},
      {{"options", {{"title", "t"}, {"channelId", 1}}}},
  };
  for (const auto& args : casos) {
    auto r = chamar("notify", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_TRUE(r.valor.is_string()) << args;
  }
  // A schedule is refused with its own text.
  auto r = chamar("notify", {{"options", {{"title", "t"}, {"schedule", {{"at", "2030-01-01"}}}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.valor.get<std::string>().find("scheduled"), std::string::npos);
  EXPECT_TRUE(app.avisos.empty());
  EXPECT_EQ(ativos(), Json::array());
}

TEST_F(ModuloDeNotificacao, FalhaDaFacilidadeEhOTextoDaRecusa) {
  // The failure text reaches the page as is, and the toast is not left listed.
  app.falhar_aviso = true;
  auto r = chamar("notify", {{"options", {{"title", "t"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.valor, Json("falha simulada: mostrar_aviso"));
  EXPECT_EQ(ativos(), Json::array());
}

TEST_F(ModuloDeNotificacao, AtivosSaoOsAvisosAindaNaTela) {
  // A page id, channel and default empty body are kept in the listed data; the other two toasts
  // get generated ids.
  chamar("notify", {{"options", {{"title", "a"}, {"id", 7}, {"channelId", "mensagens"}}}});
  chamar("notify", {{"options", {{"title", "b"}, {"body", "B"}}}});
  chamar("notify", {{"options", {{"title", "c"}}}});
  auto lista = ativos();
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0], (Json{{"id", 7}, {"title", "a"}, {"body", ""}, {"channelId", "mensagens"}}));
  EXPECT_EQ(lista[1]["title"], "b");
  EXPECT_NE(lista[1]["id"], lista[2]["id"]);

  // Closed by the desktop, and clicked: both leave the list.
  app.avisos[0].ao_fechar();
  // The click runs on another thread, so removal goes through the state's mutex.
  std::thread servico([clique = app.avisos[1].ao_clicar] { clique(); });
  servico.join();
  lista = ativos();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["title"], "c");

  EXPECT_EQ(chamar("get_pending").valor, Json::array());
}

TEST_F(ModuloDeNotificacao, IdRepetidoNaoConfundeOsAvisos) {
  chamar("notify", {{"options", {{"title", "primeiro"}, {"id", 1}}}});
  // Both use id 1; closing the first must remove only it, which the show order allows.
  chamar("notify", {{"options", {{"title", "segundo"}, {"id", 1}}}});
  app.avisos[0].ao_fechar();
  auto lista = ativos();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["title"], "segundo");
}

TEST_F(ModuloDeNotificacao, AvisosQueNuncaFechamNaoCrescemSemLimite) {
  // Never closed, so only the bound keeps the list small; the newest stays last.
  for (int i = 0; i < 1000; ++i) chamar("notify", {{"options", {{"title", std::to_string(i)}}}});
  auto lista = ativos();
  ASSERT_GT(lista.size(), 0u);
  EXPECT_LE(lista.size(), 128u);
  EXPECT_EQ(lista.back()["title"], "999");
}

TEST_F(ModuloDeNotificacao, CliqueTrazAJanelaQueMostrouNaThreadDaJanela) {
  chamar("notify", {{"options", {{"title", "t"}}}});
  janela->visivel_ = false;
  janela->minimizada_ = true;
  // Clicked off the window thread: nothing touches the window until queued tasks run, then it is
  // shown, restored and focused in that order, and no event goes to the page.
  std::thread servico([clique = app.avisos[0].ao_clicar] { clique(); });
  servico.join();
  EXPECT_TRUE(janela->registro.empty());
  app.executar_pendentes();
  EXPECT_EQ(janela->registro, (std::vector<std::string>{"mostrar", "desminimizar", "focar"}));
  EXPECT_TRUE(app.eventos().empty());

  // A click after its window is gone does nothing.
  app.remover_janela("main");
  // After the app drops the window and the test resets its pointer, the toast's weak pointer can
  // no longer lock.
  std::weak_ptr<teste::JanelaDeTeste> fraca = janela;
  janela.reset();
  ASSERT_TRUE(fraca.expired());
  // The click still queues a task, which finds no window and returns.
  app.avisos[0].ao_clicar();
  app.executar_pendentes();
}

TEST_F(ModuloDeNotificacao, BatchValidaTudoAntesDeMostrar) {
  // The second entry lacks a title, so neither is shown.
  auto r = chamar("batch", {{"notifications", {{{"title", "a"}}, {{"body", "sem título"}}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(app.avisos.empty());
  r = chamar("batch", {{"notifications", {{{"title", "a"}}, {{"title", "b"}}}}});
  EXPECT_TRUE(r.ok) << r.valor;
  ASSERT_EQ(app.avisos.size(), 2u);
  EXPECT_EQ(app.avisos[1].titulo, "b");
  EXPECT_FALSE(chamar("batch", {{"notifications", "x"}}).ok);
}

TEST_F(ModuloDeNotificacao, CancelVerificaOsIdsENadaFicaPendente) {
  // Valid ids succeed though nothing is cancelled; a string id or a missing list is refused.
  EXPECT_TRUE(chamar("cancel", {{"notifications", {1, 2}}}).ok);
  EXPECT_FALSE(chamar("cancel", {{"notifications", {"x"}}}).ok);
  EXPECT_FALSE(chamar("cancel").ok);
  EXPECT_EQ(chamar("get_pending").valor, Json::array());
}

TEST_F(ModuloDeNotificacao, CanaisSaoCriadosSubstituidosEApagados) {
  EXPECT_TRUE(chamar("create_channel", {{"channel", {{"id", "mensagens"}, {"name", "Mensagens"}}}}).ok);
  EXPECT_TRUE(chamar("create_channel", {{"channel", {{"id", "chamadas"}, {"name", "Chamadas"}}}}).ok);
  // Reusing "mensagens" replaces its name in place, keeping it first.
  EXPECT_TRUE(chamar("create_channel", {{"channel", {{"id", "mensagens"}, {"name", "Msgs"}}}}).ok);
  EXPECT_EQ(chamar("list_channels").valor,
            (Json{{{"id", "mensagens"}, {"name", "Msgs"}}, {{"id", "chamadas"}, {"name", "Chamadas"}}}));
  EXPECT_TRUE(chamar("delete_channel", {{"id", "mensagens"}}).ok);
  // Deleting an unknown id still succeeds.
  EXPECT_TRUE(chamar("delete_channel", {{"id", "nenhum"}}).ok);
  EXPECT_EQ(chamar("list_channels").valor, (Json{{{"id", "chamadas"}, {"name", "Chamadas"}}}));

  // Refused: no id, an empty id, a numeric id to delete.
  EXPECT_FALSE(chamar("create_channel", {{"channel", {{"name", "sem id"}}}}).ok);
  EXPECT_FALSE(chamar("create_channel", {{"channel", {{"id", ""}}}}).ok);
  EXPECT_FALSE(chamar("delete_channel", {{"id", 3}}).ok);
}

TEST_F(ModuloDeNotificacao, OQueEstaShellNaoFazEhRecusadoComTextoClaro) {
  for (const char* c : {"remove_active", "register_action_types", "register_listener"}) {
    // The extra argument shows the refusal does not depend on arguments.
    auto r = chamar(c, {{"notifications", Json::array()}});
    EXPECT_FALSE(r.ok) << c;
    EXPECT_NE(r.valor.get<std::string>().find(std::string("notification.") + c + " is not supported"),
              std::string::npos)
        << r.valor;
  }
}

TEST_F(ModuloDeNotificacao, OsDezesseisComandosEstaoRegistrados) {
  for (const char* c : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission",
                        "show"}) {
    // Any answer is fine except the bridge's refusal for a command without a handler; refusals for
    // missing arguments are expected.
    auto r = chamar(c);
    if (!r.ok) {
      EXPECT_EQ(r.valor.get<std::string>().find("does not provide"), std::string::npos) << c << ": " << r.valor;
    }
  }
}

}  // namespace
}  // namespace shell
