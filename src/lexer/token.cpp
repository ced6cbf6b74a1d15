/*
 * Query helpers and builders for token kinds: keyword and operator properties looked up by name,
 * keywords looked up by their text, number tokens packed into the smallest form their literal
 * allows, and unknown tokens that wrap what was scanned together with its diagnostics. It also
 * converts a token to a record field name. An interpolated string's info and its parts share one
 * allocation: with_parts makes it, the copy constructor duplicates it into a new block, and
 * release_interpolated tears it down in reverse order.
 */
#include "lexer/token.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>

#include "lexer/keyword_hash.hpp"

namespace ostrel {

// Any other property name gives false.
bool has_property(Keyword keyword, std::string_view property) noexcept {
  if (property == "constant") return has_property(keyword, KeywordProperty::Constant);
  if (property == "reserved") return has_property(keyword, KeywordProperty::Reserved);
  return false;
}

// Words the hash covers are found there; any other text is compared with every keyword text in
// turn, and its index is the enum value.
std::optional<Keyword> keyword_from_text(std::string_view text) noexcept {
  if (lexer_detail::is_word_keyword(text)) return lexer_detail::find_word_keyword(text);
  for (std::size_t i = 0; i < keyword_count; ++i) {
    if (detail::keyword_texts[i] == text) return static_cast<Keyword>(i);
  }
  return std::nullopt;
}

bool has_property(Operator op, std::string_view property) noexcept {
  if (property == "arithmetic") return has_property(op, OperatorProperty::Arithmetic);
  if (property == "compound") return has_property(op, OperatorProperty::Compound);
  if (property == "logical") return has_property(op, OperatorProperty::Logical);
  if (property == "postfix") return has_property(op, OperatorProperty::Postfix);
  if (property == "equality") return has_property(op, OperatorProperty::Equality);
  if (property == "comparison") return has_property(op, OperatorProperty::Comparison);
  return false;
}

// Three forms, tried in order. A decimal literal whose text fits inline is kept with its value
// when its first byte is above every tag value and it holds no NUL byte. A literal with a tag from
// Hex up whose integer the double gives back exactly stores only the tag and the integer.
// Everything else is boxed with its full info.
TokenKind TokenKind::number(double value, NumberInfo info) {
  constexpr std::size_t short_length = sizeof(Number::digits);
  constexpr auto last_tag = static_cast<unsigned char>(NumberInfo::Tag::Binary);
  if (info.tag == NumberInfo::Tag::Decimal && !info.text.empty() && info.text.size() <= short_length &&
      static_cast<unsigned char>(info.text[0]) > last_tag && info.text.find('\0') == std::string_view::npos) {
    return TokenKind(Number(value, info.text));
  }
  // Up to 2^53 a double holds every integer exactly, so the value gives the integer back.
  constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
  // For `0xFF`, info.value 255 and value 255.0 give the compact form; above 2^53 a double can
  // round, so both the limit and the equality are checked.
  if (info.tag >= NumberInfo::Tag::Hex && info.value <= exact_limit && value == static_cast<double>(info.value)) {
    return TokenKind(Number(info.tag, info.value));
  }
  return TokenKind(Number(make_box<NumberLiteral>(NumberLiteral{value, info})));
}

TokenKind TokenKind::unknown(TokenKind kind, std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
  Diagnostics diagnostics;
  diagnostics.push_back(SourceDiagnostic{start, end, code});
  return unknown(std::move(kind), std::move(diagnostics));
}

// The original kind is kept inside, so the token still carries what was scanned.
TokenKind TokenKind::unknown(TokenKind kind, Diagnostics diagnostics) {
  return TokenKind(Unknown(make_box<UnknownInfo>(UnknownInfo{std::move(kind), std::move(diagnostics)})));
}

// Each convertible kind gets the diagnostic code that names its kind of field; an ordinal becomes
// its decimal text.
std::optional<FieldName> TokenKind::to_field_name() const {
  switch (tag()) {
    case TokenTag::Identifier:
      return FieldName{DiagnosticCode::RecordFieldIdName, CowText(get<Identifier>().text())};
    case TokenTag::KeywordToken:
      return FieldName{DiagnosticCode::RecordFieldIdName, CowText(keyword_text(get<KeywordToken>().keyword))};
    case TokenTag::Ordinal: {
      char buffer[16];
      auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, get<Ordinal>().value);
      (void)error;
      return FieldName{DiagnosticCode::RecordFieldOrdinalName, CowText(Text(buffer, end))};
    }
    case TokenTag::PlainString:
      return FieldName{DiagnosticCode::RecordFieldStringName, CowText(get<PlainString>().value().view())};
    default:
      return std::nullopt;
  }
}

namespace {

// Where an interpolated string's parts start in its block.
constexpr std::size_t parts_offset =
    (sizeof(StringInfo) + alignof(StringPart) - 1) / alignof(StringPart) * alignof(StringPart);
// The block is allocated with max_align_t alignment, so the info at offset 0 and the parts at
// parts_offset are both aligned; parts_offset rounds sizeof(StringInfo) up, for example 72 with an
// alignment of 16 becomes 80.
static_assert(alignof(StringPart) <= alignof(std::max_align_t) && alignof(StringInfo) <= alignof(std::max_align_t));

// The parts and the info live in the same block, so both are destroyed before the block itself is
// freed.
void release_interpolated(StringInfo* info) noexcept {
  std::destroy(info->parts.begin(), info->parts.end());
  info->~StringInfo();
  free_bytes(info);
}

}  // namespace

TokenKind::InterpolatedString TokenKind::InterpolatedString::with_parts(std::size_t part_count) {
  // Guards part_count * sizeof(StringPart) + parts_offset against wrapping around; a count that is
  // too large reports a failed allocation of the largest size.
  if (part_count > (static_cast<std::size_t>(-1) - parts_offset) / sizeof(StringPart)) {
    allocation_failed(static_cast<std::size_t>(-1));
  }
  void* block = allocate_bytes(parts_offset + part_count * sizeof(StringPart), alignof(std::max_align_t));
  InterpolatedString string;
  string.info = ::new (block) StringInfo();
  // Made empty: nothing here throws.
  auto* parts = reinterpret_cast<StringPart*>(static_cast<char*>(block) + parts_offset);
  // Parts start value-initialised, so release_interpolated can destroy every part even before any
  // of them is filled.
  std::uninitialized_value_construct_n(parts, part_count);
  string.info->parts = std::span<StringPart>(parts, part_count);
  return string;
}

// A null info, as left by a move, copies to a null info.
TokenKind::InterpolatedString::InterpolatedString(const InterpolatedString& other) {
  if (other.info == nullptr) return;
  InterpolatedString copy = with_parts(other.info->parts.size());
  StringInfo& to = *copy.info;
  const StringInfo& from = *other.info;
  // Every field but the parts' place, which stays in the new block: a field added later is copied too.
  const std::span<StringPart> parts = to.parts;
  to = from;
  to.parts = parts;
  std::copy(from.parts.begin(), from.parts.end(), parts.begin());
  // Taking the pointer out of the temporary keeps its destructor from freeing the new block.
  info = std::exchange(copy.info, nullptr);
}

TokenKind::InterpolatedString::~InterpolatedString() {
  if (info != nullptr) release_interpolated(info);
}

}  // namespace ostrel
