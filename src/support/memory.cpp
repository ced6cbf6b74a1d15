/*
 * Routes allocations to mimalloc, using its aligned call only above max_align_t alignment, and
 * reports a failed allocation on standard error before throwing std::bad_alloc.
 */
#include "support/memory.hpp"

#include <mimalloc.h>

#include <cstdio>

namespace ostrel {

void allocation_failed(std::size_t bytes) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", bytes);
  throw std::bad_alloc();
}

void* allocate_bytes_or_null(std::size_t bytes, std::size_t alignment) noexcept {
  return alignment <= alignof(std::max_align_t) ? mi_malloc(bytes) : mi_malloc_aligned(bytes, alignment);
}

void* allocate_bytes(std::size_t bytes, std::size_t alignment) {
  void* pointer = allocate_bytes_or_null(bytes, alignment);
  // Null for a zero-byte request is passed back, not reported as a failure.
  if (pointer == nullptr && bytes != 0) allocation_failed(bytes);
  return pointer;
}

void free_bytes(void* pointer) noexcept { mi_free(pointer); }

}  // namespace ostrel
