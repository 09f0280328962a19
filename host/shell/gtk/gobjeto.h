// Small owners for GObjects and g_free'd memory.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace shell::gtk {

template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  static Ref adotar(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref compartilhar(T* p) {
    if (p) g_object_ref(p);
    return adotar(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes a g_free'd string; nullptr gives "".
inline std::string texto_livre(gchar* s) {
  std::string t = s ? s : "";
  g_free(s);
  return t;
}

}  // namespace shell::gtk
