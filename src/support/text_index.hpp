// An index of texts whose slots hold short texts themselves, so that finding one reads the table
// and nothing else: the constant table's texts, the names of a compile.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/text_hash.hpp"
#include "support/hash_index.hpp"
#include "support/memory.hpp"

namespace ostrel {

// The key of a text, the same for every BasicTextIndex.
class TextKeys {
 public:
  struct Key {
    std::uint64_t hash = 0;
    std::uint64_t word = 0;  // a short text's bytes and length, or long_text
  };

  static Key key(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n > 7) return Key{hash_text(text), long_text};
    const char* const p = text.data();
    std::uint64_t bytes = 0;
    if (n >= 4) {
      // Bytes 0..3, then bytes 4..n-1 from the top of the last four.
      using text_hash_detail::load32;
      bytes = load32(p) | (load32(p + n - 4) >> (8 * (8 - n))) << 32;
    } else {
      for (std::size_t i = 0; i < n; ++i) bytes |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return short_key(bytes, n);
  }
  // The key of a text of `n` <= 7 bytes, given those bytes little end first (a caller that may
  // read past the text loads them as one masked word).
  static Key short_key(std::uint64_t bytes, std::size_t n) noexcept {
    const std::uint64_t word = bytes | std::uint64_t{n} << 56;
    // One full multiply, both halves folded: every byte reaches the low bits a probe starts from.
    return Key{text_hash_detail::fold_multiply(word, text_hash_detail::k1), word};
  }

 protected:
  static constexpr std::uint64_t long_text = ~std::uint64_t{0};
};

// Texts to small ids, the texts kept by the caller. Most string constants (field names, keys)
// have at most 7 bytes: such a text sits in its slot with its length and is found without reading
// any text; a longer one is compared with the caller's copy after its hash.
// `quarters`: the load it grows past (see SlotTable).
template <unsigned quarters = 2>
class BasicTextIndex : public TextKeys {
 public:
  // The id of an equal text plus one, or 0. `stored(id)` is the text of an id; it is read only for
  // texts longer than 7 bytes.
  template <class Stored>
  std::uint32_t find(const Key& key, std::string_view text, Stored&& stored) const {
    const auto hash = static_cast<std::uint32_t>(key.hash);
    return slots_.find(hash, [&](const Slot& slot) {
      if (slot.word != key.word || slot.hash != hash) return false;
      return key.word != long_text || texts_equal(stored(slot.id_plus_one - 1), text);
    });
  }
  // The same for the key of a text of at most 7 bytes, which tells it apart by itself.
  std::uint32_t find_short(const Key& key) const {
    return slots_.find(key.hash, [&](const Slot& slot) { return slot.word == key.word; });
  }
  // Room for `count` texts without growing.
  void reserve(std::size_t count) { slots_.reserve(count); }
  // Adds a text not in the index yet.
  void insert(const Key& key, std::uint32_t id) {
    slots_.insert(Slot{static_cast<std::uint32_t>(key.hash), id + 1, key.word});
  }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t id_plus_one = 0;
    std::uint64_t word = 0;
    std::uint64_t home() const noexcept { return hash; }
  };
  SlotTable<Slot, quarters> slots_;
};
using TextIndex = BasicTextIndex<>;

}  // namespace ostrel
