// The catalogue of module-command permissions: for each command module of
// the shell, its allow/deny permissions and its default set, fixed at build
// time. Capabilities draw their grants from here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/chamada.h"
#include "shell/resultado.h"

namespace vandrel::config {

// Meaning belongs to the module that reads it; the catalogue only carries
// objects like {"url": "https://*"}.
using ScopeEntry = shell::Json;

struct CommandPermission {
  std::string identificador;
  std::vector<std::string> comandos_permitidos;
  std::vector<std::string> comandos_negados;
  std::optional<std::vector<ScopeEntry>> escopo_permitido;
  std::optional<std::vector<ScopeEntry>> escopo_negado;
  std::optional<std::string> descricao;
  std::optional<std::vector<std::string>> plataformas;
  std::optional<uint64_t> versao;
};

struct NamedPermissionSet {
  std::string identificador;
  std::string descricao;
  // Without a colon: an entry of the set's own module; with: a full reference.
  std::vector<std::string> membros;
};

struct ModuleManifest {
  std::optional<NamedPermissionSet> conjunto_padrao;
  std::map<std::string, CommandPermission> permissoes;
  std::map<std::string, NamedPermissionSet> conjuntos;
  std::optional<shell::Json> esquema_de_escopo;
};

// Keyed by module key ("core:window", "opener"); std::string orders by byte.
using ModulePermissionTable = std::map<std::string, ModuleManifest, std::less<>>;

// A command together with the catalogue key of its module.
struct ComandoDeModulo {
  std::string modulo;
  std::string comando;
  auto operator<=>(const ComandoDeModulo&) const = default;
};

struct EntradaDeEscopo {
  std::string modulo;  // catalogue key of the permission that carried it
  ScopeEntry valor;
};

// What a full reference expands to.
struct Concessao {
  std::set<ComandoDeModulo> permitidos;
  std::set<ComandoDeModulo> negados;
  std::vector<EntradaDeEscopo> escopo_permitido;
  std::vector<EntradaDeEscopo> escopo_negado;
};

inline constexpr std::string_view kConjuntoPadrao = "default";

// "set_always_on_top" -> "allow-set-always-on-top".
std::string identificador_de_permissao(std::string_view prefixo, std::string_view comando);

// Builds the table from the built-in per-module command lists.
ModulePermissionTable construir_catalogo();

// Nothing when the key is not in the table.
const ModuleManifest* buscar_manifesto(const ModulePermissionTable& tabela, std::string_view chave);

using EntradaDoManifesto = std::variant<std::monostate, const CommandPermission*, const NamedPermissionSet*>;
// "default" is the default set; any other identifier a permission (or a
// further named set). Monostate when nothing has that identifier.
EntradaDoManifesto buscar_entrada(const ModuleManifest& manifesto, std::string_view identificador);

// Expands "modulo:identificador" (module key = everything before the last
// colon). An error names the reference that was not found or that refers
// back to itself.
shell::Resultado<Concessao> expandir_referencia(const ModulePermissionTable& tabela, std::string_view referencia);

}  // namespace vandrel::config
