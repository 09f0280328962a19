/*
 * Turns lines of catalogue references into a resolved capability, and checks module-command calls
 * and opener URLs against it. resolver_capacidade expands each reference through
 * expandir_referencia. It files one CommandGrant per line under each (module name, command)
 * address, in either the allow or the deny map, and keeps scope values per catalogue key.
 * concessoes_aplicaveis refuses a call outright when the page's origin is unknown or its address
 * is denied; otherwise it keeps the allowed grants whose origin and window or web-view labels
 * match. url_admitida applies the opener's deny scope, then its allow scope, and every pattern
 * comparison goes through casa_curinga.
 */
#include "config/capacidade.h"

#include <cstddef>
#include <stdexcept>

namespace vandrel::config {

namespace {

// Catalogue keys of core modules carry this prefix, while command addresses drop it, so
// "core:window" becomes "window".
constexpr std::string_view kPrefixoDoNucleo = "core:";

// What the page of the main window may call: its own window's state and
// title-bar actions, events, notifications, updater, restart, start with
// login, two shortcut commands and web links through the opener.
std::vector<LinhaDaCapacidade> linhas_da_janela_principal() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> referencias = {
      {"core", {"default"}},
      {"core:window",
       {"allow-close", "allow-maximize", "allow-minimize", "allow-start-dragging", "allow-toggle-maximize",
        "allow-unmaximize"}},
      {"autostart", {"default"}},
      {"global-shortcut", {"allow-register", "allow-unregister-all"}},
      {"notification", {"default"}},
      {"opener", {"allow-open-url"}},
      {"opener", {"allow-default-urls"}},
      {"process", {"allow-restart"}},
      {"updater", {"default"}},
  };
  std::vector<LinhaDaCapacidade> linhas;
  for (const auto& [modulo, ids] : referencias) {
    // Every line here is local-only, with the single window pattern "main" and no web-view
    // pattern. A page in another window, or one served from a remote origin, therefore matches
    // none of these grants.
    linhas.push_back({modulo, ids, OrigemDaConcessao{true, {}}, {"main"}, {}});
  }
  return linhas;
}

// Precondition: pedido.origem is non-null, which concessoes_aplicaveis checks before calling. A
// local grant needs a local page; a remote grant needs a remote page whose URL matches the grant's
// pattern. After that, one window-label match or one web-view-label match is enough. With both
// pattern lists empty the grant never applies.
bool concessao_aplica(const CommandGrant& g, const shell::PedidoDeVerificacao& pedido) {
  const shell::Origem& origem = *pedido.origem;
  const bool origem_casa =
      g.origem.local ? origem.local : (!origem.local && casa_curinga(g.origem.padrao_de_url, origem.url));
  if (!origem_casa) return false;
  for (const auto& p : g.padroes_de_janela) {
    if (casa_curinga(p, pedido.rotulo_da_janela)) return true;
  }
  for (const auto& p : g.padroes_de_webview) {
    if (casa_curinga(p, pedido.rotulo_do_webview)) return true;
  }
  return false;
}

bool alguma_casa(const std::vector<ScopeEntry>& entradas, std::string_view url) {
  for (const auto& e : entradas) {
    if (!e.is_object()) continue;
    auto it = e.find("url");
    if (it == e.end() || !it->is_string()) continue;
    if (casa_curinga(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

std::string nome_do_modulo(std::string_view chave) {
  // substr clamps to the key's length, so a key shorter than the prefix simply compares unequal
  // and is returned whole.
  if (chave.substr(0, kPrefixoDoNucleo.size()) == kPrefixoDoNucleo) {
    return std::string(chave.substr(kPrefixoDoNucleo.size()));
  }
  return std::string(chave);
}

shell::Resultado<ResolvedCapability> resolver_capacidade(const ModulePermissionTable& catalogo,
                                                         const std::vector<LinhaDaCapacidade>& linhas) {
  ResolvedCapability cap;
  for (const auto& linha : linhas) {
    // One grant is built per line and copied under every command its references expand to, so all
    // of a line's commands share its origin and labels.
    const CommandGrant grant{linha.origem, linha.padroes_de_janela, linha.padroes_de_webview, std::nullopt};
    for (const auto& id : linha.identificadores) {
      auto expandida = expandir_referencia(catalogo, linha.modulo + ":" + id);
      // The first unknown reference aborts the whole resolution; no partial capability is
      // returned.
      if (!expandida) return shell::Erro{expandida.erro()};
      const Concessao& c = expandida.valor();
      // Commands are filed under the module name without "core:", the form a page sends, while the
      // scopes below stay under the catalogue key.
      for (const auto& cmd : c.permitidos) cap.permitidas[{nome_do_modulo(cmd.modulo), cmd.comando}].push_back(grant);
      for (const auto& cmd : c.negados) cap.negadas[{nome_do_modulo(cmd.modulo), cmd.comando}].push_back(grant);
      for (const auto& e : c.escopo_permitido) cap.escopos_de_modulo[e.modulo].permitidas.push_back(e.valor);
      for (const auto& e : c.escopo_negado) cap.escopos_de_modulo[e.modulo].negadas.push_back(e.valor);
    }
  }
  return cap;
}

ResolvedCapability capacidade_da_janela_principal(const ModulePermissionTable& catalogo) {
  auto r = resolver_capacidade(catalogo, linhas_da_janela_principal());
  // The lines are constant, so an error here can only mean the catalogue lacks one of their
  // references.
  if (!r) throw std::logic_error("the main window's capability does not fit the catalogue: " + r.erro());
  return std::move(r).valor();
}

bool casa_curinga(std::string_view padrao, std::string_view texto) {
  // Greedy with one back-track point: linear in practice, never recursive.
  size_t p = 0, t = 0;
  size_t estrela = std::string_view::npos, retomada = 0;
  while (t < texto.size()) {
    if (p < padrao.size() && padrao[p] == '*') {
      estrela = p++;
      retomada = t;
    } else if (p < padrao.size() && padrao[p] == texto[t]) {
      ++p;
      ++t;
    } else if (estrela != std::string_view::npos) {
      // On a mismatch after a star, the star absorbs one more text character and matching resumes
      // just after it. For "a*b" against "axxb": the star is seen at t=1, 'x' fails twice so
      // retomada moves to 2 and then 3, and 'b' matches at t=3, leaving p at the pattern's end.
      p = estrela + 1;
      t = ++retomada;
    } else {
      return false;
    }
  }
  while (p < padrao.size() && padrao[p] == '*') ++p;
  // Trailing stars match an empty rest, so "a**" matches "a" and "*" matches "".
  return p == padrao.size();
}

std::vector<const CommandGrant*> concessoes_aplicaveis(const ResolvedCapability& capacidade,
                                                       const shell::PedidoDeVerificacao& pedido) {
  std::vector<const CommandGrant*> aplicaveis;
  // Without the back end's word on the page's origin nothing is admitted.
  if (!pedido.origem) return aplicaveis;
  const EnderecoDeComando endereco{std::string(pedido.modulo), std::string(pedido.comando)};
  // A deny entry for the address refuses every caller, whatever window or origin its allow grants
  // name.
  if (capacidade.negadas.count(endereco) != 0) return aplicaveis;
  auto it = capacidade.permitidas.find(endereco);
  if (it == capacidade.permitidas.end()) return aplicaveis;
  for (const auto& g : it->second) {
    // The pointers refer into capacidade's grant vectors and stay valid only while that capability
    // is left unmodified.
    if (concessao_aplica(g, pedido)) aplicaveis.push_back(&g);
  }
  return aplicaveis;
}

bool verificar_chamada(const ResolvedCapability& capacidade, const shell::PedidoDeVerificacao& pedido) {
  return !concessoes_aplicaveis(capacidade, pedido).empty();
}

bool url_admitida(const ResolvedCapability& capacidade, std::string_view url, bool com_programa) {
  // A call that names a program to open with is refused before any scope is consulted.
  if (com_programa) return false;
  // Scopes are keyed by catalogue key; the std::less<> map lets a string_view find it without
  // building a string.
  auto it = capacidade.escopos_de_modulo.find(std::string_view("opener"));
  if (it == capacidade.escopos_de_modulo.end()) return false;
  // Deny entries are checked first, so one matching deny outweighs any allow. With no allow
  // entries, every URL is refused.
  if (alguma_casa(it->second.negadas, url)) return false;
  return alguma_casa(it->second.permitidas, url);
}

}  // namespace vandrel::config
