/*
 * Decodes and runs host commands. despachar_comando looks up the command by exact name in a table
 * built once from every family. It then decodes the JSON arguments, following the command's
 * declarations, into Argumentos, and runs the handler either inline or as a task. Decoding stops
 * at the first bad argument with a text naming both the argument and the command. Argumentos is a
 * plain list of name and value pairs, filled in declaration order.
 */
#include "src/despacho.h"

#include <limits>

namespace vandrel {

using shell::Json;

void Argumentos::definir(std::string_view nome, ValorDeArgumento valor) {
  // Appends without checking for duplicates. buscar returns the first match.
  valores_.emplace_back(std::string(nome), std::move(valor));
}

ValorDeArgumento& Argumentos::buscar(std::string_view nome) {
  for (auto& [n, v] : valores_) {
    if (n == nome) return v;
  }
  // An unknown name gets a thread-local empty value that is reset on every miss, so a value
  // written into an earlier miss never carries over. obter on it throws bad_variant_access.
  static thread_local ValorDeArgumento nada;
  nada = std::monostate{};
  return nada;
}

namespace {

const char* esperado(TipoDeArgumento tipo) {
  switch (tipo) {
    case TipoDeArgumento::Booleano: return "a boolean";
    case TipoDeArgumento::Texto: return "a string";
    case TipoDeArgumento::U32: return "an unsigned 32-bit integer";
    case TipoDeArgumento::Bytes: return "an array of byte values (0 to 255)";
    case TipoDeArgumento::Canal: return "a page channel";
  }
  return "a value";
}

std::string descrever(const Json& v) {
  // The replace handler keeps invalid UTF-8 in a string from throwing while the error text is
  // built.
  std::string texto = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Caps the text at 60 characters. A 100-character dump becomes its first 57 characters plus
  // "...".
  if (texto.size() > 60) texto = texto.substr(0, 57) + "...";
  return std::string(v.type_name()) + " " + texto;
}

// A whole number from 0 to `maximo`; nothing for floats, negatives and others.
std::optional<uint64_t> inteiro_sem_sinal(const Json& v, uint64_t maximo) {
  // JSON keeps unsigned and signed integers apart, so both are checked. Floats pass neither check,
  // so 1.5 fails, and -1 fails the n >= 0 test.
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n <= maximo) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= maximo) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

shell::Resultado<ValorDeArgumento> decodificar(const shell::Chamada& chamada, const Json& v, TipoDeArgumento tipo) {
  switch (tipo) {
    case TipoDeArgumento::Booleano:
      if (v.is_boolean()) return ValorDeArgumento(v.get<bool>());
      break;
    case TipoDeArgumento::Texto:
      if (v.is_string()) return ValorDeArgumento(v.get<std::string>());
      break;
    case TipoDeArgumento::U32:
      // 4294967295 fits; 4294967296 exceeds the maximum and falls through to the type error.
      if (auto n = inteiro_sem_sinal(v, std::numeric_limits<uint32_t>::max())) {
        return ValorDeArgumento(static_cast<uint32_t>(*n));
      }
      break;
    case TipoDeArgumento::Bytes:
      if (v.is_array()) {
        std::vector<uint8_t> bytes;
        bytes.reserve(v.size());
        for (const auto& b : v) {
          auto n = inteiro_sem_sinal(b, 255);
          // One element out of range, such as 256, rejects the whole array, and the message names
          // that element.
          if (!n) return shell::falha("invalid element " + descrever(b) + ", expected a byte value (0 to 255)");
          bytes.push_back(static_cast<uint8_t>(*n));
        }
        return ValorDeArgumento(std::move(bytes));
      }
      break;
    case TipoDeArgumento::Canal:
      // A channel can only come from the call's own canal function. If there is no such function,
      // or it returns nothing, the type error follows.
      if (chamada.canal) {
        if (auto canal = chamada.canal(v)) return ValorDeArgumento(std::move(canal));
      }
      break;
  }
  return shell::falha("invalid type: " + descrever(v) + ", expected " + esperado(tipo));
}

}  // namespace

shell::Resultado<Argumentos> decodificar_argumentos(const shell::Chamada& chamada, std::string_view comando,
                                                    const std::vector<DeclaracaoDeArgumento>& declaracoes) {
  Argumentos argumentos;
  for (const auto& d : declaracoes) {
    const auto prefixo = "invalid args `" + std::string(d.nome) + "` for command `" + std::string(comando) + "`: ";
    auto it = chamada.argumentos.find(d.nome);
    // Null is treated as absent: an optional argument becomes an empty value, and a required one
    // fails.
    if (it == chamada.argumentos.end() || it->is_null()) {
      if (!d.opcional) return shell::falha(prefixo + "command " + std::string(comando) + " missing required key " + std::string(d.nome));
      argumentos.definir(d.nome, std::monostate{});
      continue;
    }
    auto valor = decodificar(chamada, *it, d.tipo);
    if (!valor) return shell::falha(prefixo + valor.erro());
    argumentos.definir(d.nome, std::move(valor).valor());
  }
  return argumentos;
}

const std::vector<ComandoDoHost>& tabela_de_comandos() {
  // Built once on first use. Families are concatenated in this order, so if two entries share a
  // name, the earlier one is the one found.
  static const std::vector<ComandoDoHost> tabela = [] {
    std::vector<ComandoDoHost> t;
    for (auto familia : {comandos_de_preferencias, comandos_do_som_da_tela, comandos_do_modo_mini, comandos_de_avisos,
                          comandos_do_aviso_de_tela, comandos_da_musica, comandos_da_permissao_de_midia}) {
      auto c = familia();
      t.insert(t.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
    }
    return t;
  }();
  return tabela;
}

bool despachar_comando(shell::Chamada& chamada) {
  const ComandoDoHost* comando = nullptr;
  for (const auto& c : tabela_de_comandos()) {
    // No case folding or trimming, so "Sessao_encerrou_mal" and a trailing space both miss.
    if (c.nome == chamada.comando) {  // byte for byte
      comando = &c;
      break;
    }
  }
  if (comando == nullptr) return false;

  auto argumentos = decodificar_argumentos(chamada, comando->nome, comando->argumentos);
  if (!argumentos) {
    // A decode failure still counts as handled: the call is rejected here and the handler never
    // runs.
    chamada.resposta.rejeitar(argumentos.erro());
    return true;
  }
  if (comando->execucao == Execucao::Sincrona) {
    comando->executar(chamada, argumentos.valor());
    return true;
  }
  auto executar = comando->executar;
  // Read before chamada is moved into the task below.
  shell::Aplicacao* app = chamada.app;
  // The call and the arguments move into shared_ptrs, so the lambda can be copied and owns them
  // after this function returns. The caller's chamada is left moved-from.
  auto tarefa = [executar, c = std::make_shared<shell::Chamada>(std::move(chamada)),
                 a = std::make_shared<Argumentos>(std::move(argumentos).valor())]() mutable { executar(*c, *a); };
  app->tarefas().lancar(std::move(tarefa));
  return true;
}

}  // namespace vandrel
