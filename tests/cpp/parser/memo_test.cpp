// The memo behind the rules a backtrack may come back to: values logged before and after its
// table is first built are all found, and only under their own key.
#include <gtest/gtest.h>

#include <cstdint>

#include "parser/parser_impl.hpp"

namespace ostrel::test {
namespace {

std::uint64_t key(std::uint32_t position, std::uint64_t rule) { return (std::uint64_t{position} << 3) | rule; }

TEST(RereadMemo, FindsEveryStoredKeyAndNothingElse) {
  RereadMemo<int> memo;
  EXPECT_EQ(memo.find(0, key(0, 0)), nullptr);
  memo.insert(7, key(7, 1), 71);
  memo.insert(3, key(3, 1), 31);
  memo.insert(3, key(3, 2), 32);
  // Past every stored position: nothing, without building the table.
  EXPECT_EQ(memo.find(8, key(8, 1)), nullptr);
  ASSERT_NE(memo.find(3, key(3, 2)), nullptr);
  EXPECT_EQ(*memo.find(3, key(3, 2)), 32);
  EXPECT_EQ(*memo.find(7, key(7, 1)), 71);
  EXPECT_EQ(memo.find(7, key(7, 2)), nullptr);
  EXPECT_EQ(memo.find(5, key(5, 1)), nullptr);
  // Stored after the table was built: below the furthest position (after a backtrack) and past it.
  memo.insert(5, key(5, 1), 51);
  memo.insert(12, key(12, 0), 120);
  EXPECT_EQ(*memo.find(5, key(5, 1)), 51);
  EXPECT_EQ(*memo.find(12, key(12, 0)), 120);
  EXPECT_EQ(*memo.find(3, key(3, 1)), 31);
  EXPECT_EQ(memo.find(12, key(12, 1)), nullptr);
}

}  // namespace
}  // namespace ostrel::test
