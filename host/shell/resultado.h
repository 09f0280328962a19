// Value-or-error-text result used across the shell interface.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

// The error text carried by a failed result.
struct Erro {
  std::string texto;
};

template <class T>
class Resultado {
 public:
  // Index 0 holds the value and index 1 the error. Building by index keeps the two alternatives
  // apart even if T could be built from an Erro.
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}  // NOLINT: implicit by design
  Resultado(Erro erro) : v_(std::in_place_index<1>, std::move(erro)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of an error result makes std::get throw std::bad_variant_access.
  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  // Returns a copy of the value, or padrao when the result holds an error.
  T valor_ou(T padrao) const { return ok() ? std::get<0>(v_) : std::move(padrao); }

  // Valid only on an error; std::get throws when the result holds a value.
  const std::string& erro() const { return std::get<1>(v_).texto; }

 private:
  std::variant<T, Erro> v_;
};

// With no value to carry, success is just the absence of an error.
template <>
class Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Erro erro) : erro_(std::move(erro)) {}  // NOLINT

  bool ok() const { return !erro_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Meaningful only when ok() is false.
  const std::string& erro() const { return erro_->texto; }

 private:
  std::optional<Erro> erro_;
};

// Lets a function returning any Resultado<T> write return falha("...").
inline Erro falha(std::string texto) { return Erro{std::move(texto)}; }

}  // namespace shell
