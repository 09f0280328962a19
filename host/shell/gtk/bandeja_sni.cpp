/*
 * Publishes a tray icon and its menu on a D-Bus connection, answering the StatusNotifierItem and
 * dbusmenu interfaces described in kXml. BandejaSni::criar builds the object under a shared_ptr
 * and runs iniciar, which exports both objects, takes a bus name unique to this process and
 * registers that name with each watcher that appears. Item clicks become EventoDaBandeja values
 * passed to definicao_.ao_evento, and menu "clicked" events reach definicao_.ao_menu through
 * clicar. Menu ids are 0 for the root and i+1 for definicao_.menu[i]. The tooltip text can change
 * after start and is guarded by mutex_dica_ between definir_dica and the ToolTip read.
 */
#include "shell/gtk/bandeja_sni.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "shell/gtk/instancia_unica.h"

namespace shell::gtk {

namespace {

constexpr const char* kInterfaceDoItem = "org.kde.StatusNotifierItem";
constexpr const char* kInterfaceDoMenu = "com.canonical.dbusmenu";
constexpr const char* kVigia = "org.kde.StatusNotifierWatcher";
constexpr const char* kCaminhoDoVigia = "/StatusNotifierWatcher";
// Sent as the layout revision in every GetLayout reply; the shown code never raises it, so panels
// see one unchanging layout.
constexpr guint32 kRevisaoDoMenu = 1;

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Returns nullptr if kXml fails to parse; iniciar checks for that before looking up either
// interface.
GDBusNodeInfo* interfaces() {
  // Parsed once for the process and never freed: fixed data.
  static GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return no;
}

// Shared by every BandejaSni in the process, so each one gets a distinct suffix: with pid 4242,
// the second tray is named "org.kde.StatusNotifierItem-4242-2".
std::atomic<unsigned> contador{0};

// Builds the a(iiay) list the item properties expect: empty when para_argb32 rejected the image,
// otherwise a single (width, height, ARGB bytes) entry.
GVariant* pixmaps(const std::vector<uint8_t>& argb, const ImagemRgba& imagem) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(imagem.largura), static_cast<gint32>(imagem.altura),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

// An empty a(iiay), used for icons and tooltip images this item does not provide.
GVariant* pixmaps_vazios() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// dbusmenu reads "_" as a mnemonic mark: a literal one is doubled.
std::string rotulo_do_menu(const std::string& texto) {
  // Example: "Save_As" becomes "Save__As", so the panel shows one underscore and makes no access
  // key.
  std::string r;
  for (char c : texto) {
    r.push_back(c);
    if (c == '_') r.push_back('_');
  }
  return r;
}

// A null or empty name list means the caller wants every property, so each check passes; otherwise
// the name must appear in the list exactly.
bool nome_pedido(GVariant* nomes, const char* nome) {
  if (nomes == nullptr || g_variant_n_children(nomes) == 0) return true;
  GVariantIter it;
  g_variant_iter_init(&it, nomes);
  const gchar* n = nullptr;
  while (g_variant_iter_next(&it, "&s", &n)) {
    if (std::strcmp(n, nome) == 0) return true;
  }
  return false;
}

// Completion of RegisterStatusNotifierItem: success drops the reply, failure is only logged, so
// the tray keeps running without a visible icon.
void ao_registrar(GObject* origem, GAsyncResult* resultado, gpointer) {
  GError* erro = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(origem), resultado, &erro);
  if (r != nullptr) {
    g_variant_unref(r);
    return;
  }
  std::fprintf(stderr, "[bandeja] the tray watcher refused the icon: %s\n", erro ? erro->message : "?");
  g_clear_error(&erro);
}

}  // namespace

