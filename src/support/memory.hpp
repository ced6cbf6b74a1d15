// Every heap allocation of the core goes through mimalloc, by way of this allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Writes "memory allocation of N bytes failed" to standard error and throws std::bad_alloc;
// the Python boundary turns that into MemoryError instead of ending the interpreter.
[[noreturn]] void allocation_failed(std::size_t bytes);

void* allocate_bytes(std::size_t bytes, std::size_t alignment);
// The same, but null when the memory cannot be had, for the few places that must never throw.
void* allocate_bytes_or_null(std::size_t bytes, std::size_t alignment) noexcept;
void free_bytes(void* pointer) noexcept;

// Hints that the line `bytes` past `at` will be read (or written) soon, for a walk that meets
// memory long out of the cache in the order it lies. A hint never faults, so it may point past the
// end of a block; the address is formed as an integer for the same reason.
inline void prefetch_ahead(const void* at, std::uintptr_t bytes) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + bytes));
}
inline void prefetch_ahead_for_write(const void* at, std::uintptr_t bytes) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + bytes), 1);
}

template <class T>
struct Allocator {
  using value_type = T;

  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) allocation_failed(static_cast<std::size_t>(-1));
    return static_cast<T*>(allocate_bytes(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* pointer, std::size_t) noexcept { free_bytes(pointer); }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;
using Text = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

}  // namespace ostrel
