// The distinct name texts of one compile, numbered in the order they are first seen. The lexer
// numbers each identifier while its bytes are still in cache and stores the number in the token;
// the emitter takes the table over, so a name with a number is found by an array read and only
// names without one (made by the parser or the emitter) are looked up by their text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/memory.hpp"
#include "support/text_index.hpp"

namespace ostrel {

class NameTable {
 public:
  // The largest number a token holds, plus one (the token keeps 23 bits; 0 there is "no number").
  static constexpr std::uint32_t token_number_limit = (std::uint32_t{1} << 23) - 1;

  NameTable() = default;
  // A table that numbers at most `token_numbers` names (tests: a compile past the limit).
  explicit NameTable(std::uint32_t token_numbers) noexcept : token_numbers_(token_numbers) {}

  std::size_t size() const noexcept { return texts_.size(); }
  // Room for `count` names without growing.
  void reserve(std::size_t count) {
    texts_.reserve(count);
    index_.reserve(count);
  }
  std::string_view text(std::uint32_t number) const noexcept { return texts_[number]; }

  // The number of `text` plus one, or 0 when it has none yet.
  std::uint32_t find(std::string_view text, const TextIndex::Key& key) const {
    return index_.find(key, text, [&](std::uint32_t number) { return texts_[number]; });
  }
  // The number of `text`, which is added when new.
  std::uint32_t intern(std::string_view text, const TextIndex::Key& key) {
    if (const std::uint32_t found = find(text, key); found != 0) return found - 1;
    return add(text, key);
  }
  std::uint32_t intern(std::string_view text) { return intern(text, TextIndex::key(text)); }

  // What an identifier token stores: the number plus one, or 0 once the numbers a token can hold
  // are used up (that name is then found by its text, as names without a token are).
  [[gnu::noinline]] std::uint32_t token_number(std::string_view text) {
    const TextIndex::Key key = TextIndex::key(text);
    if (const std::uint32_t found = find(text, key); found != 0) return found;
    return add_token_number(text, key);
  }
  // The same for a text of at most 7 bytes and its key: a name seen before costs the probe alone.
  std::uint32_t short_token_number(std::string_view text, const TextIndex::Key& key) {
    if (const std::uint32_t found = index_.find_short(key); found != 0) return found;
    return add_token_number(text, key);
  }
  // The same for a text of one byte (`i`, `x`, `_` are common names): once numbered it is read
  // from a table by its byte, with no key to make and no probe.
  std::uint32_t one_byte_token_number(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < one_byte_numbers_.size()) {
      if (const std::uint32_t found = one_byte_numbers_[byte]; found != 0) return found;
    }
    return first_one_byte_token_number(text);
  }

 private:
  [[gnu::noinline]] std::uint32_t first_one_byte_token_number(std::string_view text) {
    const std::uint32_t number = short_token_number(text, TextIndex::key(text));
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < one_byte_numbers_.size()) one_byte_numbers_[byte] = number;  // 0 (none left) is looked up again
    return number;
  }
  [[gnu::noinline]] std::uint32_t add_token_number(std::string_view text, const TextIndex::Key& key) {
    // Every name in the table so far has a number that fits.
    if (texts_.size() >= token_numbers_) return 0;
    return add(text, key) + 1;
  }
  std::uint32_t add(std::string_view text, const TextIndex::Key& key) {
    const auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    index_.insert(key, number);
    return number;
  }

  Vector<std::string_view> texts_;
  // Most names are short: found from the slot alone. Filled up to 3/4: the table grows with the
  // program, and past the caches a smaller one misses less (a new name's probe always reads it).
  BasicTextIndex<3> index_;
  std::array<std::uint32_t, 128> one_byte_numbers_{};  // token numbers of the ASCII one-byte names found so far
  std::uint32_t token_numbers_ = token_number_limit;
};

}  // namespace ostrel
