// Managed state: one object per type, placed once, alive for the process.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace shell {

class EstadoGerenciado {
 public:
  // Places a T; a second placement of the same type is refused (false).
  template <class T, class... A>
  bool gerenciar(A&&... args) {
    std::lock_guard<std::mutex> trava(mutex_);
    auto [it, novo] = objetos_.try_emplace(std::type_index(typeid(T)));
    if (!novo) return false;
    it->second = std::shared_ptr<void>(std::make_shared<T>(std::forward<A>(args)...));
    return true;
  }

  // Nothing when no T was placed.
  template <class T>
  T* obter() const {
    std::lock_guard<std::mutex> trava(mutex_);
    auto it = objetos_.find(std::type_index(typeid(T)));
    return it == objetos_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objetos_;
};

}  // namespace shell
