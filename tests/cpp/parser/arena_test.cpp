// The arena hands out aligned, disjoint memory for every size and alignment, within a block and
// across the start of new ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "parser/arena.hpp"

namespace ostrel::test {
namespace {

TEST(Arena, EverySizeAndAlignmentGetsAlignedDisjointMemory) {
  Arena arena;
  struct Piece {
    unsigned char* at;
    std::size_t bytes;
    unsigned char fill;
  };
  std::vector<Piece> pieces;
  // Odd sizes between aligned ones, and a few large requests that each open a block.
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::size_t alignment = std::size_t{1} << (i % 6);  // 1 to 32
    const std::size_t bytes = i % 997 == 0 ? 100000 + i : 1 + (i * 7) % 61;
    auto* at = static_cast<unsigned char*>(arena.allocate(bytes, alignment));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignment, 0u) << i;
    const auto fill = static_cast<unsigned char>(i);
    std::memset(at, fill, bytes);
    pieces.push_back(Piece{at, bytes, fill});
  }
  // Nothing written later reached into an earlier piece.
  for (const Piece& piece : pieces) {
    for (std::size_t k = 0; k < piece.bytes; ++k) ASSERT_EQ(piece.at[k], piece.fill);
  }
}

}  // namespace
}  // namespace ostrel::test
