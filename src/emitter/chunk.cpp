#include "emitter/chunk.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

constexpr std::uint64_t tag_bits(ConstantTag tag) noexcept { return static_cast<std::uint64_t>(tag); }

std::uint64_t hash_ordinal(std::uint32_t value) noexcept {
  return HashIndex::mix((tag_bits(ConstantTag::Ordinal) << 56) ^ value);
}
std::uint64_t hash_simple(ConstantTag tag) noexcept { return HashIndex::mix(tag_bits(tag)); }

// Numbers, texts and booleans are found without the index; it holds the other kinds.
std::uint64_t hash_constant(const Constant& constant) noexcept {
  if (constant_tag(constant) == ConstantTag::Ordinal) return hash_ordinal(std::get<OrdinalConstant>(constant).value);
  return hash_simple(constant_tag(constant));
}

// About two dozen string constants ahead in a typical program.
constexpr std::uintptr_t source_lookahead_bytes = 2048;

constexpr std::uint64_t u32_limit = std::numeric_limits<std::uint32_t>::max();

void put_u32(std::uint8_t* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t record_size(const Constant& constant) noexcept {
  switch (constant_tag(constant)) {
    case ConstantTag::Ordinal: return 1 + 4;
    case ConstantTag::Number: return 1 + 8;
    case ConstantTag::String: return 1 + 4 + std::get<StringConstant>(constant).view().size();
    default: return 1;
  }
}

}  // namespace

bool constants_equal(const Constant& a, const Constant& b) noexcept {
  if (a.index() != b.index()) return false;
  switch (constant_tag(a)) {
    case ConstantTag::Ordinal: return std::get<OrdinalConstant>(a).value == std::get<OrdinalConstant>(b).value;
    case ConstantTag::Number:
      return std::bit_cast<std::uint64_t>(std::get<NumberConstant>(a).value) ==
             std::bit_cast<std::uint64_t>(std::get<NumberConstant>(b).value);
    case ConstantTag::String: return std::get<StringConstant>(a).view() == std::get<StringConstant>(b).view();
    default: return true;
  }
}

// The table never holds two equal entries, so the entry the index finds is the first equal one.
// `make` builds the constant only when it is new.
template <class Equal, class Make>
std::uint32_t Chunk::find_or_add(std::uint64_t hash, Equal&& equal, Make&& make) {
  const std::uint32_t found = constant_index_.find(hash, [&](std::uint32_t id) { return equal(constants[id]); });
  if (found != 0) return found - 1;
  const auto index = static_cast<std::uint32_t>(constants.size());
  constants.emplace_back(make());
  constant_index_.insert(hash, index);
  return index;
}

std::uint32_t Chunk::add_constant(Constant constant) {
  switch (constant_tag(constant)) {
    case ConstantTag::Number: return add_number(std::get<NumberConstant>(constant).value);
    case ConstantTag::String: {
      auto& text = std::get<StringConstant>(constant).text;
      if (const auto* borrowed = std::get_if<std::string_view>(&text)) return add_string(*borrowed);
      // Released when an equal entry exists.
      return add_string(std::move(std::get<Text>(text)));
    }
    case ConstantTag::True: return add_boolean(true);
    case ConstantTag::False: return add_boolean(false);
    default:
      return find_or_add(
          hash_constant(constant), [&](const Constant& entry) { return constants_equal(entry, constant); },
          [&]() -> Constant&& { return std::move(constant); });
  }
}

std::uint32_t Chunk::add_number(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if (value >= 0 && value < small_numbers) {
    const auto small = static_cast<std::uint32_t>(value);
    // The same bits: -0 and fractions are not the integer.
    if (std::bit_cast<std::uint64_t>(static_cast<double>(small)) == bits) {
      std::uint32_t& known = small_number_plus_one_[small];
      if (known == 0) known = add_hashed_number(bits, value) + 1;
      return known - 1;
    }
  }
  return add_hashed_number(bits, value);
}

