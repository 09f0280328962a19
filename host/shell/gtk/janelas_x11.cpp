// The desktop's top-level windows on the X server, over a connection of the
// caller's own. XCB rather than Xlib: XCB hands each failed request back on
// its own reply, where Xlib would pass it to the one process-wide error
// handler, which GDK owns on the window thread.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/janelas_do_desktop.h"

namespace shell {

namespace {

struct Livrar {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Resposta = std::unique_ptr<T, Livrar>;

// A text property is read up to this many 32-bit units (256 KiB).
constexpr uint32_t kMaximoDaPropriedade = 1u << 16;

struct Propriedade {
  xcb_atom_t tipo = XCB_ATOM_NONE;  // none: the window has no such property
  std::string bytes;
};

std::string latin1_para_utf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// The first string of a text list (strings separated by NUL).
std::string_view primeira(std::string_view lista) { return lista.substr(0, lista.find('\0')); }

class JanelasX11 final : public JanelasDoDesktop {
 public:
  explicit JanelasX11(xcb_connection_t* c) : c_(c) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem > 0; xcb_screen_next(&it)) {
      raizes_.push_back(it.data->root);
    }
    wm_state_ = atomo("WM_STATE");
    net_wm_name_ = atomo("_NET_WM_NAME");
    utf8_string_ = atomo("UTF8_STRING");
    compound_text_ = atomo("COMPOUND_TEXT");
  }
  ~JanelasX11() override { xcb_disconnect(c_); }
  JanelasX11(const JanelasX11&) = delete;
  JanelasX11& operator=(const JanelasX11&) = delete;

  Resultado<std::vector<IdDeJanela>> listar() override {
    std::vector<IdDeJanela> janelas;
    for (xcb_window_t raiz : raizes_) {
      auto filhos = filhos_de(raiz);
      if (!filhos) return falha(filhos.erro());
      for (xcb_window_t filho : filhos.valor()) janelas.push_back(cliente_de(filho));
    }
    return janelas;
  }

  Resultado<bool> visivel(IdDeJanela janela) override {
    xcb_generic_error_t* erro = nullptr;
    Resposta<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id(janela)), &erro));
    if (!r) return falhou(erro);
    return r->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  Resultado<std::string> classe(IdDeJanela janela) override {
    // WM_CLASS holds the instance name, then the class name.
    auto p = ler(id(janela), XCB_ATOM_WM_CLASS);
    if (!p) return falha(p.erro());
    const std::string& b = p.valor().bytes;
    const auto fim_da_instancia = b.find('\0');
    if (fim_da_instancia == std::string::npos) return falha("no class in WM_CLASS");
    return std::string(primeira(std::string_view(b).substr(fim_da_instancia + 1)));
  }

  Resultado<std::string> titulo(IdDeJanela janela) override {
    auto nome = ler(id(janela), net_wm_name_);
    if (!nome) return falha(nome.erro());
    if (nome.valor().tipo == utf8_string_ && utf8_string_ != XCB_ATOM_NONE) {
      return std::string(primeira(nome.valor().bytes));
    }
    auto antigo = ler(id(janela), XCB_ATOM_WM_NAME);
    if (!antigo) return falha(antigo.erro());
    const auto& p = antigo.valor();
    if (p.tipo == utf8_string_ && utf8_string_ != XCB_ATOM_NONE) return std::string(primeira(p.bytes));
    // Compound text begins in Latin-1 and leaves it only through an escape.
    const bool latin1 = p.tipo == XCB_ATOM_STRING ||
                        (p.tipo == compound_text_ && compound_text_ != XCB_ATOM_NONE && p.bytes.find('\x1B') == std::string::npos);
    if (!latin1) return falha("no readable title");
    return latin1_para_utf8(primeira(p.bytes));
  }

  Resultado<void> esconder(IdDeJanela janela) override {
    // As XWithdrawWindow: unmap, and tell the window manager on the root
    // with a synthetic UnmapNotify so that it lets go of the window.
    const xcb_window_t w = id(janela);
    xcb_generic_error_t* erro = nullptr;
    Resposta<xcb_query_tree_reply_t> arvore(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), &erro));
    if (!arvore) return falhou(erro);
    const xcb_window_t raiz = arvore->root;
    auto desmapear = xcb_unmap_window_checked(c_, w);
    xcb_unmap_notify_event_t aviso{};
    aviso.response_type = XCB_UNMAP_NOTIFY;
    aviso.event = raiz;
    aviso.window = w;
    aviso.from_configure = 0;
    char evento[32] = {};  // xcb_send_event sends 32 bytes, more than the struct
    static_assert(sizeof aviso <= sizeof evento);
    std::memcpy(evento, &aviso, sizeof aviso);
    xcb_send_event(c_, 0, raiz, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, evento);
    if (auto* e = xcb_request_check(c_, desmapear)) return falhou(e);
    xcb_flush(c_);
    return {};
  }

 private:
  static xcb_window_t id(IdDeJanela janela) { return static_cast<xcb_window_t>(janela); }

  Erro falhou(xcb_generic_error_t* erro) const {
    const int codigo = erro != nullptr ? erro->error_code : 0;
    std::free(erro);
    if (xcb_connection_has_error(c_)) return falha("the X connection broke");
    return falha("X error " + std::to_string(codigo));
  }

  xcb_atom_t atomo(const char* nome) {
    Resposta<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(std::strlen(nome)), nome), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  Resultado<Propriedade> ler(xcb_window_t w, xcb_atom_t nome) {
    if (nome == XCB_ATOM_NONE) return Propriedade{};  // no window has it
    xcb_generic_error_t* erro = nullptr;
    Resposta<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, nome, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaximoDaPropriedade), &erro));
    if (!r) return falhou(erro);
    Propriedade p;
    p.tipo = r->type;
    if (r->type != XCB_ATOM_NONE) {
      if (r->format != 8) return falha("not a text property");
      p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
    }
    return p;
  }

  Resultado<std::vector<xcb_window_t>> filhos_de(xcb_window_t w) {
    xcb_generic_error_t* erro = nullptr;
    Resposta<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), &erro));
    if (!r) return falhou(erro);
    const xcb_window_t* f = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(f, f + xcb_query_tree_children_length(r.get()));
  }

  // WM_STATE is a 32-bit property: only its presence is asked, no text.
  bool tem_wm_state(xcb_window_t w) {
    Resposta<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return r && r->type != XCB_ATOM_NONE;
  }

  // A window manager puts each program's window inside a frame of its own:
  // the program's window is the first one down the tree that carries
  // WM_STATE. Without one (no window manager, override-redirect windows,
  // windows never mapped) the top-level window stands for itself.
  xcb_window_t cliente_de(xcb_window_t topo) {
    if (wm_state_ == XCB_ATOM_NONE || tem_wm_state(topo)) return topo;
    std::vector<xcb_window_t> nivel{topo};
    while (!nivel.empty()) {
      std::vector<xcb_window_t> proximo;
      for (xcb_window_t w : nivel) {
        auto filhos = filhos_de(w);
        if (!filhos) continue;
        for (xcb_window_t f : filhos.valor()) {
          if (tem_wm_state(f)) return f;
          proximo.push_back(f);
        }
      }
      nivel = std::move(proximo);
    }
    return topo;
  }

  xcb_connection_t* c_;
  std::vector<xcb_window_t> raizes_;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_string_ = XCB_ATOM_NONE;
  xcb_atom_t compound_text_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<JanelasDoDesktop> abrir_janelas_x11() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<JanelasX11>(c);
}

}  // namespace shell
