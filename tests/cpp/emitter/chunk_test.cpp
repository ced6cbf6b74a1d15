#include "emitter/chunk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace ostrel {
namespace {

std::vector<std::uint8_t> bytes(const SerializedChunk& image) { return {image.begin(), image.end()}; }

TEST(ChunkConstants, DeduplicatesByTagAndExactPayload) {
  Chunk chunk;
  const double nan_a = std::numeric_limits<double>::quiet_NaN();
  const double nan_b = std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan_a) | 1);  // another NaN pattern
  struct Case {
    Constant constant;
    std::uint32_t expected;
  };
  Case cases[] = {
      {StringConstant{std::string_view("abc")}, 0},
      {StringConstant{Text("abc")}, 0},  // owned and borrowed texts compare by bytes
      {NumberConstant{0.0}, 1},
      {NumberConstant{-0.0}, 2},  // bit patterns differ
      {NumberConstant{0.0}, 1},
      {NumberConstant{nan_a}, 3},
      {NumberConstant{nan_a}, 3},  // equal NaN patterns merge
      {NumberConstant{nan_b}, 4},
      {OrdinalConstant{1}, 5},
      {NumberConstant{1.0}, 6},
      {StringConstant{std::string_view("1")}, 7},
      {TrueConstant{}, 8},
      {TrueConstant{}, 8},
      {FalseConstant{}, 9},
      {OrdinalConstant{1}, 5},
      {StringConstant{std::string_view("")}, 10},
      {StringConstant{Text("")}, 10},
      // Small integers are found apart from the other numbers: the edges of that range.
      {NumberConstant{255.0}, 11},
      {NumberConstant{256.0}, 12},
      {NumberConstant{0.5}, 13},
      {NumberConstant{255.0}, 11},
      {NumberConstant{-0.0}, 2},
      {NumberConstant{1.0}, 6},
  };
  for (auto& c : cases) EXPECT_EQ(chunk.add_constant(std::move(c.constant)), c.expected);
  EXPECT_EQ(chunk.constants.size(), 14u);
}

TEST(ChunkConstants, ManyDistinctEntriesKeepFirstIndexes) {
  Chunk chunk;
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(chunk.add_constant(NumberConstant{double(i)}), std::uint32_t(i));
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back("s" + std::to_string(i));
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(chunk.add_constant(StringConstant{std::string_view(texts[i])}), std::uint32_t(20000 + i));
  for (int i = 19999; i >= 0; --i) {
    ASSERT_EQ(chunk.add_constant(NumberConstant{double(i)}), std::uint32_t(i));
    ASSERT_EQ(chunk.add_constant(StringConstant{Text(texts[i])}), std::uint32_t(20000 + i));
  }
  EXPECT_EQ(chunk.constants.size(), 40000u);
}

TEST(ChunkSerialize, ImageWithOneStringConstant) {
  Chunk chunk;
  chunk.bytecode.append({93, 0, 0, 0, 96, 0, 95});
  chunk.add_constant(StringConstant{Text("ab")});
  auto image = Chunk::serialize(std::move(chunk));
  ASSERT_TRUE(image.ok());
  const std::vector<std::uint8_t> expected{
      22, 0, 0, 0,  // 15 + L
      7,  0, 0, 0,  // L
      93, 0, 0, 0, 96, 0, 95,
      7, 0, 0, 0,  // C
      5, 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(bytes(*image), expected);
}

TEST(ChunkSerialize, EveryRecordKindInTableOrder) {
  Chunk chunk;
  chunk.add_constant(NilConstant{});
  chunk.add_constant(TrueConstant{});
  chunk.add_constant(FalseConstant{});
  chunk.add_constant(OrdinalConstant{0x01020304});
  chunk.add_constant(NumberConstant{-0.0});
  chunk.add_constant(StringConstant{std::string_view("\xE4\xB8\xAD")});
  auto image = Chunk::serialize(std::move(chunk));
  ASSERT_TRUE(image.ok());
  const std::vector<std::uint8_t> expected{
      33, 0, 0, 0,  // no code, 25 bytes of records
      0, 0, 0, 0,
      25, 0, 0, 0,
      0, 1, 2,
      3, 4, 3, 2, 1,
      4, 0, 0, 0, 0, 0, 0, 0, 0x80,
      5, 3, 0, 0, 0, 0xE4, 0xB8, 0xAD};
  EXPECT_EQ(bytes(*image), expected);
}

TEST(ChunkSerialize, NoConstantsEndsWithZeroSectionLength) {
  Chunk chunk;
  chunk.bytecode.push_back(95);
  auto image = Chunk::serialize(std::move(chunk));
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(bytes(*image), (std::vector<std::uint8_t>{9, 0, 0, 0, 1, 0, 0, 0, 95, 0, 0, 0, 0}));
}

TEST(ChunkSerialize, ShortBytecodeIsAnInternalFailure) {
  Chunk chunk;
  chunk.bytecode.resize(7);
  auto image = Chunk::serialize(std::move(chunk));
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.failure().message().find("header"), Text::npos);
}

