// A collision-free hash of the one-word keywords, found at build time from keywords.def, so
// that the identifier scanner tells a keyword from a name with one multiply, one table probe and
// one compare. Internal to the lexer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lexer/token.hpp"

namespace ostrel::lexer_detail {

inline constexpr std::size_t keyword_max_length = 8;  // the packed compare holds this many bytes
inline constexpr unsigned keyword_slot_bits = 7;

// The bytes of a text of at most keyword_max_length bytes, little end first: a word's bytes as one
// little-endian load would read them, zero above its length.
constexpr std::uint64_t pack_keyword_bytes(const char* text, std::size_t size) noexcept {
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < size; ++i) packed |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return packed;
}

// The slot of packed bytes: the top bits of their product with the table's multiplier, which
// every byte reaches.
constexpr std::size_t keyword_slot(std::uint64_t multiplier, std::uint64_t packed) noexcept {
  return static_cast<std::size_t>((packed * multiplier) >> (64 - keyword_slot_bits));
}

// Keywords holding a space ("not in") are made by the scanner from two words, never looked up.
constexpr bool is_word_keyword(std::string_view text) noexcept { return text.find(' ') == std::string_view::npos; }

// The first odd multiplier of a fixed pseudo-random sequence that sends no two keywords to one
// slot; 0 when none of those tried does.
constexpr std::uint64_t find_keyword_multiplier() {
  std::uint64_t candidate = 0x9E3779B97F4A7C15ULL;
  for (int attempt = 0; attempt < 20000; ++attempt) {
    candidate = candidate * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::uint64_t multiplier = candidate | 1;
    std::array<bool, std::size_t{1} << keyword_slot_bits> used{};
    bool collision = false;
    for (std::size_t i = 0; i < keyword_count && !collision; ++i) {
      const std::string_view text = detail::keyword_texts[i];
      if (!is_word_keyword(text)) continue;
      const std::size_t slot = keyword_slot(multiplier, pack_keyword_bytes(text.data(), text.size()));
      collision = used[slot];
      used[slot] = true;
    }
    if (!collision) return multiplier;
  }
  return 0;
}

inline constexpr std::uint64_t keyword_multiplier = find_keyword_multiplier();
static_assert(keyword_multiplier != 0, "no collision-free keyword hash among the multipliers tried");

struct KeywordSlot {
  std::uint64_t packed = 0;  // 0: an empty slot
  std::uint8_t length = 0;
  Keyword keyword{};
};

constexpr bool keyword_lengths_fit() {
  for (std::size_t i = 0; i < keyword_count; ++i) {
    if (detail::keyword_texts[i].empty() || detail::keyword_texts[i].size() > keyword_max_length) return false;
  }
  return true;
}
static_assert(keyword_lengths_fit());

constexpr std::array<KeywordSlot, std::size_t{1} << keyword_slot_bits> make_keyword_slots() {
  std::array<KeywordSlot, std::size_t{1} << keyword_slot_bits> slots{};
  for (std::size_t i = 0; i < keyword_count; ++i) {
    const std::string_view text = detail::keyword_texts[i];
    if (!is_word_keyword(text)) continue;
    const std::uint64_t packed = pack_keyword_bytes(text.data(), text.size());
    KeywordSlot& slot = slots[keyword_slot(keyword_multiplier, packed)];
    slot.packed = packed;
    slot.length = static_cast<std::uint8_t>(text.size());
    slot.keyword = static_cast<Keyword>(i);
  }
  return slots;
}

inline constexpr std::array<KeywordSlot, std::size_t{1} << keyword_slot_bits> keyword_slots = make_keyword_slots();

// The keyword whose text is exactly `text`, for texts without a space.
constexpr std::optional<Keyword> find_word_keyword(std::string_view text) noexcept {
  if (text.empty() || text.size() > keyword_max_length) return std::nullopt;
  const std::uint64_t packed = pack_keyword_bytes(text.data(), text.size());
  const KeywordSlot& slot = keyword_slots[keyword_slot(keyword_multiplier, packed)];
  if (slot.length != text.size() || slot.packed != packed) return std::nullopt;
  return slot.keyword;
}

// The same for the packed bytes of a word of 1 to keyword_max_length bytes none of which is zero
// (a name's), so that equal packed bytes mean equal lengths too.
inline std::optional<Keyword> find_packed_keyword(std::uint64_t packed) noexcept {
  const KeywordSlot& slot = keyword_slots[keyword_slot(keyword_multiplier, packed)];
  if (slot.packed != packed) return std::nullopt;
  return slot.keyword;
}

}  // namespace ostrel::lexer_detail