std::uint32_t Chunk::add_hashed_number(std::uint64_t bits, double value) {
  const NumberSlot key{bits, 0};
  const std::uint32_t found =
      number_index_.find(key.home(), [bits](const NumberSlot& slot) { return slot.bits == bits; });
  if (found != 0) return found - 1;
  const auto index = static_cast<std::uint32_t>(constants.size());
  constants.emplace_back(NumberConstant{value});
  number_index_.insert(NumberSlot{bits, index + 1});
  return index;
}

// A text found costs the key and the probe alone: adding one is out of line, so the common path
// saves no registers and builds no constant.
std::uint32_t Chunk::append_string(const TextIndex::Key& key, std::string_view text) {
  const auto index = static_cast<std::uint32_t>(constants.size());
  constants.emplace_back(std::in_place_type<StringConstant>, StringConstant{text});
  string_index_.insert(key, index);
  return index;
}

std::uint32_t Chunk::append_string(const TextIndex::Key& key, Text&& text) {
  const auto index = static_cast<std::uint32_t>(constants.size());
  constants.emplace_back(std::in_place_type<StringConstant>, StringConstant{std::move(text)});
  string_index_.insert(key, index);
  return index;
}

std::uint32_t Chunk::add_string(std::string_view text) {
  // Texts are asked for in source order, nearly all borrowed from the source, whose lines of a
  // large compile left the cache long before emit: reading the bytes for the key waited on memory.
  // A hint this far ahead has the lines of the texts that follow arrive meanwhile.
  prefetch_ahead(text.data(), source_lookahead_bytes);
  const TextIndex::Key key = TextIndex::key(text);
  if (const std::uint32_t found = find_string(key, text); found != 0) return found - 1;
  return append_string(key, text);
}

std::uint32_t Chunk::add_string(Text text) {
  const std::string_view view = text;
  const TextIndex::Key key = TextIndex::key(view);
  // Released when an equal entry exists.
  if (const std::uint32_t found = find_string(key, view); found != 0) return found - 1;
  return append_string(key, std::move(text));
}

std::uint32_t Chunk::add_boolean(bool value) {
  std::uint32_t& known = value ? true_plus_one_ : false_plus_one_;
  if (known == 0) {
    constants.emplace_back(value ? Constant{TrueConstant{}} : Constant{FalseConstant{}});
    known = static_cast<std::uint32_t>(constants.size());
  }
  return known - 1;
}

std::uint32_t Chunk::reserve_insertion(std::uint64_t head_position) {
  // Made in place: a record built aside and copied in was read back in wider loads than the
  // stores that had just written it.
  insertions_.emplace_back().head_position = head_position;
  return static_cast<std::uint32_t>(insertions_.size() - 1);
}

Status Chunk::fill_insertion(std::uint32_t slot, std::uint8_t op_byte, const std::uint8_t* bytes,
                             std::size_t length) {
  if (slot >= insertions_.size() || insertions_[slot].filled) return failure("Invalid operand insertion slot");
  Insertion& insertion = insertions_[slot];
  if (insertion.head_position >= bytecode.size()) return failure("Insertion position is past the end of the bytecode");
  if (length > insertion.bytes.size()) return failure("Too many inserted operand bytes");
  bytecode[insertion.head_position] = op_byte;
  std::copy_n(bytes, length, insertion.bytes.begin());
  insertion.length = static_cast<std::uint8_t>(length);
  insertion.filled = true;
  return done();
}

Result<std::size_t> Chunk::inserted_length() const {
  std::size_t extra = 0;
  for (const Insertion& insertion : insertions_) {
    if (!insertion.filled) return failure("Operands of an instruction head were never inserted");
    extra += insertion.length;
  }
  // Heads are reserved as they are written, so the slots are already in stream order.
  if (!std::is_sorted(insertions_.begin(), insertions_.end(),
                      [](const Insertion& a, const Insertion& b) { return a.head_position < b.head_position; }))
    return failure("Operand insertions are out of order");
  return extra;
}

