// Writes the seeds of fuzz_despacho and fuzz_verificacao: one well-formed
// call per host command (from the command table) and per module command
// (from the permission catalogue), in each target's input format. The
// output is checked in; run again when a command is added:
//
//   gerar_chamadas <folder of the seeds>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "config/capacidade.h"
#include "config/catalogo.h"
#include "config/emblema.h"
#include "shell/ponte.h"
#include "src/despacho.h"

namespace fs = std::filesystem;
using shell::Json;
using vandrel::TipoDeArgumento;

namespace {

// A value the command accepts for each declared argument.
Json valor_de(const vandrel::DeclaracaoDeArgumento& d) {
  switch (d.tipo) {
    case TipoDeArgumento::Booleano: return true;
    case TipoDeArgumento::Texto: return "texto";
    case TipoDeArgumento::U32: return 1;
    case TipoDeArgumento::Bytes: return vandrel::config::codificar_png(vandrel::config::desenhar_emblema(4));
    case TipoDeArgumento::Canal: return "__CANAL__:1";
  }
  return nullptr;
}

// The module commands' arguments, where they take any (the handlers read
// them by hand; the catalogue knows only the names).
const std::map<std::string, Json, std::less<>>& argumentos_de_modulo() {
  static const std::map<std::string, Json, std::less<>> args = {
      {"window|monitor_from_point", {{"x", 10}, {"y", 10}}},
      {"window|minimize", {{"label", "main"}}},
      {"event|listen", {{"event", "notificacao-clicada"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}},
      {"event|unlisten", {{"event", "notificacao-clicada"}, {"eventId", 1}}},
      {"event|emit", {{"event", "canal:mensagem"}, {"payload", {{"a", 1}}}}},
      {"event|emit_to", {{"event", "canal:mensagem"}, {"target", {{"label", "main"}}}, {"payload", 1}}},
      {"opener|open_url", {{"url", "https://example.com/a?b=c"}}},
      {"notification|notify", {{"options", {{"title", "Título"}, {"body", "corpo"}, {"id", 7}, {"channelId", "c"}}}}},
      {"notification|show", {{"options", {{"title", "Título"}}}}},
      {"notification|batch", {{"notifications", Json::array({{{"title", "a"}}, {{"title", "b"}, {"id", 2}}})}}},
      {"notification|cancel", {{"notifications", Json::array({7})}}},
      {"notification|create_channel", {{"channel", {{"id", "c"}, {"name", "Canal"}}}}},
      {"notification|delete_channel", {{"id", "c"}}},
  };
  return args;
}

void escrever(const fs::path& arquivo, const std::string& conteudo) {
  std::ofstream f(arquivo, std::ios::binary | std::ios::trunc);
  f << conteudo;
  if (!f) throw fs::filesystem_error("cannot write", arquivo, std::make_error_code(std::errc::io_error));
}

// fuzz_despacho: the first byte picks a table entry (a synchronous one),
// the rest is the arguments' JSON; a byte past four times the table's size
// takes the command's name from the first line instead.
void sementes_do_despacho(const fs::path& pasta) {
  fs::create_directories(pasta);
  const auto& tabela = vandrel::tabela_de_comandos();
  for (size_t i = 0; i < tabela.size(); ++i) {
    Json args = Json::object();
    for (const auto& d : tabela[i].argumentos) args[std::string(d.nome)] = valor_de(d);
    if (tabela[i].execucao == vandrel::Execucao::Sincrona) {
      escrever(pasta / tabela[i].nome, std::string(1, static_cast<char>(i)) + args.dump());
    } else {
      escrever(pasta / ("por_nome_" + std::string(tabela[i].nome)),
               std::string(1, '\xff') + std::string(tabela[i].nome) + "\n" + args.dump());
    }
  }
}

// fuzz_verificacao: command, window label, web-view label and page URL,
// each ended by a NUL byte, then the arguments' JSON.
std::string chamada(std::string_view comando, std::string_view janela, std::string_view url, const Json& args) {
  std::string s;
  for (std::string_view campo : {comando, janela, janela, url}) {
    s += campo;
    s += '\0';
  }
  return s + args.dump();
}

void sementes_da_verificacao(const fs::path& pasta) {
  fs::create_directories(pasta);
  constexpr std::string_view local = "vandrel://localhost/index.html";
  for (const auto& [chave, manifesto] : vandrel::config::construir_catalogo()) {
    const std::string modulo = vandrel::config::nome_do_modulo(chave);
    for (const auto& [id, permissao] : manifesto.permissoes) {
      for (const auto& comando : permissao.comandos_permitidos) {
        const std::string nome = modulo + shell::kSeparadorDeModulo + comando;
        const auto it = argumentos_de_modulo().find(nome);
        escrever(pasta / (modulo + "." + comando),
                 chamada(nome, "main", local, it == argumentos_de_modulo().end() ? Json::object() : it->second));
      }
    }
  }
  // The check's refusals: another window, a remote page, a look-alike host.
  escrever(pasta / "recusa_outra_janela", chamada("window|minimize", "outra", local, Json::object()));
  escrever(pasta / "recusa_pagina_remota", chamada("window|minimize", "main", "https://example.com/", Json::object()));
  escrever(pasta / "recusa_host_parecido",
           chamada("window|minimize", "main", "vandrel://localhost.example/index.html", Json::object()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder of the seeds>\n", argv[0]);
    return 2;
  }
  const fs::path pasta = argv[1];
  sementes_do_despacho(pasta / "fuzz_despacho");
  sementes_da_verificacao(pasta / "fuzz_verificacao");
  return 0;
}
