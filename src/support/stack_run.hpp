// A run of entries on top of a stack that is reused for every run of its kind.
#pragma once

#include <cstddef>
#include <span>

#include "support/memory.hpp"

namespace ostrel {

// The entries one reader pushes on a shared stack, released when the run ends. Nested readers
// push and release theirs on top in between, so the run stays whole and nothing is allocated
// once the stack has grown to the widest nesting. A run reaches to the top of its stack: its size
// and span are those of the top run only, and its entries are read by index, since pushes above
// may move the stack.
template <class T>
class StackRun {
 public:
  explicit StackRun(Vector<T>& stack) noexcept : stack_(stack), base_(stack.size()) {}
  StackRun(const StackRun&) = delete;
  StackRun& operator=(const StackRun&) = delete;
  ~StackRun() { stack_.resize(base_); }

  void push_back(const T& value) { stack_.push_back(value); }
  std::size_t size() const noexcept { return stack_.size() - base_; }
  bool empty() const noexcept { return size() == 0; }
  T& operator[](std::size_t i) noexcept { return stack_[base_ + i]; }
  const T& operator[](std::size_t i) const noexcept { return stack_[base_ + i]; }
  const T* begin() const noexcept { return stack_.data() + base_; }
  const T* end() const noexcept { return stack_.data() + stack_.size(); }
  std::span<const T> view() const noexcept { return {begin(), size()}; }

 private:
  Vector<T>& stack_;
  std::size_t base_;
};

}  // namespace ostrel
