// `Result<T>`: a value or an `Error`, in place of exceptions.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "errors/error.h"

namespace hd {

// The variant's index is the whole state: 0 holds the value, 1 the error. Callers test `ok()`
// before reading either side; with asserts compiled out, reading the wrong side makes `std::get`
// throw `std::bad_variant_access`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // Lets a function returning `Result<std::string>` return a string literal, which would otherwise
  // need two user-defined conversions. T, Error and Result itself are excluded so that they reach
  // their own constructors.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  // Tests success, not the value: a `Result<bool>` holding false still converts to true.
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  // Moving the value out leaves the index at 0, so `ok()` stays true afterwards although the value
  // is moved from.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  // Adds a context layer to a failure; a success passes through.
  Result with_context(std::string message) && {
    if (ok()) return std::move(*this);
    // The rvalue `context` overload is chosen, and the layered error becomes a Result again
    // through the Error constructor.
    return std::get<1>(std::move(state_)).context(std::move(message));
  }

 private:
  std::variant<T, Error> state_;
};

// Success is the absence of an error, so a default-constructed status, or `return {};`, means
// success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

  Result with_context(std::string message) && {
    if (ok()) return {};
    return std::move(*error_).context(std::move(message));
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace hd

#define HD_CONCAT_INNER(a, b) a##b
#define HD_CONCAT(a, b) HD_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                   \
  do {                                                          \
    auto&& hd_status_ = (expr);                                 \
    if (!hd_status_.ok()) return std::move(hd_status_).error(); \
  } while (false)

// `ASSIGN_OR_RETURN(auto x, f());` declares x from the value of f() or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(HD_CONCAT(hd_result_, __LINE__), lhs, expr)
// Expands to several statements, because `lhs` may declare a variable that must outlive the macro.
// It therefore cannot be the body of an `if` without braces.
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
