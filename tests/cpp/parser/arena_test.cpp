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

TEST(Arena, GivesBackOnlyTheListMadeLast) {
  Arena arena;
  const std::vector<std::uint32_t> three{1, 2, 3};
  arena.allocate(8, 8);  // the lists below do not open the arena's first block
  // The last list made comes back and the next request reuses its memory.
  List<std::uint32_t> last = arena.list<std::uint32_t>(three);
  const std::size_t used = arena.bytes_used();
  arena.give_back(last);
  EXPECT_LT(arena.bytes_used(), used);
  EXPECT_EQ(arena.allocate(4, 4), static_cast<void*>(last.items));
  // A list with anything made after it stays, and so does what follows it.
  List<std::uint32_t> earlier = arena.list<std::uint32_t>(three);
  auto* after = static_cast<std::uint32_t*>(arena.allocate(4, 4));
  *after = 7;
  const std::size_t before = arena.bytes_used();
  arena.give_back(earlier);
  EXPECT_EQ(arena.bytes_used(), before);
  EXPECT_EQ(earlier[2], 3u);
  EXPECT_EQ(*after, 7u);
}

}  // namespace
}  // namespace ostrel::test
