// Internal failures: a broken invariant of the compiler, carried as a value to the one place that
// reports it (the Python boundary). Problems in the source are never failures; they are diagnostics.
#pragma once

#include <source_location>
#include <string_view>
#include <utility>
#include <variant>

#include "support/memory.hpp"

namespace ostrel {

struct Failure {
  Text message;
  std::source_location where;
};

inline Failure failure(std::string_view message, std::source_location where = std::source_location::current()) {
  return Failure{Text(message), where};
}

// Either a value or the Failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }

  Failure& failure() & { return std::get<1>(state_); }
  Failure&& failure() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace ostrel
