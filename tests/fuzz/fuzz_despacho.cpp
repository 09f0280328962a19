// Forged command names and arguments reach the dispatcher: nothing may
// crash, and every handled call is answered, asynchronous ones included.
#include <cstdlib>
#include <string>

#include "shell/teste/teste.h"
#include "src/pasta_de_teste.h"
#include "src/despacho.h"
#include "src/resposta_esperada.h"
#include "src/estado_do_host.h"

using namespace vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  static std::shared_ptr<shell::teste::JanelaDeTeste> principal;
  static shell::teste::AplicacaoDeTeste* app = [] {
    sem_pasta_do_app();  // no files: the log would grow with every run
    auto* a = new shell::teste::AplicacaoDeTeste();
    principal = a->adicionar_janela("main");
    a->estado().gerenciar<Preferencias>(true);
    a->estado().gerenciar<SessaoAnterior>(false);
    return a;
  }();
  if (tamanho < 1) return 0;
  const auto& tabela = tabela_de_comandos();
  std::string texto(reinterpret_cast<const char*>(dados + 1), tamanho - 1);

  shell::Chamada c;
  c.app = app;
  c.janela = app->janela("main");
  c.origem = {true, "vandrel://localhost/index.html"};
  // Either a real name with forged arguments, or a forged name.
  const size_t escolha = dados[0];
  if (escolha < tabela.size() * 4) {
    const auto& comando = tabela[escolha % tabela.size()];
    c.comando = std::string(comando.nome);
  } else {
    auto fim = texto.find('\n');
    c.comando = texto.substr(0, fim);
    if (fim != std::string::npos) texto.erase(0, fim + 1);
  }
  auto args = shell::Json::parse(texto, nullptr, false);
  c.argumentos = args.is_discarded() ? shell::Json::object() : args;
  if (!c.argumentos.is_object()) c.argumentos = shell::Json{{"valor", c.argumentos}};
  c.canal = [](const shell::Json&) { return std::shared_ptr<shell::CanalDaPagina>(); };
  const auto saida = despachar_e_tocar(*app, std::move(c), std::chrono::seconds(10));
  // What the test back end records would otherwise grow over a long run.
  app->avisos.clear();
  principal->registro.clear();
  if (saida.tratado && !saida.resposta) std::abort();
  return 0;
}
