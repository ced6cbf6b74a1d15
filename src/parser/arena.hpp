// The memory of one syntax tree: nodes, lists and the tokens the parser makes live in an arena
// owned by the compile. Nodes hold plain pointers into it and are trivially destructible, so
// releasing a tree of any shape is one pass over the arena's blocks plus one pass over the few
// objects that own heap memory (parser-made tokens); nothing recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "support/memory.hpp"

namespace ostrel {

// A fixed list inside the arena: the arena owns the items, the list only points at them.
template <class T>
struct List {
  T* items = nullptr;
  std::uint32_t count = 0;

  T* begin() const noexcept { return items; }
  T* end() const noexcept { return items + count; }
  std::size_t size() const noexcept { return count; }
  bool empty() const noexcept { return count == 0; }
  T& operator[](std::size_t index) const noexcept { return items[index]; }
  T& back() const noexcept { return items[count - 1]; }
};

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { release(); }

  // Inline: every node and list takes this path, and the block is almost never full. Before the
  // first block the cursor and the limit are both null, so the limit test sends it there too.
  // Requests are rounded up to the grain, so the cursor stays at a multiple of it and a request
  // aligned to no more (nearly every one) takes no alignment step.
  static constexpr std::size_t grain = 8;
  static constexpr std::size_t rounded(std::size_t bytes) noexcept { return (bytes + grain - 1) & ~(grain - 1); }
  void* allocate(std::size_t bytes, std::size_t alignment) {
    bytes = rounded(bytes);
    auto cursor = reinterpret_cast<std::uintptr_t>(cursor_);
    if (alignment > grain) cursor = (cursor + alignment - 1) & ~(alignment - 1);
    if (cursor + bytes > reinterpret_cast<std::uintptr_t>(limit_)) {
      return allocate_in_new_block(bytes, alignment);
    }
    cursor_ = reinterpret_cast<char*>(cursor + bytes);
    return reinterpret_cast<void*>(cursor);
  }

  // Constructs a T in the arena. A T that owns heap memory is registered so that the arena runs
  // its destructor on release, exactly once.
  template <class T, class... Args>
  T* make(Args&&... args) {
    void* memory = allocate(sizeof(T), alignof(T));
    T* object = ::new (memory) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      add_cleanup([](void* pointer) noexcept { static_cast<T*>(pointer)->~T(); }, object);
    }
    return object;
  }

  // Copies the items of a growable list into a fixed arena list.
  template <class T, class Source>
  List<T> list(const Source& source) {
    static_assert(std::is_trivially_destructible_v<T>, "arena lists hold plain data");
    List<T> result;
    if (source.empty()) return result;
    const std::size_t count = source.size();
    result.items = static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    // Most lists hold one to three items: copied in place, they cost no call.
    if (count <= 3) {
      auto from = source.begin();
      ::new (result.items) T(*from);
      if (count > 1) ::new (result.items + 1) T(*++from);
      if (count > 2) ::new (result.items + 2) T(*++from);
    } else {
      std::uninitialized_copy(source.begin(), source.end(), result.items);
    }
    result.count = static_cast<std::uint32_t>(count);
    return result;
  }

  // Takes back a list made last, whose items nothing kept, for what comes next to reuse; a list
  // made before anything else stays where it is.
  template <class T>
  void give_back(List<T> list) noexcept {
    static_assert(std::is_trivially_destructible_v<T>, "arena lists hold plain data");
    if (list.empty()) return;
    if (reinterpret_cast<char*>(list.items) + rounded(sizeof(T) * list.size()) == cursor_) cursor_ = reinterpret_cast<char*>(list.items);
  }

  // Releases everything: destructors of registered objects in reverse order, then the blocks.
  void release() noexcept;

  std::size_t bytes_reserved() const noexcept { return reserved_; }
  // What the blocks hold so far, their headers and the ends left unused before a new one included.
  std::size_t bytes_used() const noexcept { return reserved_ - static_cast<std::size_t>(limit_ - cursor_); }

 private:
  struct Block {
    Block* next;
    std::size_t size;
  };
  static_assert(sizeof(Block) % grain == 0, "a block's first byte after its header lies on the grain");
  struct Cleanup {
    void (*destroy)(void*) noexcept;
    void* object;
    Cleanup* next;
  };

  void* allocate_in_new_block(std::size_t bytes, std::size_t alignment);
  void add_cleanup(void (*destroy)(void*) noexcept, void* object);

  Block* blocks_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Cleanup* cleanups_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace ostrel
