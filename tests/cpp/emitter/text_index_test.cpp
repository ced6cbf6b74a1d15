#include "support/text_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Short texts are keys by their bytes packed into one word: a byte lost or misplaced by the
// packing would merge two names. Every length around the inline limit, every position changed,
// and texts that are prefixes of each other (zero bytes included) must stay apart.
TEST(TextIndex, TellsApartTextsDifferingInOneByteOrInLength) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 10; ++n) {
    const std::string base(n, 'a');
    texts.push_back(base);
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      texts.push_back(changed);
      changed[i] = '\0';
      texts.push_back(changed);
    }
  }
  texts.push_back(std::string("a\0", 2));  // beside "a" and "a\0\0"
  texts.push_back(std::string("\0\0\0\0\0\0\0", 7));
  TextIndex index;
  const auto stored = [&](std::uint32_t id) { return std::string_view(texts[id]); };
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto key = TextIndex::key(texts[i]);
    const std::uint32_t found = index.find(key, texts[i], stored);
    if (found != 0) {
      ids.push_back(found - 1);  // a repeat of an earlier text
      ASSERT_EQ(texts[found - 1], texts[i]);
      continue;
    }
    index.insert(key, static_cast<std::uint32_t>(i));
    ids.push_back(static_cast<std::uint32_t>(i));
  }
  // Every text is found again as itself, after the table has grown past its first size.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint32_t found = index.find(TextIndex::key(texts[i]), texts[i], stored);
    ASSERT_NE(found, 0u) << i;
    EXPECT_EQ(found - 1, ids[i]);
    EXPECT_EQ(texts[found - 1], texts[i]);
  }
}

// Room made while the index holds texts moves them into the larger table: each is still found as
// itself, and texts added afterwards are too, at either load the index grows past.
template <class Index>
void expect_reserve_keeps_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 40; ++i) texts.push_back((i % 2 == 0 ? "n" : "a_longer_name_") + std::to_string(i));
  const auto stored = [&](std::uint32_t id) { return std::string_view(texts[id]); };
  Index index;
  const auto add = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) index.insert(TextIndex::key(texts[i]), static_cast<std::uint32_t>(i));
  };
  add(0, 20);
  index.reserve(200);
  index.reserve(4);  // less than it has: nothing moves
  add(20, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(index.find(TextIndex::key(texts[i]), texts[i], stored), i + 1) << texts[i];
  EXPECT_EQ(index.find(TextIndex::key("n1"), "n1", stored), 0u);
}
TEST(TextIndex, ReserveOnAFilledIndexKeepsItsTexts) {
  expect_reserve_keeps_texts<TextIndex>();
  expect_reserve_keeps_texts<BasicTextIndex<3>>();
}

}  // namespace
}  // namespace ostrel
