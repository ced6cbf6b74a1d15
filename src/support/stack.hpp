// How much of the calling thread's stack is left, and what each recursive pass needs per level.
//
// The fixed depth bounds of the lexer and the parser make results the same everywhere on an
// ordinary stack; this guard keeps a thread with a small stack (or a sanitizer build, whose frames
// are several times larger) from running off its end. The lexer and the parser check the stack
// that remains at their recursion points, and the parser also refuses a tree too tall for the
// later passes to walk with what remains, so a compile that would run out ends in the lexer's or
// the parser's whole-pass failure before any later pass starts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Bytes of stack per level of each recursion, measured on the deepest input of each nesting
// family (tests/cpp/compile/stack_test.cpp measures them again) and rounded up with room to
// spare: at most 1767 per interpolation level in the lexer, 786 per nesting level in the parser,
// 209 per level of height in the walk and 737 in lowering. Sanitizer and unoptimised builds have
// much larger frames: their factor scales every figure.
namespace stack_cost {

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_STACK_SANITIZED 1
#endif
#endif

// Measured against the optimised build: an unoptimised AddressSanitizer build takes up to 4.6
// times the bytes per level, an optimised one less.
#if defined(OSTREL_STACK_SANITIZED) && !defined(__OPTIMIZE__)
inline constexpr std::size_t build_factor = 5;
#elif defined(OSTREL_STACK_SANITIZED) || !defined(__OPTIMIZE__)
inline constexpr std::size_t build_factor = 4;
#else
inline constexpr std::size_t build_factor = 1;
#endif

// One interpolation level of the lexer, with the driver's unwrapping of its tokens.
inline constexpr std::size_t lexer_level = 3072 * build_factor;
// One level of grammar nesting in the parser (its costliest rule).
inline constexpr std::size_t parser_level = 1536 * build_factor;
// One level of tree height in the passes after the parser: the diagnostics walk, the
// declaration pre-pass, lowering and patterns, whichever needs most. Times max_tree_depth it
// must stay inside an 8 MiB stack, so that the fixed bound is the one that holds there. The
// room above the optimised figure is wide because an unoptimised sanitizer build's frames shrink
// less than the optimised ones when a frame gets smaller.
inline constexpr std::size_t later_level = 1280 * build_factor;
// What the work below the deepest check may take: allocation, hashing, encoding, a leaf rule.
inline constexpr std::size_t reserve = 16 * 1024 * build_factor;
// The later passes' own check, the last line behind the parser's bound on the tree's height: it
// lies below what that bound leaves, so it trips only when a figure above is wrong.
inline constexpr std::size_t later_floor = reserve / 2;

}  // namespace stack_cost

// The stack of the thread that made it: where it ends, read from the thread's own limits. A
// default-made limit knows no end, and every check passes.
class StackLimit {
 public:
  StackLimit() = default;
  // The limits of the calling thread (cheap after a thread's first call).
  static StackLimit of_this_thread() noexcept;

  // Bytes between the caller's frame and the end of the stack.
  [[gnu::always_inline]] std::size_t remaining() const noexcept {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > low_ && here <= high_ ? here - low_ : unknown;
  }
  [[gnu::always_inline]] bool has(std::size_t bytes) const noexcept { return remaining() >= bytes; }

 private:
  // Outside the known stack (a stack the code switched to itself, or no limit known).
  static constexpr std::size_t unknown = ~std::size_t{0};
  std::uintptr_t low_ = 0;
  std::uintptr_t high_ = 0;
};

}  // namespace ostrel
