/*
 * Registers global keyboard shortcuts on X11 by grabbing keys on the root window through GDK's own
 * X connection. A key name from the page's accelerator is turned into an X keysym, then a keycode
 * of the current keyboard, then grabbed once for each Caps Lock and Num Lock state. The first
 * successful capture installs one GDK filter on the root window that turns matching presses and
 * releases into calls of the handler given to `ao_evento`. `capturas_` is the state shared by
 * capture, release and the filter; the filter is removed again when the last capture is released.
 */
#include "shell/gtk/teclas_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace shell::gtk {

namespace {

// Only these four modifiers count when an event is matched, so the lock bits in an event's state
// never stop a match.
constexpr unsigned kModificadoresX = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// The X keysym name of a key's code name (see ler_acelerador).
std::string nome_do_keysym(const std::string& tecla) {
  // "KeyQ" gives "q" and "Digit5" gives "5"; letter keys rely on the fourth character being an
  // upper-case letter.
  if (tecla.size() == 4 && tecla.compare(0, 3, "Key") == 0) return std::string(1, char(tecla[3] - 'A' + 'a'));
  if (tecla.size() == 6 && tecla.compare(0, 5, "Digit") == 0) return tecla.substr(5);
  // "Numpad7" gives "KP_7"; longer Numpad names such as "NumpadAdd" fall through to the table
  // below.
  if (tecla.size() == 7 && tecla.compare(0, 6, "Numpad") == 0 && tecla[6] >= '0' && tecla[6] <= '9') {
    return "KP_" + tecla.substr(6);
  }
  // Function keys such as "F11" share their name with the X keysym and are returned unchanged.
  if (tecla.size() >= 2 && tecla[0] == 'F' && tecla[1] >= '0' && tecla[1] <= '9') return tecla;
  static constexpr std::pair<std::string_view, std::string_view> kNomes[] = {
      {"Space", "space"},
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"PrintScreen", "Print"},
      {"ScrollLock", "Scroll_Lock"},
      {"Pause", "Pause"},
      {"Backquote", "grave"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "KP_Decimal"},
      {"NumpadEnter", "KP_Enter"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"},
      {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeMute", "XF86AudioMute"},
      {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaStop", "XF86AudioStop"},
      {"MediaTrackNext", "XF86AudioNext"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
  };
  for (const auto& [codigo, nome] : kNomes) {
    if (tecla == codigo) return std::string(nome);
  }
  // An unknown name gives an empty text, which `capturar` treats as no symbol at all.
  return {};
}

// Maps the accelerator's modifier bits to the X core masks, with Alt as Mod1 and Super as Mod4;
// Control plus Shift gives ControlMask | ShiftMask.
unsigned mascara_x(uint8_t modificadores) {
  unsigned m = 0;
  if (modificadores & kModControl) m |= ControlMask;
  if (modificadores & kModShift) m |= ShiftMask;
  if (modificadores & kModAlt) m |= Mod1Mask;
  if (modificadores & kModSuper) m |= Mod4Mask;
  return m;
}

// The modifier bit that Num Lock sets on this server; 0 when none does.
unsigned mascara_do_num_lock(Display* x) {
  // Scans the eight modifier rows, each of `max_keypermod` keycodes, for the one that holds the
  // Num Lock key; on a server that puts it on Mod2 (row 4) the result is 1 << 4.
  const KeyCode num_lock = XKeysymToKeycode(x, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* mapa = XGetModifierMapping(x);
  if (mapa == nullptr) return 0;
  unsigned mascara = 0;
  for (int mod = 0; mod < 8 && mascara == 0; ++mod) {
    for (int i = 0; i < mapa->max_keypermod; ++i) {
      if (mapa->modifiermap[mod * mapa->max_keypermod + i] == num_lock) {
        mascara = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(mapa);
  return mascara;
}

// The key is grabbed in every state of Caps Lock and Num Lock: the server
// matches the modifier mask exactly.
std::vector<unsigned> variantes(Display* x) {
  const unsigned num = mascara_do_num_lock(x);
  if (num == 0) return {0, LockMask};
  return {0, LockMask, num, LockMask | num};
}

// Null both when there is no default display and when GDK runs on a display that is not X11.
GdkDisplay* display_x11() {
  GdkDisplay* d = gdk_display_get_default();
  return d != nullptr && GDK_IS_X11_DISPLAY(d) ? d : nullptr;
}

}  // namespace

TeclasX11::~TeclasX11() {
  // Grabs are let go and the filter removed only while an X display is still reachable.
  if (display_x11() == nullptr) return;
  for (const auto& c : capturas_) soltar(c);
  if (filtrando_) gdk_window_remove_filter(gdk_get_default_root_window(), filtrar, this);
}

Resultado<void> TeclasX11::disponivel() {
  if (display_x11() == nullptr) {
    return falha("global shortcuts need an X display, and this session has none (Wayland only)");
  }
  return {};
}

bool TeclasX11::agarrar(const Captura& c, int& erro) {
  GdkDisplay* d = display_x11();
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  const Window raiz = GDK_WINDOW_XID(gdk_get_default_root_window());
  // The trap syncs with the server before it answers, so a BadAccess of
  // any variant is seen here and not later by GDK's fatal handler.
  gdk_x11_display_error_trap_push(d);
  for (unsigned v : variantes(x)) {
    XGrabKey(x, static_cast<int>(c.codigo), c.mascara | v, raiz, False, GrabModeAsync, GrabModeAsync);
  }
  // Nonzero when the server refused any of the variants; the variants that did succeed are let go
  // below, so a capture is either fully grabbed or not at all.
  erro = gdk_x11_display_error_trap_pop(d);
  if (erro == 0) return true;
  soltar(c);
  return false;
}

void TeclasX11::soltar(const Captura& c) {
  GdkDisplay* d = display_x11();
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  const Window raiz = GDK_WINDOW_XID(gdk_get_default_root_window());
  // Ungrabbing only ever lets go of this client's own grabs.
  gdk_x11_display_error_trap_push(d);
  for (unsigned v : variantes(x)) XUngrabKey(x, static_cast<int>(c.codigo), c.mascara | v, raiz);
  gdk_x11_display_error_trap_pop_ignored(d);
}

Resultado<void> TeclasX11::capturar(const Acelerador& acelerador) {
  if (auto d = disponivel(); !d) return d;
  // The same accelerator registered twice succeeds without grabbing again.
  for (const auto& c : capturas_) {
    if (c.acelerador == acelerador) return {};
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display_x11());
  const std::string nome = nome_do_keysym(acelerador.tecla);
  // The keysym is looked up in the server's current keyboard map; a keysym that no key produces
  // gives keycode 0.
  const KeySym simbolo = nome.empty() ? NoSymbol : XStringToKeysym(nome.c_str());
  const KeyCode codigo = simbolo == NoSymbol ? 0 : XKeysymToKeycode(x, simbolo);
  if (codigo == 0) return falha("no key of this keyboard gives " + acelerador.tecla);

  Captura c{acelerador, codigo, mascara_x(acelerador.modificadores)};
  for (const auto& outra : capturas_) {
    // Two texts for one key of this keyboard (a layout may give both).
    if (outra.codigo == c.codigo && outra.mascara == c.mascara) {
      return falha("it is the same key as " + outra.acelerador.tecla + ", already registered");
    }
  }
  int erro = 0;
  if (!agarrar(c, erro)) {
    if (erro == BadAccess) return falha("another program has grabbed this key combination already");
    return falha("the X server refused to grab it (X error " + std::to_string(erro) + ")");
  }
  // The filter and detectable auto-repeat are set up once, after the first grab succeeds.
  if (!filtrando_) {
    // Holding a key sends repeated presses only, no release between them.
    Bool suportado = False;
    XkbSetDetectableAutoRepeat(x, True, &suportado);
    gdk_window_add_filter(gdk_get_default_root_window(), filtrar, this);
    filtrando_ = true;
  }
  // Recorded only after the grab succeeded, so every entry of `capturas_` is held by the server.
  capturas_.push_back(c);
  return {};
}

void TeclasX11::liberar(const Acelerador& acelerador) {
  auto it = std::find_if(capturas_.begin(), capturas_.end(),
                         [&](const Captura& c) { return c.acelerador == acelerador; });
  if (it == capturas_.end()) return;
  if (display_x11() != nullptr) soltar(*it);
  capturas_.erase(it);
  if (capturas_.empty() && filtrando_) {
    gdk_window_remove_filter(gdk_get_default_root_window(), filtrar, this);
    filtrando_ = false;
  }
}

GdkFilterReturn TeclasX11::filtrar(GdkXEvent* evento, GdkEvent*, gpointer dados) {
  auto* self = static_cast<TeclasX11*>(dados);
  const XEvent* e = static_cast<const XEvent*>(evento);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const bool pressionada = e->type == KeyPress;
  // The lock bits are masked off here because each capture stores its mask without them.
  const unsigned mascara = e->xkey.state & kModificadoresX;
  for (auto& c : self->capturas_) {
    if (c.codigo != e->xkey.keycode) continue;
    if (pressionada) {
      if (c.mascara != mascara) continue;
      // While a key is held, each repeated press is swallowed so the handler sees one press per
      // hold.
      if (c.pressionada) return GDK_FILTER_REMOVE;  // the key repeats
    } else if (!c.pressionada) {
      // A release counts whatever modifiers are still held: the user may
      // let go of them first.
      continue;
    }
    c.pressionada = pressionada;
    // The handler may let go of this very key: nothing of `c` is used after.
    const Acelerador a = c.acelerador;
    if (self->tratador_) self->tratador_(a, pressionada);
    // A matching event is kept from GDK's other handlers.
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace shell::gtk
