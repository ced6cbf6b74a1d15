// A collision-free hash of the one-word keywords, found at build time from keywords.def, so
// that the identifier scanner tells a keyword from a name with one table probe and one compare.
// Internal to the lexer.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "lexer/token.hpp"

namespace ostrel::lexer_detail {

inline constexpr std::size_t keyword_max_length = 8;  // the packed compare holds this many bytes
inline constexpr std::size_t keyword_slot_count = 128;

// The hash mixes the first byte, the last two bytes and the length: the smallest set of bytes
// that tells every pair of keywords apart (`true`/`type` share first, last and length,
// `while`/`where` the first two and last).
struct KeywordHashFactors {
  unsigned first = 0;
  unsigned penultimate = 0;
  unsigned last = 0;
};

constexpr std::size_t keyword_hash(const KeywordHashFactors& f, const char* text, std::size_t size) noexcept {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(text[at])); };
  const unsigned penultimate = size >= 2 ? byte(size - 2) : 0;
  return (byte(0) * f.first + penultimate * f.penultimate + byte(size - 1) * f.last + size) % keyword_slot_count;
}

// The bytes of a text of at most keyword_max_length bytes, little end first.
constexpr std::uint64_t pack_keyword_bytes(const char* text, std::size_t size) noexcept {
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < size; ++i) packed |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return packed;
}

// Keywords holding a space ("not in") are made by the scanner from two words, never looked up.
constexpr bool is_word_keyword(std::string_view text) noexcept { return text.find(' ') == std::string_view::npos; }

constexpr KeywordHashFactors find_keyword_hash_factors() {
  for (unsigned first = 1; first < 32; ++first) {
    for (unsigned penultimate = 0; penultimate < 32; ++penultimate) {
      for (unsigned last = 1; last < 32; ++last) {
        const KeywordHashFactors factors{first, penultimate, last};
        std::array<bool, keyword_slot_count> used{};
        bool collision = false;
        for (std::size_t i = 0; i < keyword_count && !collision; ++i) {
          const std::string_view text = detail::keyword_texts[i];
          if (!is_word_keyword(text)) continue;
          const std::size_t slot = keyword_hash(factors, text.data(), text.size());
          collision = used[slot];
          used[slot] = true;
        }
        if (!collision) return factors;
      }
    }
  }
  return KeywordHashFactors{};
}

inline constexpr KeywordHashFactors keyword_hash_factors = find_keyword_hash_factors();
static_assert(keyword_hash_factors.first != 0, "no collision-free keyword hash in the searched range");

struct KeywordSlot {
  std::uint64_t packed = 0;
  std::uint8_t length = 0;  // 0: an empty slot
  Keyword keyword{};
};

constexpr std::array<KeywordSlot, keyword_slot_count> make_keyword_slots() {
  std::array<KeywordSlot, keyword_slot_count> slots{};
  for (std::size_t i = 0; i < keyword_count; ++i) {
    const std::string_view text = detail::keyword_texts[i];
    if (!is_word_keyword(text)) continue;
    KeywordSlot& slot = slots[keyword_hash(keyword_hash_factors, text.data(), text.size())];
    slot.packed = pack_keyword_bytes(text.data(), text.size());
    slot.length = static_cast<std::uint8_t>(text.size());
    slot.keyword = static_cast<Keyword>(i);
  }
  return slots;
}

inline constexpr std::array<KeywordSlot, keyword_slot_count> keyword_slots = make_keyword_slots();

constexpr bool keyword_lengths_fit() {
  for (std::size_t i = 0; i < keyword_count; ++i) {
    if (detail::keyword_texts[i].empty() || detail::keyword_texts[i].size() > keyword_max_length) return false;
  }
  return true;
}
static_assert(keyword_lengths_fit());

// The keyword whose text is exactly `text`, for texts without a space.
constexpr std::optional<Keyword> find_word_keyword(std::string_view text) noexcept {
  if (text.empty() || text.size() > keyword_max_length) return std::nullopt;
  const KeywordSlot& slot = keyword_slots[keyword_hash(keyword_hash_factors, text.data(), text.size())];
  if (slot.length != text.size() || slot.packed != pack_keyword_bytes(text.data(), text.size())) return std::nullopt;
  return slot.keyword;
}

// The same for the word of `length` bytes at `at` in a text of `size` bytes: with 8 bytes of
// text from `at` on (and a little-endian machine), they are read as one word and masked
// instead of packed byte by byte.
inline std::optional<Keyword> find_word_keyword_at(const unsigned char* bytes, std::size_t at, std::size_t length,
                                                   std::size_t size) noexcept {
  const char* text = reinterpret_cast<const char*>(bytes + at);
  std::uint64_t packed = 0;
  if (std::endian::native != std::endian::little || size - at < sizeof packed) {
    return find_word_keyword(std::string_view(text, length));
  }
  if (length > keyword_max_length) return std::nullopt;
  const KeywordSlot& slot = keyword_slots[keyword_hash(keyword_hash_factors, text, length)];
  std::memcpy(&packed, text, sizeof packed);
  if (length < sizeof packed) packed &= (std::uint64_t{1} << (8 * length)) - 1;
  // A word holds no zero byte, so equal packed bytes mean equal lengths too.
  if (slot.packed != packed) return std::nullopt;
  return slot.keyword;
}

}  // namespace ostrel::lexer_detail
