/*
 * Builds the permission catalogue from compact per-module data, and expands a reference such as
 * "core:window:default" into the commands and scope values it grants. manifesto_de derives an
 * allow- and a deny- permission for every listed command, plus a default set made of chosen
 * commands and extra members; construir_catalogo adds the opener's URL-scope permission
 * afterwards. expandir_referencia runs a fresh Expansao for each reference. referencia splits the
 * module key from the identifier, and entrada looks the identifier up with buscar_entrada. It then
 * either applies a permission or walks a set's members recursively, tracking the sets in progress
 * so a cycle is rejected.
 */
#include "config/catalogo.h"

#include <utility>

#include "shell/modulos/modulos.h"

namespace vandrel::config {

namespace {

// One module's command list and its default set; every permission is made
// from these by one rule, so none is written by hand.
struct DadosDoModulo {
  // Catalogue key. Core modules carry the "core:" prefix, and the "core" entry itself has no
  // commands, only members.
  std::string_view chave;
  // Every command listed here gets both allow-<name> and deny-<name> permissions, whether or not
  // it is in the default set.
  std::vector<std::string_view> comandos;
  // Command names, in member order: each member is that command's allow-.
  std::vector<std::string_view> padrao;
  // Members taken as they stand, after those above.
  std::vector<std::string_view> outros_membros;
};

const std::vector<DadosDoModulo>& dados_dos_modulos() {
  // global-shortcut has an empty default set, and core:webview's default holds four of its
  // eighteen commands. The "core" entry's members are full references, so its default reaches into
  // the other core modules' defaults.
  static const std::vector<DadosDoModulo> dados = {
      {"autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}, {}},
      {"core",
       {},
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", shell::kComandoDaVersaoDoShell, "version"},
       {"version", "name", shell::kComandoDaVersaoDoShell, "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"},
       {}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"core:resources", {"close"}, {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"get_all_windows",    "scale_factor",
        "inner_position",     "outer_position",
        "inner_size",         "outer_size",
        "is_fullscreen",      "is_minimized",
        "is_maximized",       "is_focused",
        "is_decorated",       "is_resizable",
        "is_maximizable",     "is_minimizable",
        "is_closable",        "is_visible",
        "is_enabled",         "title",
        "current_monitor",    "primary_monitor",
        "monitor_from_point", "available_monitors",
        "cursor_position",    "theme",
        "is_always_on_top",   "activity_name",
        "scene_identifier",   "internal_toggle_maximize"},
       {}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}, {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener", "cancel",
        "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch", "list_channels",
        "delete_channel", "create_channel", "permission_state"},
       {}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"open_url", "reveal_item_in_dir"},
       {"allow-default-urls"}},
      {"process", {"exit", "restart"}, {"exit", "restart"}, {}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"check", "download", "install", "download_and_install"},
       {}},
  };
  return dados;
}

// Matches the extra member of the opener's default set. construir_catalogo adds a permission under
// this name, and that is what lets the member resolve.
constexpr std::string_view kPermissaoDeUrlsPadrao = "allow-default-urls";

CommandPermission permissao_de_urls_padrao() {
  CommandPermission p;
  p.identificador = std::string(kPermissaoDeUrlsPadrao);
  // An allow-only scope with no commands, so a reference to it adds these four URL patterns and
  // nothing else.
  p.escopo_permitido =
      std::vector<ScopeEntry>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return p;
}

ModuleManifest manifesto_de(const DadosDoModulo& dados) {
  ModuleManifest m;
  for (std::string_view c : dados.comandos) {
    CommandPermission permitir;
    // Underscores become hyphens: open_url yields allow-open-url and deny-open-url.
    permitir.identificador = identificador_de_permissao("allow-", c);
    permitir.comandos_permitidos = {std::string(c)};
    CommandPermission negar;
    negar.identificador = identificador_de_permissao("deny-", c);
    negar.comandos_negados = {std::string(c)};
    m.permissoes.emplace(permitir.identificador, std::move(permitir));
    m.permissoes.emplace(negar.identificador, std::move(negar));
  }
  NamedPermissionSet padrao;
  padrao.identificador = std::string(kConjuntoPadrao);
  // The default set's members are bare identifiers, in the order of padrao, followed by the extra
  // members. A member without ':' is looked up in this same manifest; one with ':' is treated as a
  // full reference.
  for (std::string_view c : dados.padrao) padrao.membros.push_back(identificador_de_permissao("allow-", c));
  for (std::string_view membro : dados.outros_membros) padrao.membros.emplace_back(membro);
  m.conjunto_padrao = std::move(padrao);
  return m;
}

struct Expansao {
  const ModulePermissionTable& tabela;
  Concessao concessao;
  std::vector<std::string> em_curso;  // references being expanded, to stop a cycle

