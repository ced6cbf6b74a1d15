// The compiled script: one bytecode stream and one de-duplicated constant table, and the byte
// image handed to Python.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

// Both declare scoped enumerators named Constant; GCC's -Wshadow fires on those unless they come
// before the type Constant below, so they are included here, first.
#include "emitter/op_code.hpp"
#include "lexer/token.hpp"

#include "emitter/code_buffer.hpp"
#include "support/hash_index.hpp"
#include "support/text_index.hpp"
#include "emitter/status.hpp"
#include "support/memory.hpp"

namespace ostrel {

struct NilConstant {};
struct TrueConstant {};
struct FalseConstant {};
struct OrdinalConstant {
  std::uint32_t value = 0;
};
struct NumberConstant {
  double value = 0;
};
// Text borrowed from the source of the compile, or owned by the constant.
struct StringConstant {
  std::variant<std::string_view, Text> text;

  std::string_view view() const noexcept {
    if (const auto* borrowed = std::get_if<std::string_view>(&text)) return *borrowed;
    return std::get<Text>(text);
  }
};

// The constant of a name read from a token: a text borrowed from the source stays borrowed, an
// owned one (the decimal text of an ordinal) moves into the constant, which outlives the token.
inline StringConstant string_constant(CowText text) {
  if (text.is_owned()) return StringConstant{std::move(text.make_owned())};
  return StringConstant{text.view()};
}

// The variant index is the tag byte of the constant's serialised record.
using Constant = std::variant<NilConstant, TrueConstant, FalseConstant, OrdinalConstant, NumberConstant, StringConstant>;

enum class ConstantTag : std::uint8_t { Nil = 0, True = 1, False = 2, Ordinal = 3, Number = 4, String = 5 };

inline ConstantTag constant_tag(const Constant& constant) noexcept {
  return static_cast<ConstantTag>(constant.index());
}

// Tags equal and payloads equal: floats by bit pattern, texts by bytes.
bool constants_equal(const Constant& a, const Constant& b) noexcept;

using SerializedChunk = Vector<std::uint8_t>;

// Room kept at the front of the bytecode for the two length fields of the image.
inline constexpr std::size_t chunk_header_size = 8;

struct Chunk {
  Vector<Constant> constants;
  CodeBuffer bytecode = CodeBuffer(chunk_header_size);

  // The index of the first equal constant, or the index of the constant appended now.
  std::uint32_t add_constant(Constant constant);
  // The same for each kind of constant, without building the constant when an equal one exists.
  // A borrowed text must outlive the chunk (it comes from the source of the compile).
  std::uint32_t add_number(double value);
  // The same for the value of an ordinal token (never negative): a small one added before is
  // found inline, without going through its double.
  std::uint32_t add_ordinal(std::int32_t value) {
    const auto whole = static_cast<std::uint32_t>(value);
    if (whole < small_numbers && small_number_plus_one_[whole] != 0) return small_number_plus_one_[whole] - 1;
    return add_number(static_cast<double>(value));
  }
  std::uint32_t add_string(std::string_view text);
  std::uint32_t add_string(Text text);
  std::uint32_t add_boolean(bool value);

  // The image: total length minus 4, code length, code, constant-section length, records.
  // Consumes the chunk. Pending operand insertions are applied on the way.
  static Result<SerializedChunk> serialize(Chunk chunk);

  // Operands that become known only after a body is written are not inserted into `bytecode`
  // at once (that would move the tail once per enclosing body). A slot is reserved when the head
  // byte is written, filled when the operands are known, and all slots are applied in one pass.
  std::uint32_t reserve_insertion(std::uint64_t head_position);
  Status fill_insertion(std::uint32_t slot, std::uint8_t op_byte, const std::uint8_t* bytes, std::size_t length);
  // Applies every filled slot to `bytecode`; afterwards `bytecode` is the final code. Fails while a
  // reserved slot is still open.
  Status apply_insertions();
  bool has_pending_insertions() const noexcept { return !insertions_.empty(); }

 private:
  // The bytes the filled slots add; fails while a slot is open or the slots are out of order.
  Result<std::size_t> inserted_length() const;
  // Puts every slot's operands behind its head, in place: `code` holds the `written` bytes of the
  // code with room behind them for the inserted ones.
  void spread_insertions(std::uint8_t* code, std::size_t written) const noexcept;

  template <class Equal, class Make>
  std::uint32_t find_or_add(std::uint64_t hash, Equal&& equal, Make&& make);
  // The id of an equal text plus one, or 0.
  std::uint32_t find_string(const TextIndex::Key& key, std::string_view text) const {
    return string_index_.find(key, text,
                              [this](std::uint32_t id) { return std::get<StringConstant>(constants[id]).view(); });
  }
  // Appends a text not in the table yet; its index.
  [[gnu::noinline]] std::uint32_t append_string(const TextIndex::Key& key, std::string_view text);
  [[gnu::noinline]] std::uint32_t append_string(const TextIndex::Key& key, Text&& text);

  struct Insertion {
    std::uint64_t head_position = 0;
    std::uint8_t length = 0;
    bool filled = false;
    std::array<std::uint8_t, 12> bytes{};
  };

  // Numbers and texts, nearly every constant, are found by keys kept in the slots themselves, so a
  // lookup reads no entry of `constants`; the rest go through constant_index_.
  struct NumberSlot {
    std::uint64_t bits = 0;
    std::uint32_t id_plus_one = 0;  // 0: empty
    std::uint64_t home() const noexcept { return HashIndex::mix(bits); }
  };

  // The entries of the integers below small_numbers (most of a program's numbers), plus one (0: not
  // added yet): found without hashing.
  static constexpr std::uint32_t small_numbers = 256;
  std::array<std::uint32_t, small_numbers> small_number_plus_one_{};
  std::uint32_t add_hashed_number(std::uint64_t bits, double value);
  // The entries of true and false, plus one (0: not added yet).
  std::uint32_t true_plus_one_ = 0;
  std::uint32_t false_plus_one_ = 0;
  HashIndex constant_index_;
  SlotTable<NumberSlot> number_index_;
  TextIndex string_index_;
  Vector<Insertion> insertions_;
};

}  // namespace ostrel
