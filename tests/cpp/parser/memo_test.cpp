// The memos behind the rules a backtrack may come back to: values logged before and after their
// tables are first built are all found, and only under their own keys.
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
  // Cleared for the next stream, with its table built: nothing of the last stream is found.
  RereadMemo<int> spare;
  spare.swap(memo);
  EXPECT_EQ(*spare.find(5, key(5, 1)), 51);
  spare.clear();
  EXPECT_EQ(spare.find(5, key(5, 1)), nullptr);
  spare.insert(9, key(9, 1), 91);
  spare.insert(2, key(2, 1), 21);
  EXPECT_EQ(spare.find(3, key(3, 1)), nullptr);
  EXPECT_EQ(*spare.find(2, key(2, 1)), 21);
  EXPECT_EQ(*spare.find(9, key(9, 1)), 91);
  EXPECT_EQ(memo.find(5, key(5, 1)), nullptr);
}

// The prefix reads: answered from the log while questions stay near its end, and from the table
// after a question or a start that the log cannot take, with reads still open across the change.
TEST(PrefixMemo, AnswersTheSameBeforeAndAfterItBecomesATable) {
  auto* const a = reinterpret_cast<Expression*>(std::uintptr_t{0x100});
  auto* const b = reinterpret_cast<Expression*>(std::uintptr_t{0x200});
  const std::uint32_t count = 64;
  // One run turns into a table by asking for a read far behind, one by starting a read behind
  // the furthest start, both while a read is open; one only after every read is finished.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    PrefixMemo memo;
    PrefixMemo::Read read{};
    EXPECT_FALSE(memo.find(0, count, read));
    const std::uint32_t outer = memo.start(2, count);  // open until the end
    const std::uint32_t first = memo.start(3, count);
    memo.finish(3, first, a, 5);
    for (std::uint32_t p = 5; p < 20; ++p) memo.finish(p, memo.start(p, count), p % 2 == 0 ? b : nullptr, p + 1);
    if (variant == 0) {
      EXPECT_TRUE(memo.find(3, count, read));
    }
    if (variant == 1) memo.finish(4, memo.start(4, count), b, 5);
    if (variant != 2) {
      EXPECT_FALSE(memo.find(2, count, read));  // still open
    }
    EXPECT_FALSE(memo.find(21, count, read));
    ASSERT_TRUE(memo.find(19, count, read));
    EXPECT_EQ(read.result, nullptr);
    EXPECT_EQ(read.end, 20u);
    ASSERT_TRUE(memo.find(18, count, read));
    EXPECT_EQ(read.result, b);
    memo.finish(2, outer, a, 30);
    ASSERT_TRUE(memo.find(2, count, read));
    EXPECT_EQ(read.result, a);
    EXPECT_EQ(read.end, 30u);
    ASSERT_TRUE(memo.find(3, count, read));
    EXPECT_EQ(read.end, 5u);
    EXPECT_EQ(memo.find(4, count, read), variant == 1);
    memo.clear();
    EXPECT_FALSE(memo.find(3, count, read));
  }
}

// The compact log keeps a tag in the low bits of each node's address: every tag, a null result
// and the end come back whole under their own keys, before and after the table is built.
TEST(RereadMemo, CompactLogKeepsTagResultAndEnd) {
  struct Value {
    Expression* result;
    std::uint32_t end;
  };
  RereadMemo<Value, TaggedNodeLog<Value, 3>> memo;
  auto* const node = reinterpret_cast<Expression*>(std::uintptr_t{0x7ff8});
  const std::uint32_t far_end = 0xFFFFFFFFu;
  for (std::uint64_t tag = 0; tag < 8; ++tag) {
    memo.insert(10, key(10, tag), Value{tag % 2 == 0 ? node : nullptr, tag == 7 ? far_end : 20 + std::uint32_t(tag)});
  }
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t tag = 0; tag < 8; ++tag) {
      const Value* found = memo.find(10, key(10, tag));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->result, tag % 2 == 0 ? node : nullptr);
      EXPECT_EQ(found->end, tag == 7 ? far_end : 20 + tag);
    }
    EXPECT_EQ(memo.find(9, key(9, 0)), nullptr);
    if (round == 0) {
      memo.insert(3, key(3, 5), Value{node, 4});  // logged after the table was built
    } else {
      ASSERT_NE(memo.find(3, key(3, 5)), nullptr);
      EXPECT_EQ(memo.find(3, key(3, 5))->result, node);
    }
  }
}

}  // namespace
}  // namespace ostrel::test