// Reorders each RGBA pixel to A,R,G,B; for example (10,20,30,255) becomes (255,10,20,30). Returns
// an empty vector when the image has no pixels or pixels.size() is not width*height*4, such as a
// 2x2 image carrying 12 bytes instead of 16.
std::vector<uint8_t> para_argb32(const ImagemRgba& imagem) {
  const size_t n = static_cast<size_t>(imagem.largura) * imagem.altura;
  if (n == 0 || imagem.pixels.size() != n * 4) return {};
  std::vector<uint8_t> argb(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &imagem.pixels[i * 4];
    argb[i * 4 + 0] = p[3];
    argb[i * 4 + 1] = p[0];
    argb[i * 4 + 2] = p[1];
    argb[i * 4 + 3] = p[2];
  }
  return argb;
}

// Splits an accelerator on '+' and maps the Ctrl and Cmd aliases to "Control" and "Super". Trace
// of "Ctrl++": the first search starts at 1 and finds '+' at 4, giving "Control"; the next starts
// at 6, finds nothing, and takes substr(5,1) = "+". Result: {"Control", "+"}. An empty string or a
// trailing '+' yields only empty pieces, which are dropped.
std::vector<std::string> teclas_do_atalho(const std::string& atalho) {
  std::vector<std::string> teclas;
  size_t inicio = 0;
  while (inicio <= atalho.size()) {
    size_t fim = atalho.find('+', inicio + 1);  // "Ctrl++" ends in the key "+"
    if (fim == std::string::npos) fim = atalho.size();
    std::string t = atalho.substr(inicio, fim - inicio);
    if (t == "Ctrl" || t == "Control" || t == "CmdOrCtrl" || t == "CommandOrControl") t = "Control";
    if (t == "Super" || t == "Meta" || t == "Cmd" || t == "Command") t = "Super";
    if (!t.empty()) teclas.push_back(t);
    inicio = fim + 1;
  }
  return teclas;
}

// The connection gets its own reference, released in the destructor. The title is the application
// name, falling back to the tooltip text when the name is empty.
BandejaSni::BandejaSni(Aplicacao& app, DefinicaoDeBandeja definicao, GDBusConnection* conexao)
    : app_(app),
      definicao_(std::move(definicao)),
      conexao_(conexao != nullptr ? G_DBUS_CONNECTION(g_object_ref(conexao)) : nullptr),
      nome_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++contador)),
      titulo_(app.contexto().nome.empty() ? definicao_.dica : app.contexto().nome),
      argb_(para_argb32(definicao_.icone)),
      dica_(definicao_.dica) {}

// The constructor is not public, so every instance lives in a shared_ptr, which shared_from_this
// in entregar and clicar depends on. On failure b is dropped here, and the destructor undoes
// whatever iniciar had already registered.
Resultado<std::shared_ptr<BandejaSni>> BandejaSni::criar(Aplicacao& app, DefinicaoDeBandeja definicao,
                                                          GDBusConnection* conexao) {
  std::shared_ptr<BandejaSni> b(new BandejaSni(app, std::move(definicao), conexao));
  if (auto r = b->iniciar(); !r) return Erro{r.erro()};
  return b;
}

