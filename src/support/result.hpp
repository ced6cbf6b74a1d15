// Internal failures: a broken invariant of the compiler, carried as a value to the one place that
// reports it (the Python boundary). Problems in the source are never failures; they are diagnostics.
//
// A failure never happens on valid input, yet every lowering and parsing call returns a Result:
// so a Failure is one pointer to details made on the heap only when it arises, and a Result is
// its value beside that pointer (null while the value is there), 8 to 16 bytes for the common ones.
#pragma once

#include <cstddef>
#include <memory>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/memory.hpp"

namespace ostrel {

// What a failure says and where it arose. The message's bytes follow the details in the same block.
struct FailureDetail {
  std::string_view message;
  std::source_location where;
};

namespace failure_detail {
// A failure that says nothing (made by default, or left behind by a move).
inline constexpr FailureDetail empty{};
// Stands for a failure whose details could not be allocated.
inline constexpr FailureDetail out_of_memory{"memory ran out while reporting an internal failure", {}};
// The details on the heap, or `out_of_memory` when the allocation fails: never throws.
[[gnu::cold]] const FailureDetail* make(std::string_view message, std::source_location where) noexcept;
// The same details again: a constant shared, details on the heap made afresh.
[[gnu::cold]] const FailureDetail* copy(const FailureDetail* detail) noexcept;
// Frees details made by `make` (not the constant ones).
[[gnu::cold]] void destroy(const FailureDetail* detail) noexcept;
}  // namespace failure_detail

class Failure {
 public:
  Failure() noexcept = default;
  Failure(std::string_view message, std::source_location where) noexcept
      : detail_(failure_detail::make(message, where)) {}
  Failure(Failure&& other) noexcept : detail_(std::exchange(other.detail_, &failure_detail::empty)) {}
  Failure(const Failure& other) noexcept : detail_(failure_detail::copy(other.detail_)) {}
  Failure& operator=(Failure&& other) noexcept {
    if (this != &other) {
      release();
      detail_ = std::exchange(other.detail_, &failure_detail::empty);
    }
    return *this;
  }
  Failure& operator=(const Failure& other) noexcept {
    if (this != &other) *this = Failure(other);
    return *this;
  }
  ~Failure() { release(); }

  std::string_view message() const noexcept { return detail_->message; }
  const std::source_location& where() const noexcept { return detail_->where; }
  // The details could not be allocated: the failure stands for memory running out.
  bool out_of_memory() const noexcept { return detail_ == &failure_detail::out_of_memory; }

 private:
  template <class>
  friend class Result;
  // Inside a Result only: no failure at all.
  explicit Failure(std::nullptr_t) noexcept : detail_(nullptr) {}
  bool none() const noexcept { return detail_ == nullptr; }
  // Testing for the empty constant here lets the compiler drop the call after a move.
  void release() noexcept {
    if (detail_ != nullptr && detail_ != &failure_detail::empty) [[unlikely]]
      failure_detail::destroy(detail_);
  }

  const FailureDetail* detail_ = &failure_detail::empty;
};

inline Failure failure(std::string_view message, std::source_location where = std::source_location::current()) {
  return Failure(message, where);
}

namespace result_detail {
// Where a Result keeps its value: raw storage, alive only while there is no failure.
template <class T>
union Slot {
  Slot() noexcept {}
  ~Slot() {}
  T value;
};
// An empty value (Done) takes no room and is always there.
template <class T>
struct EmptySlot {
  [[no_unique_address]] T value;
};
template <class T>
inline constexpr bool takes_no_room =
    std::is_empty_v<T> && std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>;
}  // namespace result_detail

// Either a value or the Failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)  // NOLINT(google-explicit-constructor)
      : failure_(nullptr) {
    if constexpr (!result_detail::takes_no_room<T>) std::construct_at(&slot_.value, std::move(value));
  }
  Result(Failure failure) noexcept : failure_(std::move(failure)) {}  // NOLINT

  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : failure_(nullptr) {
    if (other.ok()) {
      if constexpr (!result_detail::takes_no_room<T>) std::construct_at(&slot_.value, std::move(other.slot_.value));
    } else {
      failure_ = std::move(other.failure_);
    }
  }
  Result(const Result& other)
    requires std::is_copy_constructible_v<T>
      : failure_(nullptr) {
    if (other.ok()) {
      if constexpr (!result_detail::takes_no_room<T>) std::construct_at(&slot_.value, other.slot_.value);
    } else {
      failure_ = other.failure_;
    }
  }
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      this->~Result();
      std::construct_at(this, std::move(other));
    }
    return *this;
  }
  Result& operator=(const Result& other)
    requires std::is_copy_constructible_v<T>
  {
    if (this != &other) *this = Result(other);
    return *this;
  }
  ~Result() {
    if constexpr (!result_detail::takes_no_room<T>) {
      if (ok()) std::destroy_at(&slot_.value);
    }
  }

  // Failures are rare: the expectation keeps the code that passes one up out of the hot path.
  bool ok() const noexcept { return __builtin_expect(failure_.none(), true); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return slot_.value; }
  const T& value() const& { return slot_.value; }
  T&& value() && { return std::move(slot_.value); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }

  Failure& failure() & { return failure_; }
  Failure&& failure() && { return std::move(failure_); }

 private:
  Failure failure_;
  [[no_unique_address]] std::conditional_t<result_detail::takes_no_room<T>, result_detail::EmptySlot<T>,
                                           result_detail::Slot<T>> slot_;
};

}  // namespace ostrel