  shell::Resultado<void> referencia(std::string_view ref) {
    // Splits at the last ':', so "core:window:default" gives key "core:window" and identifier
    // "default". A reference with no ':' is an error.
    const auto dois_pontos = ref.rfind(':');
    if (dois_pontos == std::string_view::npos) return shell::falha("not a full reference: " + std::string(ref));
    const std::string_view chave = ref.substr(0, dois_pontos);
    const std::string_view id = ref.substr(dois_pontos + 1);
    const ModuleManifest* manifesto = buscar_manifesto(tabela, chave);
    if (!manifesto) return shell::falha("no module " + std::string(chave) + " for " + std::string(ref));
    return entrada(chave, *manifesto, id);
  }

  shell::Resultado<void> entrada(std::string_view chave, const ModuleManifest& manifesto, std::string_view id) {
    const std::string nome = std::string(chave) + ":" + std::string(id);
    // A set already being expanded on the current path means a cycle. A set reached twice along
    // different paths is simply expanded again.
    for (const auto& r : em_curso) {
      if (r == nome) return shell::falha("the reference " + nome + " refers back to itself");
    }
    const EntradaDoManifesto e = buscar_entrada(manifesto, id);
    // A permission is applied at once and needs no entry in em_curso, since it cannot refer
    // onward.
    if (const auto* p = std::get_if<const CommandPermission*>(&e)) {
      permissao(chave, **p);
      return {};
    }
    const auto* conjunto = std::get_if<const NamedPermissionSet*>(&e);
    if (!conjunto) return shell::falha("no permission or set " + nome);
    // The set's name stays on em_curso while its members expand and is popped once all of them
    // succeed. On failure the error goes straight up, and expandir_referencia drops this Expansao.
    em_curso.push_back(nome);
    for (const std::string& membro : (*conjunto)->membros) {
      auto r = membro.find(':') == std::string::npos ? entrada(chave, manifesto, membro) : referencia(membro);
      if (!r) return r;
    }
    em_curso.pop_back();
    return {};
  }

  // Commands and scope values are recorded under the catalogue key; resolver_capacidade later
  // strips "core:" from commands only. Scope values are appended, so a permission reached twice
  // contributes its values twice.
  void permissao(std::string_view chave, const CommandPermission& p) {
    for (const auto& c : p.comandos_permitidos) concessao.permitidos.insert({std::string(chave), c});
    for (const auto& c : p.comandos_negados) concessao.negados.insert({std::string(chave), c});
    if (p.escopo_permitido) {
      for (const auto& v : *p.escopo_permitido) concessao.escopo_permitido.push_back({std::string(chave), v});
    }
    if (p.escopo_negado) {
      for (const auto& v : *p.escopo_negado) concessao.escopo_negado.push_back({std::string(chave), v});
    }
  }
};

}  // namespace

// Maps each '_' to '-' and keeps every other character, e.g. ("allow-", "open_url") gives
// "allow-open-url".
std::string identificador_de_permissao(std::string_view prefixo, std::string_view comando) {
  std::string id(prefixo);
  for (char c : comando) id.push_back(c == '_' ? '-' : c);
  return id;
}

ModulePermissionTable construir_catalogo() {
  ModulePermissionTable tabela;
  for (const DadosDoModulo& dados : dados_dos_modulos()) tabela.emplace(std::string(dados.chave), manifesto_de(dados));
  // at throws std::out_of_range if the data holds no opener entry.
  auto& opener = tabela.at("opener");
  opener.permissoes.emplace(std::string(kPermissaoDeUrlsPadrao), permissao_de_urls_padrao());
  return tabela;
}

const ModuleManifest* buscar_manifesto(const ModulePermissionTable& tabela, std::string_view chave) {
  auto it = tabela.find(chave);
  return it == tabela.end() ? nullptr : &it->second;
}

EntradaDoManifesto buscar_entrada(const ModuleManifest& manifesto, std::string_view identificador) {
  // The default identifier is tried before the permission and set maps, so a permission or named
  // set under that same identifier would never be found. A manifest without a default set yields
  // monostate.
  if (identificador == kConjuntoPadrao) {
    if (manifesto.conjunto_padrao) return &*manifesto.conjunto_padrao;
    return std::monostate{};
  }
  // Permissions are searched before named sets, so a permission wins over a set with the same
  // identifier.
  if (auto it = manifesto.permissoes.find(std::string(identificador)); it != manifesto.permissoes.end()) {
    return &it->second;
  }
  if (auto it = manifesto.conjuntos.find(std::string(identificador)); it != manifesto.conjuntos.end()) {
    return &it->second;
  }
  return std::monostate{};
}

shell::Resultado<Concessao> expandir_referencia(const ModulePermissionTable& tabela, std::string_view referencia) {
  // A fresh Expansao per call, so em_curso and the collected grant start empty for each reference.
  Expansao e{tabela, {}, {}};
  if (auto r = e.referencia(referencia); !r) return shell::Erro{r.erro()};
  return std::move(e.concessao);
}

}  // namespace vandrel::config