void Chunk::spread_insertions(std::uint8_t* code, std::size_t written) const noexcept {
  // Back to front, each stretch moves by the bytes inserted before its end, so nothing is
  // overwritten before it has moved.
  std::size_t end = written;
  std::size_t shift = 0;
  for (const Insertion& insertion : insertions_) shift += insertion.length;
  for (auto at = insertions_.rbegin(); at != insertions_.rend(); ++at) {
    const std::size_t behind_head = at->head_position + 1;
    std::memmove(code + behind_head + shift, code + behind_head, end - behind_head);
    shift -= at->length;
    std::memcpy(code + behind_head + shift, at->bytes.data(), at->length);
    end = behind_head;
  }
}

Status Chunk::apply_insertions() {
  if (insertions_.empty()) return done();
  OSTREL_TRY_ASSIGN(const std::size_t extra, inserted_length());
  // The same in-place splice as serialising does.
  Vector<std::uint8_t> code = std::move(bytecode).release();
  const std::size_t written = code.size();
  code.resize(written + extra);
  spread_insertions(code.data(), written);
  bytecode.assign(std::move(code));
  insertions_.clear();
  return done();
}

Result<SerializedChunk> Chunk::serialize(Chunk chunk) {
  OSTREL_TRY_ASSIGN(const std::size_t inserted, chunk.inserted_length());
  const std::size_t code_size = chunk.bytecode.size() + inserted;
  if (code_size < chunk_header_size) return failure("Bytecode is shorter than its header");
  const std::uint64_t code_length = code_size - chunk_header_size;
  if (code_length > u32_limit) return failure("Bytecode does not fit a 32-bit length field");
  // Constant indexes are signed 32-bit operands.
  if (chunk.constants.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) + 1)
    return failure("Constant table does not fit 32-bit constant indexes");
  std::uint64_t section_length = 0;
  for (const Constant& constant : chunk.constants) {
    if (constant_tag(constant) == ConstantTag::String &&
        std::get<StringConstant>(constant).view().size() > u32_limit)
      return failure("String constant does not fit a 32-bit length field");
    section_length += record_size(constant);
  }
  if (section_length > u32_limit) return failure("Constant section does not fit a 32-bit length field");
  const std::uint64_t total = chunk_header_size + code_length + 4 + section_length;
  if (total - 4 > u32_limit) return failure("Serialized chunk does not fit a 32-bit length field");

  // The image grows from the code in place, usually within the room reserved for the code, and
  // the inserted operands are spread into it there: no second buffer of the code's size.
  SerializedChunk image = std::move(chunk.bytecode).release();
  const std::size_t written = image.size();
  const std::size_t constants_at = code_size + 4;
  image.resize(static_cast<std::size_t>(total));
  chunk.spread_insertions(image.data(), written);
  put_u32(image.data(), static_cast<std::uint32_t>(total - 4));
  put_u32(image.data() + 4, static_cast<std::uint32_t>(code_length));
  put_u32(image.data() + constants_at - 4, static_cast<std::uint32_t>(section_length));
  std::uint8_t* out = image.data() + constants_at;
  for (Constant& constant : chunk.constants) {
    *out++ = static_cast<std::uint8_t>(constant.index());
    switch (constant_tag(constant)) {
      case ConstantTag::Ordinal:
        put_u32(out, std::get<OrdinalConstant>(constant).value);
        out += 4;
        break;
      case ConstantTag::Number: {
        const auto bits = std::bit_cast<std::uint64_t>(std::get<NumberConstant>(constant).value);
        for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(bits >> (8 * i));
        break;
      }
      case ConstantTag::String: {
        const std::string_view text = std::get<StringConstant>(constant).view();
        put_u32(out, static_cast<std::uint32_t>(text.size()));
        out += 4;
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
        constant = NilConstant{};  // an owned text is released once copied
        break;
      }
      default: break;
    }
  }
  return image;
}

}  // namespace ostrel
