/*
 * Checks the built permission catalogue against counts and shapes taken from its own data, and
 * checks how full references expand. Every test shares one table from construir_catalogo() through
 * catalogo(). expandir() wraps expandir_referencia and records a failure instead of stopping, so
 * the test goes on against an empty Concessao. por_modulo and urls turn grants into forms that are
 * easy to compare. The last test builds a small table of its own to show that a set which reaches
 * itself through another set is refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "config/catalogo.h"
#include "shell/modulos/modulos.h"

namespace vandrel::config {
// gtest finds PrintTo in the type's namespace, so a failing set comparison prints each command as
// "module command".
void PrintTo(const ComandoDeModulo& c, std::ostream* os) { *os << c.modulo << " " << c.comando; }

namespace {

// Function-local static: the table is built on the first call and the same object is returned to
// every test after that.
const ModulePermissionTable& catalogo() {
  static const ModulePermissionTable tabela = construir_catalogo();
  return tabela;
}

Concessao expandir(std::string_view referencia) {
  auto r = expandir_referencia(catalogo(), referencia);
  // The error text is read only when the result failed; the empty Concessao returned in that case
  // lets the calling test keep running.
  EXPECT_TRUE(r.ok()) << referencia << ": " << (r.ok() ? "" : r.erro());
  return r.ok() ? r.valor() : Concessao{};
}

// Counts commands per module key. The input is a set, so each module-command pair counts once:
// {core:app x, core:app y, core:menu z} gives {core:app: 2, core:menu: 1}.
std::map<std::string, int> por_modulo(const std::set<ComandoDeModulo>& comandos) {
  std::map<std::string, int> contagem;
  for (const auto& c : comandos) ++contagem[c.modulo];
  return contagem;
}

// Flattens scope entries to "module url" strings in vector order. at("url") throws for an entry
// without that key, so this suits only scopes whose entries all carry one.
std::vector<std::string> urls(const std::vector<EntradaDeEscopo>& entradas) {
  std::vector<std::string> v;
  for (const auto& e : entradas) v.push_back(e.modulo + " " + e.valor.at("url").get<std::string>());
  return v;
}

TEST(Catalogo, TamanhosContadosDosDadosConstruidos) {
  std::vector<std::string> chaves;
  size_t comandos = 0, permissoes = 0, conjuntos = 0;
  for (const auto& [chave, m] : catalogo()) {
    chaves.push_back(chave);
    std::set<std::string> do_modulo;
    for (const auto& [id, p] : m.permissoes) {
      do_modulo.insert(p.comandos_permitidos.begin(), p.comandos_permitidos.end());
      do_modulo.insert(p.comandos_negados.begin(), p.comandos_negados.end());
    }
    // Command names are made distinct within each module only, so the total counts module-command
    // pairs, and a name shared by two modules counts twice.
    comandos += do_modulo.size();
    permissoes += m.permissoes.size();
    // The default set is counted with the named sets. Every module has a default and no named
    // sets, so 16 equals the number of module keys.
    conjuntos += m.conjuntos.size() + (m.conjunto_padrao ? 1 : 0);
    // ASSERT ends the test here, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(m.conjunto_padrao) << chave;
    EXPECT_EQ(m.conjunto_padrao->identificador, "default");
    EXPECT_EQ(m.conjunto_padrao->descricao, "");
    EXPECT_TRUE(m.conjuntos.empty()) << chave;
    EXPECT_FALSE(m.esquema_de_escopo) << chave;
  }
  // std::map iterates in byte order, so a key that is a prefix of another comes first: "core"
  // before "core:app".
  EXPECT_EQ(chaves, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                              "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                              "global-shortcut", "notification", "opener", "process", "updater"}));
  EXPECT_EQ(comandos, 196u);
  // One allow and one deny for each of the 196 commands gives 392; opener's allow-default-urls
  // makes 393.
  EXPECT_EQ(permissoes, 393u);
  EXPECT_EQ(conjuntos, 16u);
}

// Every permission but the opener's URL list follows the one rule, and
// expanding a deny- yields exactly its command, denied.
TEST(Catalogo, CadaComandoTemUmAllowEUmDenyPelaRegra) {
  size_t fora_da_regra = 0;
  for (const auto& [chave, m] : catalogo()) {
    for (const auto& [id, p] : m.permissoes) {
      EXPECT_EQ(id, p.identificador);
      EXPECT_FALSE(p.descricao || p.plataformas || p.versao) << chave << ":" << id;
      // This permission carries a scope and no commands, so it is skipped before the one-command
      // shape checks.
      if (chave == "opener" && id == "allow-default-urls") {
        ++fora_da_regra;
        continue;
      }
      EXPECT_FALSE(p.escopo_permitido || p.escopo_negado) << id;
      // rfind with position 0 only matches at the start, so this is a prefix test for "allow-".
      const bool permite = id.rfind("allow-", 0) == 0;
      const auto& lista = permite ? p.comandos_permitidos : p.comandos_negados;
      ASSERT_EQ(lista.size(), 1u) << chave << ":" << id;
      EXPECT_TRUE((permite ? p.comandos_negados : p.comandos_permitidos).empty()) << id;
      EXPECT_EQ(id, identificador_de_permissao(permite ? "allow-" : "deny-", lista[0]));
      // The counterpart with the opposite prefix must exist in the same module; for allow-close
      // that is deny-close.
      const std::string par = identificador_de_permissao(permite ? "deny-" : "allow-", lista[0]);
      EXPECT_EQ(m.permissoes.count(par), 1u) << chave << ":" << par;
      // Only deny- permissions are expanded here; allow- expansion is checked for a sample of
      // shared names further down.
      if (!permite) {
        Concessao c = expandir(chave + ":" + id);
        EXPECT_TRUE(c.permitidos.empty()) << id;
        EXPECT_EQ(c.negados, (std::set<ComandoDeModulo>{{chave, lista[0]}})) << id;
        EXPECT_TRUE(c.escopo_permitido.empty() && c.escopo_negado.empty());
      }
    }
  }
  EXPECT_EQ(fora_da_regra, 1u);
  // Underscores become hyphens and nothing else changes, even in a long name.
  EXPECT_EQ(identificador_de_permissao("allow-", "set_as_windows_menu_for_nsapp"),
            "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(catalogo().at("core:menu").permissoes.count("allow-set-as-windows-menu-for-nsapp"), 1u);
}

TEST(Catalogo, PadraoDoNucleoReuneOsNovePadroesSemEscopo) {
  const auto& membros = catalogo().at("core").conjunto_padrao->membros;
  EXPECT_EQ(membros, (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                               "core:webview:default", "core:app:default", "core:image:default",
                                               "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(catalogo().at("core").permissoes.empty());

  // core has no permissions of its own, so its whole grant comes through its nine "module:default"
  // members.
  Concessao c = expandir("core:default");
  // The sum of the per-module counts below: 8+4+5+22+8+1+12+4+28 = 92.
  EXPECT_EQ(c.permitidos.size(), 92u);
  EXPECT_EQ(por_modulo(c.permitidos), (std::map<std::string, int>{{"core:app", 8},
                                                                  {"core:event", 4},
                                                                  {"core:image", 5},
                                                                  {"core:menu", 22},
                                                                  {"core:path", 8},
                                                                  {"core:resources", 1},
                                                                  {"core:tray", 12},
                                                                  {"core:webview", 4},
                                                                  {"core:window", 28}}));
  EXPECT_TRUE(c.negados.empty());
  EXPECT_TRUE(c.escopo_permitido.empty());
  EXPECT_TRUE(c.escopo_negado.empty());
  // The window default reads state; of the commands that change a window
  // only the title bar's double click is in it.
  EXPECT_EQ(c.permitidos.count({"core:window", "internal_toggle_maximize"}), 1u);
  for (const char* muda : {"close", "maximize", "minimize", "set_size", "start_dragging", "show", "set_focus"}) {
    EXPECT_EQ(c.permitidos.count({"core:window", muda}), 0u) << muda;
  }
  // The shell's version command reaches core:default through core:app's default set.
  EXPECT_EQ(c.permitidos.count({"core:app", std::string(shell::kComandoDaVersaoDoShell)}), 1u);
}

// Members keep the stored order rather than a sorted one, e.g. allow-version comes before
// allow-name.
TEST(Catalogo, MembrosDosPadroesNaOrdemGuardada) {
  EXPECT_EQ(catalogo().at("core:app").conjunto_padrao->membros,
            (std::vector<std::string>{"allow-version", "allow-name",
                                      identificador_de_permissao("allow-", shell::kComandoDaVersaoDoShell),
                                      "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                      "allow-remove-listener", "allow-supports-multiple-windows"}));
  const auto& janela = catalogo().at("core:window").conjunto_padrao->membros;
  // 28 members, matching the 28 core:window commands that core:default grants.
  ASSERT_EQ(janela.size(), 28u);
  EXPECT_EQ(janela.front(), "allow-get-all-windows");
  EXPECT_EQ(janela.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogo().at("opener").conjunto_padrao->membros,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(Catalogo, PadroesDosPluginsEPermissaoDeUrls) {
  // An empty default set still expands without error, to an empty grant.
  EXPECT_TRUE(catalogo().at("global-shortcut").conjunto_padrao->membros.empty());
  Concessao atalhos = expandir("global-shortcut:default");
  EXPECT_TRUE(atalhos.permitidos.empty() && atalhos.negados.empty() && atalhos.escopo_permitido.empty());

  // Expansion keeps the scope entries in their stored order and records the carrying module with
  // each one.
  const std::vector<std::string> quatro = {"opener mailto:*", "opener tel:*", "opener http://*", "opener https://*"};
  Concessao opener = expandir("opener:default");
  // allow-default-urls adds scope but no command, so opener's default grants just these two
  // commands.
  EXPECT_EQ(opener.permitidos, (std::set<ComandoDeModulo>{{"opener", "open_url"}, {"opener", "reveal_item_in_dir"}}));
  EXPECT_EQ(urls(opener.escopo_permitido), quatro);
  EXPECT_TRUE(opener.escopo_negado.empty());

  Concessao urls_sozinha = expandir("opener:allow-default-urls");
  EXPECT_TRUE(urls_sozinha.permitidos.empty() && urls_sozinha.negados.empty());
  EXPECT_EQ(urls(urls_sozinha.escopo_permitido), quatro);
  EXPECT_FALSE(catalogo().at("opener").permissoes.at("allow-default-urls").escopo_negado);

  EXPECT_EQ(por_modulo(expandir("notification:default").permitidos),
            (std::map<std::string, int>{{"notification", 16}}));
  EXPECT_EQ(expandir("process:default").permitidos,
            (std::set<ComandoDeModulo>{{"process", "exit"}, {"process", "restart"}}));
}

// A permission of one module never reaches the same-named command of another.
TEST(Catalogo, ComandosDeMesmoNomeFicamSeparados) {
  // Each command name exists in several modules; allow-<name> expanded in one module must grant
  // only that module's pair.
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {"close", {"core:resources", "core:window"}},
      {"new", {"core:image", "core:menu", "core:tray"}},
      {"set_icon", {"core:menu", "core:tray", "core:window"}},
      {"is_enabled", {"autostart", "core:menu", "core:window"}},
      {"register_listener", {"core:app", "notification"}},
      {"show", {"core:window", "notification"}},
      {"set_title", {"core:tray", "core:window"}},
  };
  for (const auto& [comando, modulos] : casos) {
    for (const auto& modulo : modulos) {
      Concessao c = expandir(modulo + ":" + identificador_de_permissao("allow-", comando));
      EXPECT_EQ(c.permitidos, (std::set<ComandoDeModulo>{{modulo, comando}})) << modulo << " " << comando;
    }
  }
  // The window module has set_visible_on_all_workspaces but no set_visible.
  EXPECT_EQ(expandir("core:tray:allow-set-visible").permitidos,
            (std::set<ComandoDeModulo>{{"core:tray", "set_visible"}}));
  // A reference to a permission the module lacks is an error, not an empty grant.
  EXPECT_FALSE(expandir_referencia(catalogo(), "core:window:allow-set-visible").ok());
}

TEST(Catalogo, BuscasEReferenciasQueNaoExistem) {
  // Lookup needs the exact key: neither a bare suffix nor a key with a trailing colon matches.
  EXPECT_EQ(buscar_manifesto(catalogo(), "window"), nullptr);
  EXPECT_EQ(buscar_manifesto(catalogo(), "core:"), nullptr);
  const ModuleManifest* janela = buscar_manifesto(catalogo(), "core:window");
  ASSERT_NE(janela, nullptr);
  EXPECT_TRUE(std::holds_alternative<const NamedPermissionSet*>(buscar_entrada(*janela, "default")));
  EXPECT_TRUE(std::holds_alternative<const CommandPermission*>(buscar_entrada(*janela, "allow-close")));
  // Identifiers use hyphens, so the underscore spelling finds nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(buscar_entrada(*janela, "allow-set_size")));

  // In order: an unknown permission, an unknown module, no colon, an empty identifier, an empty
  // module key. Each error must quote the reference.
  for (const char* ref : {"core:window:allow-nada", "core:janela:default", "default", "opener:", ":default"}) {
    auto r = expandir_referencia(catalogo(), ref);
    ASSERT_FALSE(r.ok()) << ref;
    EXPECT_NE(r.erro().find(ref), std::string::npos) << r.erro();
  }
}

// x:default names x:outro, which names x:default again. The call must return an error naming
// x:default instead of expanding without end.
TEST(Catalogo, ConjuntoQueSeReferenciaEhRecusadoSemLaco) {
  ModulePermissionTable tabela;
  ModuleManifest m;
  m.conjunto_padrao = NamedPermissionSet{"default", "", {"x:outro", "allow-a"}};
  m.conjuntos["outro"] = NamedPermissionSet{"outro", "", {"x:default"}};
  tabela["x"] = m;
  auto r = expandir_referencia(tabela, "x:default");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erro().find("x:default"), std::string::npos) << r.erro();
}

}  // namespace
}  // namespace vandrel::config
