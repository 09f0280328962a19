// The host's own commands: one table of name, kind, arguments and handler,
// and `despachar_comando`, which the shell calls for every such call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/aplicacao.h"

namespace vandrel {

enum class TipoDeArgumento {
  Booleano,
  Texto,
  U32,
  Bytes,  // array of byte values (0 to 255)
  Canal,  // a page channel of the calling page
};

struct DeclaracaoDeArgumento {
  std::string_view nome;
  TipoDeArgumento tipo;
  bool opcional = false;  // absent or null decodes as no value
};

using ValorDeArgumento =
    std::variant<std::monostate, bool, std::string, uint32_t, std::vector<uint8_t>, std::shared_ptr<shell::CanalDaPagina>>;

// The decoded arguments of one call, by name.
class Argumentos {
 public:
  void definir(std::string_view nome, ValorDeArgumento valor);
  // A required argument of type T (the decoder has checked it).
  template <class T>
  T& obter(std::string_view nome) {
    return std::get<T>(buscar(nome));
  }
  // An optional argument: nothing when absent or null.
  template <class T>
  std::optional<T> opcional(std::string_view nome) {
    auto& v = buscar(nome);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return std::get<T>(v);
  }

 private:
  ValorDeArgumento& buscar(std::string_view nome);
  std::vector<std::pair<std::string, ValorDeArgumento>> valores_;
};

enum class Execucao {
  Sincrona,   // runs on the window thread and answers before the dispatcher returns
  Assincrona  // runs on the task runtime
};

struct ComandoDoHost {
  std::string_view nome;
  Execucao execucao = Execucao::Sincrona;
  std::vector<DeclaracaoDeArgumento> argumentos;
  // Answers `chamada.resposta` exactly once.
  void (*executar)(shell::Chamada& chamada, Argumentos& argumentos) = nullptr;
};

// Decodes `chamada.argumentos` by `declaracoes`, in their order; the first
// failure is the text that names the argument and the command.
shell::Resultado<Argumentos> decodificar_argumentos(const shell::Chamada& chamada, std::string_view comando,
                                                    const std::vector<DeclaracaoDeArgumento>& declaracoes);

// Every command family contributes its entries here.
const std::vector<ComandoDoHost>& tabela_de_comandos();

// True when the name is a host command (the call is then answered);
// false leaves the call to the shell.
bool despachar_comando(shell::Chamada& chamada);

// Command families, one file each.
std::vector<ComandoDoHost> comandos_de_preferencias();
std::vector<ComandoDoHost> comandos_do_som_da_tela();
std::vector<ComandoDoHost> comandos_do_modo_mini();
std::vector<ComandoDoHost> comandos_de_avisos();
std::vector<ComandoDoHost> comandos_do_aviso_de_tela();
std::vector<ComandoDoHost> comandos_da_musica();
std::vector<ComandoDoHost> comandos_da_permissao_de_midia();

}  // namespace vandrel