TEST(ChunkSerialize, TextTooLongForItsLengthFieldIsAnInternalFailure) {
  // A view over address space that is never read: the size check comes before any copy. It goes
  // into the table directly, since adding it through add_constant would hash its bytes.
  static const char probe = 0;
  Chunk chunk;
  chunk.constants.push_back(StringConstant{std::string_view(&probe, std::size_t{1} << 32)});
  auto image = Chunk::serialize(std::move(chunk));
  ASSERT_FALSE(image.ok());
  EXPECT_NE(image.failure().message().find("32-bit"), Text::npos);
}

TEST(ChunkInsertions, AppliedInOnePassBehindEachHead) {
  Chunk chunk;
  // Outer head at 8, inner head at 10; the inner one is filled first, as nesting does.
  chunk.bytecode.append({0, 40, 0, 1, 82});
  const auto outer = chunk.reserve_insertion(8);
  const auto inner = chunk.reserve_insertion(10);
  const std::uint8_t inner_bytes[] = {7};
  const std::uint8_t outer_bytes[] = {1, 2, 3};
  ASSERT_TRUE(chunk.fill_insertion(inner, 78, inner_bytes, 1).ok());
  EXPECT_FALSE(chunk.apply_insertions().ok());  // the outer slot is still open
  ASSERT_TRUE(chunk.fill_insertion(outer, 93, outer_bytes, 3).ok());
  ASSERT_TRUE(chunk.apply_insertions().ok());
  const std::vector<std::uint8_t> code(chunk.bytecode.begin() + 8, chunk.bytecode.end());
  EXPECT_EQ(code, (std::vector<std::uint8_t>{93, 1, 2, 3, 40, 78, 7, 1, 82}));
  EXPECT_FALSE(chunk.has_pending_insertions());
}

TEST(ChunkInsertions, PositionPastTheEndIsAnInternalFailure) {
  Chunk chunk;
  const auto slot = chunk.reserve_insertion(100);
  const std::uint8_t operand[] = {0};
  EXPECT_FALSE(chunk.fill_insertion(slot, 78, operand, 1).ok());
}

// The stream written through room made a page at a time, across reallocations of the block (with
// and without capacity reserved first), reads back byte for byte, moved and released.
TEST(CodeBuffer, KeepsEveryByteAcrossRoomStepsAndGrowth) {
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(reserved);
    CodeBuffer code(chunk_header_size);
    code.reserve(reserved);
    std::vector<std::uint8_t> expected(chunk_header_size, 0);
    for (std::size_t i = 0; expected.size() < 3 * CodeBuffer::room_step + 100; ++i) {
      const auto byte = static_cast<std::uint8_t>(i * 7);
      if (i % 3 == 0) {
        code.push_back(byte);
        expected.push_back(byte);
      } else {
        // Room for a wide form, fewer bytes written: the rest stays room.
        std::uint8_t* at = code.room(13);
        at[0] = byte;
        at[1] = static_cast<std::uint8_t>(byte + 1);
        code.advance(2);
        expected.insert(expected.end(), {byte, static_cast<std::uint8_t>(byte + 1)});
      }
    }
    ASSERT_EQ(std::vector<std::uint8_t>(code.begin(), code.end()), expected);
    code.resize(expected.size() + 5);  // lengthened with zeros
    expected.resize(expected.size() + 5);
    CodeBuffer moved = std::move(code);
    moved.append({1, 2});
    expected.insert(expected.end(), {1, 2});
    EXPECT_EQ(moved.size(), expected.size());
    const Vector<std::uint8_t> released = std::move(moved).release();
    EXPECT_EQ(std::vector<std::uint8_t>(released.begin(), released.end()), expected);
  }
}

}  // namespace
}  // namespace ostrel
