// The main window's capability in resolved form, and the command-permission
// check of module commands against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/catalogo.h"
#include "shell/aplicacao.h"

namespace vandrel::config {

// The pair by which a page calls a module command: the module's name
// ("window", not "core:window") and the command. Ordered by module name,
// then command, both in byte order.
struct EnderecoDeComando {
  std::string modulo;
  std::string comando;
  auto operator<=>(const EnderecoDeComando&) const = default;
};

struct OrigemDaConcessao {
  bool local = true;
  // A remote grant admits only remote pages whose URL this pattern matches.
  std::string padrao_de_url;
};

struct CommandGrant {
  OrigemDaConcessao origem;
  std::vector<std::string> padroes_de_janela;  // wildcard patterns over window labels
  std::vector<std::string> padroes_de_webview;
  std::optional<uint64_t> numero_de_escopo;
};

struct ModuleScope {
  std::vector<ScopeEntry> permitidas;
  std::vector<ScopeEntry> negadas;
};

using MapaDeConcessoes = std::map<EnderecoDeComando, std::vector<CommandGrant>>;

struct ResolvedCapability {
  MapaDeConcessoes permitidas;
  MapaDeConcessoes negadas;
  std::map<uint64_t, std::pair<std::vector<ScopeEntry>, std::vector<ScopeEntry>>> escopos_de_comando;
  std::map<std::string, ModuleScope, std::less<>> escopos_de_modulo;  // by catalogue key
  bool verificar_comandos_proprios = false;
};

// One line of a capability: catalogue references granted to the same
// windows and origin.
struct LinhaDaCapacidade {
  std::string modulo;  // catalogue key
  std::vector<std::string> identificadores;
  OrigemDaConcessao origem;
  std::vector<std::string> padroes_de_janela;
  std::vector<std::string> padroes_de_webview;
};

// "core:window" -> "window"; a plugin's key is its name.
std::string nome_do_modulo(std::string_view chave);

// Expands every line against the catalogue; an error names a reference the
// catalogue does not hold.
shell::Resultado<ResolvedCapability> resolver_capacidade(const ModulePermissionTable& catalogo,
                                                         const std::vector<LinhaDaCapacidade>& linhas);

// The grants of the window "main", built right after the catalogue. The
// data is fixed, so a failure is a fault of the build (std::logic_error).
ResolvedCapability capacidade_da_janela_principal(const ModulePermissionTable& catalogo);

// "*" stands for any run of characters; everything else matches itself.
bool casa_curinga(std::string_view padrao, std::string_view texto);

// The grants that admit this call of a module command; empty: refused.
// Own commands never come here: the bridge routes them by origin.
std::vector<const CommandGrant*> concessoes_aplicaveis(const ResolvedCapability& capacidade,
                                                       const shell::PedidoDeVerificacao& pedido);

bool verificar_chamada(const ResolvedCapability& capacidade, const shell::PedidoDeVerificacao& pedido);

// The opener's scope: no deny entry matches, an allow entry matches the
// whole URL text, and no particular program is named.
bool url_admitida(const ResolvedCapability& capacidade, std::string_view url, bool com_programa);

}  // namespace vandrel::config
