// Box<T>: one owned heap value (allocated through mimalloc) with value semantics: copying a box
// copies the value (token kinds copy deeply). A box may be empty (null) only
// where a field says so (the optional delimiters of an interpolation fragment).
#pragma once

#include <new>
#include <utility>

#include "support/memory.hpp"

namespace ostrel {

template <class T>
class Box {
 public:
  Box() noexcept = default;
  Box(const Box& other) : pointer_(other.pointer_ ? create(*other.pointer_) : nullptr) {}
  Box(Box&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.pointer_ ? create(*other.pointer_) : nullptr;
      reset();
      pointer_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Box() { reset(); }

  template <class... Args>
  static Box make(Args&&... args) {
    Box box;
    box.pointer_ = create(std::forward<Args>(args)...);
    return box;
  }

  T& operator*() const noexcept { return *pointer_; }
  T* operator->() const noexcept { return pointer_; }
  T* get() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Hands the value over to the caller, who frees it by adopting it into a box again.
  T* release() noexcept { return std::exchange(pointer_, nullptr); }
  static Box adopt(T* pointer) noexcept {
    Box box;
    box.pointer_ = pointer;
    return box;
  }

  void reset() noexcept {
    if (pointer_) {
      pointer_->~T();
      free_bytes(pointer_);
      pointer_ = nullptr;
    }
  }

 private:
  template <class... Args>
  static T* create(Args&&... args) {
    void* memory = allocate_bytes(sizeof(T), alignof(T));
    try {
      return ::new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
      free_bytes(memory);
      throw;
    }
  }

  T* pointer_ = nullptr;
};

template <class T, class... Args>
Box<T> make_box(Args&&... args) {
  return Box<T>::make(std::forward<Args>(args)...);
}

}  // namespace ostrel