Resultado<void> BandejaSni::iniciar() {
  // A closed or missing connection is reported before anything is exported, so no registration is
  // left to undo.
  if (conexao_ == nullptr || g_dbus_connection_is_closed(conexao_)) return falha("tray: no session bus");
  GDBusNodeInfo* no = interfaces();
  if (no == nullptr) return falha("tray: bad interface description");
  static const GDBusInterfaceVTable tabela_do_item = {ao_chamar_item, propriedade_do_item, nullptr, {nullptr}};
  static const GDBusInterfaceVTable tabela_do_menu = {ao_chamar_menu, propriedade_do_menu, nullptr, {nullptr}};
  GError* erro = nullptr;
  // Turns the current GError into a message and clears it, so erro is empty again for the next
  // call that reuses it.
  auto erro_texto = [&erro](const char* o_que) {
    std::string t = std::string("tray: cannot ") + o_que + ": " + (erro ? erro->message : "?");
    g_clear_error(&erro);
    return t;
  };
  // Both objects receive this as user data without a destroy notify; the callbacks rely on the
  // destructor unregistering them before the object is gone.
  registro_item_ = g_dbus_connection_register_object(
      conexao_, kCaminhoDoItem, g_dbus_node_info_lookup_interface(no, kInterfaceDoItem), &tabela_do_item, this,
      nullptr, &erro);
  if (registro_item_ == 0) return falha(erro_texto("export the item"));
  registro_menu_ = g_dbus_connection_register_object(
      conexao_, kCaminhoDoMenu, g_dbus_node_info_lookup_interface(no, kInterfaceDoMenu), &tabela_do_menu, this,
      nullptr, &erro);
  if (registro_menu_ == 0) return falha(erro_texto("export the menu"));

  // Flag 4 asks the bus to fail instead of queueing; reply 1 means this connection is now the
  // primary owner, and any other reply is treated as the name being taken.
  GVariant* r = g_dbus_connection_call_sync(
      conexao_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", nome_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &erro);
  if (r == nullptr) return falha(erro_texto("own its bus name"));
  guint32 resposta = 0;
  g_variant_get(r, "(u)", &resposta);
  g_variant_unref(r);
  if (resposta != 1) return falha("tray: the bus name " + nome_ + " is taken");
  // Recorded so the destructor releases the name only when it was actually acquired.
  dono_do_nome_ = true;

  // Called now when a watcher is there, and again whenever its owner
  // changes (a panel restarted): each new watcher learns of the item.
  vigia_ = g_bus_watch_name_on_connection(conexao_, kVigia, G_BUS_NAME_WATCHER_FLAGS_NONE, ao_aparecer_vigia,
                                          nullptr, this, nullptr);
  return {};
}

// Cleanup runs in reverse order of iniciar and copes with a partial start: each step checks that
// its own resource exists.
BandejaSni::~BandejaSni() {
  if (vigia_ != 0) g_bus_unwatch_name(vigia_);
  if (conexao_ != nullptr) {
    if (dono_do_nome_ && !g_dbus_connection_is_closed(conexao_)) {
      // Fire-and-forget with no callback, since the object is going away; skipped on a closed
      // connection.
      g_dbus_connection_call(conexao_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", nome_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
    }
    if (registro_item_ != 0) g_dbus_connection_unregister_object(conexao_, registro_item_);
    if (registro_menu_ != 0) g_dbus_connection_unregister_object(conexao_, registro_menu_);
    g_object_unref(conexao_);
  }
}

// dono is the watcher's current unique name, so registration goes to that exact process.
void BandejaSni::ao_aparecer_vigia(GDBusConnection* conexao, const gchar*, const gchar* dono, gpointer dados) {
  auto* self = static_cast<BandejaSni*>(dados);
  g_dbus_connection_call(conexao, dono, kCaminhoDoVigia, kVigia, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->nome_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         ao_registrar, nullptr);
}

// The new text is stored under the lock first; NewToolTip carries no data, so panels reread the
// ToolTip property through dica_como_variante.
Resultado<void> BandejaSni::definir_dica(const std::string& dica) {
  {
    std::lock_guard<std::mutex> trava(mutex_dica_);
    dica_ = dica;
  }
  GError* erro = nullptr;
  if (!g_dbus_connection_emit_signal(conexao_, nullptr, kCaminhoDoItem, kInterfaceDoItem, "NewToolTip", nullptr,
                                     &erro)) {
    std::string t = std::string("tray: ") + (erro ? erro->message : "cannot signal the new tooltip");
    g_clear_error(&erro);
    return falha(t);
  }
  return {};
}

GVariant* BandejaSni::dica_como_variante() {
  std::lock_guard<std::mutex> trava(mutex_dica_);
  // Tooltip layout: empty icon name, no images, dica_ as the title and an empty body.
  return g_variant_new("(s@a(iiay)ss)", "", pixmaps_vazios(), dica_.c_str(), "");
}

void BandejaSni::entregar(EventoDaBandeja evento) {
  // Holds a reference for the handler's duration so this stays valid even if the handler drops the
  // caller's owner.
  auto eu = shared_from_this();  // the handler may drop the last other owner
  if (definicao_.ao_evento) definicao_.ao_evento(*this, evento);
}

void BandejaSni::ao_chamar_item(GDBusConnection* conexao, const gchar* remetente, const gchar*, const gchar*,
                                const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacao,
                                gpointer dados) {
  auto* self = static_cast<BandejaSni*>(dados);
  using E = EventoDaBandeja;
  E evento;
  // Mapping of panel calls: Activate is a left click, SecondaryActivate a middle click,
  // ContextMenu a right click and Scroll a Rolar event. The coordinates and scroll delta are not
  // used.
  if (std::strcmp(metodo, "Activate") == 0) {
    evento = {E::Tipo::Clique, E::Botao::Esquerdo, E::EstadoDoBotao::Solto};
  } else if (std::strcmp(metodo, "SecondaryActivate") == 0) {
    evento = {E::Tipo::Clique, E::Botao::Meio, E::EstadoDoBotao::Solto};
  } else if (std::strcmp(metodo, "ContextMenu") == 0) {
    evento = {E::Tipo::Clique, E::Botao::Direito, E::EstadoDoBotao::Solto};
  } else if (std::strcmp(metodo, "Scroll") == 0) {
    evento = {E::Tipo::Rolar, E::Botao::Meio, E::EstadoDoBotao::Solto};
  } else {
    g_dbus_method_invocation_return_error(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          metodo);
    return;
  }
  (void)parametros;
  // Unknown methods are refused before this check; known ones from a sender that fails
  // remetente_do_mesmo_usuario get AccessDenied and deliver no event.
  if (!remetente_do_mesmo_usuario(conexao, remetente)) {
    g_dbus_method_invocation_return_error_literal(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                  "not the same user");
    return;
  }
  // The reply goes out before the handler runs, so the panel is not kept waiting on application
  // code.
  g_dbus_method_invocation_return_value(invocacao, nullptr);
  self->entregar(evento);
}

GVariant* BandejaSni::propriedade_do_item(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* nome, GError** erro, gpointer dados) {
  auto* self = static_cast<BandejaSni*>(dados);
  const std::string n = nome;
  // Most values are fixed; only Id, Title, IconPixmap, ToolTip and ItemIsMenu come from the
  // definition or from state.
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(self->definicao_.id.c_str());
  if (n == "Title") return g_variant_new_string(self->titulo_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(self->argb_, self->definicao_.icone);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps_vazios();
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName" ||
      n == "IconThemePath") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") return self->dica_como_variante();
  // No menu of its own on a primary click: Activate is the click.
  if (n == "ItemIsMenu") return g_variant_new_boolean(self->definicao_.menu_no_clique_esquerdo);
  if (n == "Menu") return g_variant_new_object_path(kCaminhoDoMenu);
  g_set_error(erro, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", nome);
  return nullptr;
}

// Precondition: id is 0 or a valid 1-based index into definicao_.menu; the callers check existe
// before calling. Id 0 is the root, which only reports that its children form a submenu.
GVariant* BandejaSni::propriedades_do_elemento(int id, GVariant* nomes) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (nome_pedido(nomes, "children-display")) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&b);
  }
  const ItemDeMenu& item = definicao_.menu[static_cast<size_t>(id - 1)];
  if (nome_pedido(nomes, "label")) {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(rotulo_do_menu(item.texto).c_str()));
  }
  if (nome_pedido(nomes, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item.habilitado));
  if (nome_pedido(nomes, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  // Sent as a list of key lists with one entry: "Ctrl+Q" becomes [["Control","Q"]].
  if (item.atalho && nome_pedido(nomes, "shortcut")) {
    GVariantBuilder teclas;
    g_variant_builder_init(&teclas, G_VARIANT_TYPE("as"));
    for (const auto& t : teclas_do_atalho(*item.atalho)) g_variant_builder_add(&teclas, "s", t.c_str());
    GVariantBuilder lista;
    g_variant_builder_init(&lista, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&lista, g_variant_builder_end(&teclas));
    g_variant_builder_add(&b, "{sv}", "shortcut", g_variant_builder_end(&lista));
  }
  return g_variant_builder_end(&b);
}

// Only the root ever has children, and each item is built with depth 0, so any nonzero depth (1 or
// -1 for all) gives the same single level. A nonzero id returns just that item with an empty child
// list.
GVariant* BandejaSni::layout(int id, int profundidade, GVariant* nomes) {
  GVariantBuilder filhos;
  g_variant_builder_init(&filhos, G_VARIANT_TYPE("av"));
  if (id == 0 && profundidade != 0) {
    for (size_t i = 0; i < definicao_.menu.size(); ++i) {
      g_variant_builder_add(&filhos, "v", layout(static_cast<int>(i + 1), 0, nomes));
    }
  }
  return g_variant_new("(i@a{sv}@av)", id, propriedades_do_elemento(id, nomes), g_variant_builder_end(&filhos));
}

void BandejaSni::clicar(int id) {
  // Repeats the existence check because EventGroup queues ids and calls this after replying.
  if (id <= 0 || !existe(id)) return;
  auto eu = shared_from_this();
  const ItemDeMenu& item = definicao_.menu[static_cast<size_t>(id - 1)];
  if (!item.habilitado || !definicao_.ao_menu) return;
  // The id is copied so the callback receives a string that does not live inside definicao_.
  const std::string id_do_item = item.id;
  definicao_.ao_menu(app_, id_do_item);
}

void BandejaSni::ao_chamar_menu(GDBusConnection* conexao, const gchar* remetente, const gchar*, const gchar*,
                                const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* invocacao,
                                gpointer dados) {
  auto* self = static_cast<BandejaSni*>(dados);
  const std::string m = metodo;
  auto id_desconhecido = [invocacao](int id) {
    g_dbus_method_invocation_return_error(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  };

  if (m == "GetLayout") {
    gint32 pai = 0, profundidade = 0;
    GVariant* nomes = nullptr;
    // The @as name list is a new reference and is released on both the error and success paths.
    g_variant_get(parametros, "(ii@as)", &pai, &profundidade, &nomes);
    if (!self->existe(pai)) {
      g_variant_unref(nomes);
      id_desconhecido(pai);
      return;
    }
    GVariant* l = self->layout(pai, profundidade, nomes);
    g_variant_unref(nomes);
    g_dbus_method_invocation_return_value(invocacao, g_variant_new("(u@(ia{sv}av))", kRevisaoDoMenu, l));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* nomes = nullptr;
    g_variant_get(parametros, "(@ai@as)", &ids, &nomes);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // An empty id list asks for every element; the loop walks ids from 0 upward and stops at the
    // first one existe rejects. Ids given explicitly but unknown are skipped without an error.
    if (g_variant_n_children(ids) == 0) {
      for (int id = 0; self->existe(id); ++id) {
        g_variant_builder_add(&b, "(i@a{sv})", id, self->propriedades_do_elemento(id, nomes));
      }
    } else {
      GVariantIter it;
      g_variant_iter_init(&it, ids);
      gint32 id = 0;
      while (g_variant_iter_next(&it, "i", &id)) {
        if (self->existe(id)) g_variant_builder_add(&b, "(i@a{sv})", id, self->propriedades_do_elemento(id, nomes));
      }
    }
    g_variant_unref(ids);
    g_variant_unref(nomes);
    g_dbus_method_invocation_return_value(invocacao, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* nome = nullptr;
    g_variant_get(parametros, "(i&s)", &id, &nome);
    if (!self->existe(id)) {
      id_desconhecido(id);
      return;
    }
    // A null name list builds every property; ref_sink takes ownership of the floating builder
    // result so it can be unreffed after the lookup.
    GVariant* props = self->propriedades_do_elemento(id, nullptr);
    g_variant_ref_sink(props);
    GVariant* valor = g_variant_lookup_value(props, nome, nullptr);
    g_variant_unref(props);
    if (valor == nullptr) {
      g_dbus_method_invocation_return_error(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            nome);
      return;
    }
    // valor is owned here and wrapped as the reply's single variant, so this reference is dropped
    // afterwards.
    g_dbus_method_invocation_return_value(invocacao, g_variant_new("(@v)", g_variant_new_variant(valor)));
    g_variant_unref(valor);
    return;
  }
  if (m == "Event") {
    gint32 id = 0;
    const gchar* evento = nullptr;
    g_variant_get(parametros, "(i&svu)", &id, &evento, nullptr, nullptr);
    if (!self->existe(id)) {
      id_desconhecido(id);
      return;
    }
    // Only "clicked" triggers an action; other event ids on a known item are answered with success
    // and ignored.
    const bool clique = std::strcmp(evento, "clicked") == 0;
    if (clique && !remetente_do_mesmo_usuario(conexao, remetente)) {
      g_dbus_method_invocation_return_error_literal(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                    "not the same user");
      return;
    }
    // Answer first: "Sair" ends the loop.
    g_dbus_method_invocation_return_value(invocacao, nullptr);
    if (clique) self->clicar(id);
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* it = nullptr;
    g_variant_get(parametros, "(a(isvu))", &it);
    std::vector<int> cliques;
    GVariantBuilder erros;
    g_variant_builder_init(&erros, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* evento = nullptr;
    GVariant* dado = nullptr;
    guint32 hora = 0;
    // Each entry's data variant is a new reference and is released inside the loop. Unknown ids go
    // into the reply's error list, and clicks are only collected for now.
    while (g_variant_iter_next(it, "(i&svu)", &id, &evento, &dado, &hora)) {
      if (!self->existe(id)) {
        g_variant_builder_add(&erros, "i", id);
      } else if (std::strcmp(evento, "clicked") == 0) {
        cliques.push_back(id);
      }
      g_variant_unref(dado);
    }
    g_variant_iter_free(it);
    // One failing sender check refuses the whole group, so no click runs; the error builder is
    // cleared to free what it holds.
    if (!cliques.empty() && !remetente_do_mesmo_usuario(conexao, remetente)) {
      g_variant_builder_clear(&erros);
      g_dbus_method_invocation_return_error_literal(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                    "not the same user");
      return;
    }
    g_dbus_method_invocation_return_value(invocacao, g_variant_new("(@ai)", g_variant_builder_end(&erros)));
    // Clicks run in the order received, after the reply, as with Event.
    for (int c : cliques) self->clicar(c);
    return;
  }
  if (m == "AboutToShow") {
    // The menu is built from a fixed definition, so no update is ever needed before showing.
    g_dbus_method_invocation_return_value(invocacao, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parametros, "(@ai)", &ids);
    GVariantBuilder erros;
    g_variant_builder_init(&erros, G_VARIANT_TYPE("ai"));
    GVariantIter it;
    g_variant_iter_init(&it, ids);
    gint32 id = 0;
    while (g_variant_iter_next(&it, "i", &id)) {
      if (!self->existe(id)) g_variant_builder_add(&erros, "i", id);
    }
    g_variant_unref(ids);
    // No ids need updates; only the ids that do not exist are returned as errors.
    g_dbus_method_invocation_return_value(
        invocacao, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                 g_variant_builder_end(&erros)));
    return;
  }
  g_dbus_method_invocation_return_error(invocacao, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        metodo);
}

GVariant* BandejaSni::propriedade_do_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* nome, GError** erro, gpointer) {
  const std::string n = nome;
  // Fixed values: dbusmenu version 3, left-to-right text, normal status and no extra icon paths.
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(erro, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", nome);
  return nullptr;
}

}  // namespace shell::gtk
