// The token vocabulary: tokens, their kinds and payloads, keywords, operators, string structure.
//
// Ownership: the token list (`TokenList`, a Vector<Token>) owns every token in it, and each token
// owns its payload: the boxed NumberInfo / StringInfo / inner kind, the diagnostic list of an
// Unknown, the nested token lists of interpolations and every owned text (`Text`, e.g. a string
// value built from escapes). Borrowed texts (`std::string_view`) point into the source text of the
// compile, which must outlive the token list, or at the static keyword texts. Copying a TokenKind
// or a Token is a deep copy; borrowed texts stay borrowed from the same source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "diagnostic/collector.hpp"
#include "diagnostic/diagnostic_code.hpp"
#include "lexer/box.hpp"
#include "support/memory.hpp"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Keywords (keywords.def is the table).

enum class Keyword : std::uint8_t {
#define OSTREL_KEYWORD(name, text, flags) name,
#include "lexer/keywords.def"
#undef OSTREL_KEYWORD
};

inline constexpr std::size_t keyword_count = 0
#define OSTREL_KEYWORD(name, text, flags) +1
#include "lexer/keywords.def"
#undef OSTREL_KEYWORD
    ;
static_assert(keyword_count == 39);

enum class KeywordProperty : std::uint8_t { Constant = 1, Reserved = 2 };

namespace detail {
inline constexpr std::uint8_t KW_CONSTANT = 1;
inline constexpr std::uint8_t KW_RESERVED = 2;
inline constexpr std::string_view keyword_texts[] = {
#define OSTREL_KEYWORD(name, text, flags) text,
#include "lexer/keywords.def"
#undef OSTREL_KEYWORD
};
inline constexpr std::uint8_t keyword_flags[] = {
#define OSTREL_KEYWORD(name, text, flags) flags,
#include "lexer/keywords.def"
#undef OSTREL_KEYWORD
};
}  // namespace detail

// The static text of a keyword ("not in" with one space).
constexpr std::string_view keyword_text(Keyword keyword) noexcept {
  return detail::keyword_texts[static_cast<std::size_t>(keyword)];
}
constexpr bool has_property(Keyword keyword, KeywordProperty property) noexcept {
  return (detail::keyword_flags[static_cast<std::size_t>(keyword)] & static_cast<std::uint8_t>(property)) != 0;
}
// Keyword::has_property: "constant" or "reserved"; false for any other name.
bool has_property(Keyword keyword, std::string_view property) noexcept;
// The keyword whose text is exactly `text` (case-sensitive), if any. "not in" is found too; the
// identifier scanner never asks for it since a word holds no space.
std::optional<Keyword> keyword_from_text(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Operators (operators.def is the table). Numbered 1 to 44; 0 is no operator.

enum class Operator : std::uint8_t {
#define OSTREL_OPERATOR(name, number, text, flags) name = number,
#include "lexer/operators.def"
#undef OSTREL_OPERATOR
};

inline constexpr std::size_t operator_count = 0
#define OSTREL_OPERATOR(name, number, text, flags) +1
#include "lexer/operators.def"
#undef OSTREL_OPERATOR
    ;
static_assert(operator_count == 44);

enum class OperatorProperty : std::uint8_t {
  Arithmetic = 1,
  Compound = 2,
  Logical = 4,
  Postfix = 8,
  Equality = 16,
  Comparison = 32,
};

namespace detail {
inline constexpr std::uint8_t OP_ARITHMETIC = 1;
inline constexpr std::uint8_t OP_COMPOUND = 2;
inline constexpr std::uint8_t OP_LOGICAL = 4;
inline constexpr std::uint8_t OP_POSTFIX = 8;
inline constexpr std::uint8_t OP_EQUALITY = 16;
inline constexpr std::uint8_t OP_COMPARISON = 32;
// Indexed by operator number; entry 0 is unused.
inline constexpr std::string_view operator_texts[] = {
    "",
#define OSTREL_OPERATOR(name, number, text, flags) text,
#include "lexer/operators.def"
#undef OSTREL_OPERATOR
};
inline constexpr std::uint8_t operator_flags[] = {
    0,
#define OSTREL_OPERATOR(name, number, text, flags) flags,
#include "lexer/operators.def"
#undef OSTREL_OPERATOR
};
}  // namespace detail

constexpr std::string_view operator_text(Operator op) noexcept {
  return detail::operator_texts[static_cast<std::size_t>(op)];
}
constexpr bool has_property(Operator op, OperatorProperty property) noexcept {
  return (detail::operator_flags[static_cast<std::size_t>(op)] & static_cast<std::uint8_t>(property)) != 0;
}
// Operator::has_property: "arithmetic", "compound", "logical", "postfix", "equality" or
// "comparison"; false for any other name.
bool has_property(Operator op, std::string_view property) noexcept;
// Operator::is_relation: "equality" or "comparison", i.e. 34 to 41.
constexpr bool is_relation(Operator op) noexcept {
  return has_property(op, OperatorProperty::Equality) || has_property(op, OperatorProperty::Comparison);
}

// ---------------------------------------------------------------------------------------------
// Texts that are borrowed from the source (or static) or owned.

class CowText {
 public:
  CowText() noexcept = default;
  CowText(std::string_view borrowed) noexcept : borrowed_(borrowed) {}  // NOLINT(google-explicit-constructor)
  CowText(Text owned) : owned_(make_box<Text>(std::move(owned))) {}    // NOLINT(google-explicit-constructor)
  CowText(const char* borrowed) noexcept : borrowed_(borrowed) {}      // NOLINT(google-explicit-constructor)

  std::string_view view() const noexcept { return owned_ ? std::string_view(*owned_) : borrowed_; }
  bool is_owned() const noexcept { return static_cast<bool>(owned_); }
  bool empty() const noexcept { return view().empty(); }
  // Turns the text into an owned one (copying a borrowed text) and returns it for appending.
  Text& make_owned() {
    if (!owned_) {
      owned_ = make_box<Text>(borrowed_);
      borrowed_ = {};
    }
    return *owned_;
  }

  friend bool operator==(const CowText& a, const CowText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CowText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  // Owned texts sit behind a pointer so that the common borrowed case keeps tokens small.
  std::string_view borrowed_;
  Box<Text> owned_;
};

// ---------------------------------------------------------------------------------------------
// Tokens.

struct Token;
using TokenList = Vector<Token>;

// NumberInfo: the boxed companion of a Number token. `text` is meaningful for Decimal only (the
// literal's source text, borrowed, underscores included), `value` for Hex, Octal and Binary.
struct NumberInfo {
  enum class Tag : std::uint64_t { Malformed = 0, Decimal = 1, Hex = 2, Octal = 3, Binary = 4 };
  Tag tag = Tag::Malformed;
  std::string_view text;
  std::uint64_t value = 0;

  static NumberInfo malformed() noexcept { return NumberInfo{}; }
  static NumberInfo decimal(std::string_view text) noexcept { return NumberInfo{Tag::Decimal, text, 0}; }
  static NumberInfo radix(Tag tag, std::uint64_t value) noexcept { return NumberInfo{tag, {}, value}; }

  friend bool operator==(const NumberInfo&, const NumberInfo&) = default;
};

struct StringInfo;

// One part of an InterpolatedString: the text before the interpolation, the interpolation's
// tokens (empty in the last part) and its format text (borrowed; empty when none was given).
struct StringPart {
  CowText text;
  TokenList tokens;
  std::string_view format;
};

// The tag numbers of TokenKind, in variant order; used by every consumer.
enum class TokenTag : std::uint8_t {
  Eof = 0,
  Identifier = 1,
  Ordinal = 2,
  Number = 3,
  PlainString = 4,
  InterpolatedString = 5,
  OperatorToken = 6,
  KeywordToken = 7,
  Unknown = 8,
  Placeholder = 9,
};

// A record field name read from a token (TokenKind::to_field_name): the tag code
// (RecordFieldIdName, RecordFieldOrdinalName or RecordFieldStringName) and the text.
struct FieldName {
  DiagnosticCode code;
  CowText text;
};

class TokenKind {
 public:
  struct Eof {};
  struct Identifier {
    std::string_view text;  // borrowed from the source, or a static keyword text
  };
  struct Ordinal {
    std::int32_t value = 0;  // never negative
  };
  struct Number {
    double value = 0;
    Box<NumberInfo> info;  // never null
  };
  // Strings keep everything but their box in StringInfo: a token is stored by the million, and
  // its kind takes the size of its largest alternative.
  struct PlainString {
    Box<StringInfo> info;  // never null
    const CowText& value() const noexcept;
    CowText& value() noexcept;
  };
  struct InterpolatedString {
    Box<StringInfo> info;  // never null
    // One per interpolation, plus the last part with the trailing text.
    const Vector<StringPart>& parts() const noexcept;
    Vector<StringPart>& parts() noexcept;
  };
  struct OperatorToken {
    Operator op;
  };
  struct KeywordToken {
    Keyword keyword;
  };
  struct Unknown {
    Box<TokenKind> inner;           // never null; the best-effort kind, itself possibly Unknown
    Box<Diagnostics> diagnostics;   // never null, never empty
  };
  struct Placeholder {};

  using Variant = std::variant<Eof, Identifier, Ordinal, Number, PlainString, InterpolatedString, OperatorToken,
                               KeywordToken, Unknown, Placeholder>;

  // The default kind is Placeholder.
  TokenKind() noexcept;
  template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&> && (!std::is_same_v<std::remove_cvref_t<Alternative>, TokenKind>)
  TokenKind(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : value_(std::forward<Alternative>(alternative)) {}
  TokenKind(const TokenKind& other);
  TokenKind(TokenKind&& other) noexcept;
  TokenKind& operator=(const TokenKind& other);
  TokenKind& operator=(TokenKind&& other) noexcept;
  ~TokenKind();

  // Small constructors.
  static TokenKind eof() noexcept;
  static TokenKind placeholder() noexcept;
  static TokenKind identifier(std::string_view text) noexcept;
  static TokenKind ordinal(std::int32_t value) noexcept;
  static TokenKind op(Operator value) noexcept;
  static TokenKind keyword(Keyword value) noexcept;
  static TokenKind number(double value, NumberInfo info);

  // TokenKind::unknown: Unknown{inner = kind, diagnostics = [{start, end, code}]}.
  static TokenKind unknown(TokenKind kind, std::uint64_t start, std::uint64_t end, DiagnosticCode code);
  // Unknown{inner = kind, diagnostics} with a whole list (the string lexer's form); the list must
  // not be empty.
  static TokenKind unknown(TokenKind kind, Diagnostics diagnostics);

  TokenTag tag() const noexcept { return static_cast<TokenTag>(value_.index()); }
  template <class Alternative>
  bool is() const noexcept {
    return std::holds_alternative<Alternative>(value_);
  }
  template <class Alternative>
  Alternative& get() {
    return std::get<Alternative>(value_);
  }
  template <class Alternative>
  const Alternative& get() const {
    return std::get<Alternative>(value_);
  }
  template <class Alternative>
  Alternative* get_if() noexcept {
    return std::get_if<Alternative>(&value_);
  }
  template <class Alternative>
  const Alternative* get_if() const noexcept {
    return std::get_if<Alternative>(&value_);
  }
  Variant& variant() noexcept { return value_; }
  const Variant& variant() const noexcept { return value_; }

  bool is_operator(Operator value) const noexcept {
    const auto* token = get_if<OperatorToken>();
    return token != nullptr && token->op == value;
  }
  bool is_keyword(Keyword value) const noexcept {
    const auto* token = get_if<KeywordToken>();
    return token != nullptr && token->keyword == value;
  }
  // The operator of an OperatorToken, or none.
  std::optional<Operator> as_operator() const noexcept {
    if (const auto* token = get_if<OperatorToken>()) return token->op;
    return std::nullopt;
  }
  std::optional<Keyword> as_keyword() const noexcept {
    if (const auto* token = get_if<KeywordToken>()) return token->keyword;
    return std::nullopt;
  }

  // TokenKind::to_field_name: Identifier and KeywordToken give (RecordFieldIdName, text), Ordinal
  // (RecordFieldOrdinalName, decimal text, owned), PlainString (RecordFieldStringName, value text,
  // borrowed from the token: valid while the token lives); every other kind gives nothing.
  std::optional<FieldName> to_field_name() const;

 private:
  // Whether the alternative at `index` has anything to release.
  static constexpr bool owns_memory(std::size_t index) noexcept;

  // In a union so that the destructor can skip the variant's dispatch for the alternatives
  // without anything to release: most tokens of a list, which is destroyed by the million.
  union {
    Variant value_;
  };
};

// One lexed token: kind and half-open byte range [start, end) into the UTF-8 source.
struct Token {
  TokenKind kind;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Defined once Token is complete: the variant's clean-up code needs the nested token lists.
inline TokenKind::TokenKind() noexcept : value_(std::in_place_index<9>) {}
inline TokenKind TokenKind::eof() noexcept { return TokenKind(Eof{}); }
inline TokenKind TokenKind::placeholder() noexcept { return TokenKind(); }
inline TokenKind TokenKind::identifier(std::string_view text) noexcept { return TokenKind(Identifier{text}); }
inline TokenKind TokenKind::ordinal(std::int32_t value) noexcept { return TokenKind(Ordinal{value}); }
inline TokenKind TokenKind::op(Operator value) noexcept { return TokenKind(OperatorToken{value}); }
inline TokenKind TokenKind::keyword(Keyword value) noexcept { return TokenKind(KeywordToken{value}); }
static_assert(sizeof(Token) <= 40, "tokens are stored by the million; keep them small");

// ---------------------------------------------------------------------------------------------
// String literal structure.

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The opening and closing tokens of a $(...) interpolation.
struct Delimiters {
  Token open;
  Token close;
};

// The pieces of a string body, in source order. Close and End end the scan and are
// never stored in a StringInfo.
struct TextFragment {
  std::string_view text;
};
struct EscapeFragment {
  std::string_view text;  // the escape after the backslash: "n", "x41", "u{1F600}"
  char32_t value = 0;
};
struct InvalidEscapeFragment {
  std::uint64_t start = 0;  // the escape without its backslash
  std::uint64_t end = 0;
  DiagnosticCode code{};
};
struct InterpolationFragment {
  TokenList tokens;            // empty in a finished InterpolatedString (moved into the parts)
  std::string_view marker;     // the `$` run
  std::string_view format;     // empty unless given
  Box<Delimiters> delimiters;  // null except for the $(...) form
};
struct CloseFragment {};
struct EndFragment {};

struct StringFragment {
  using Variant =
      std::variant<TextFragment, EscapeFragment, InvalidEscapeFragment, InterpolationFragment, CloseFragment, EndFragment>;
  Variant value;
};

inline constexpr char32_t no_quote = 0xFFFFFFFF;

struct StringInfo {
  Vector<StringFragment> fragments;  // kinds 0 to 3 only
  ByteRange open;                    // first `@` (or the quote) to just after the quote
  ByteRange close;                   // the closing quote and its `@` run; 0..0 when not closed
  std::uint32_t raw_level = 0;       // number of `@` before the opening quote
  char32_t quote = no_quote;         // the quote character; no_quote for a template
  CowText value;                     // a PlainString's value
  Vector<StringPart> parts;          // an InterpolatedString's parts
};

namespace detail {
template <class Variant, std::size_t... Index>
constexpr std::uint32_t owning_alternatives(std::index_sequence<Index...>) noexcept {
  return ((std::is_trivially_destructible_v<std::variant_alternative_t<Index, Variant>> ? 0u : 1u << Index) | ...);
}
}  // namespace detail

constexpr bool TokenKind::owns_memory(std::size_t index) noexcept {
  constexpr std::uint32_t owning =
      detail::owning_alternatives<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>());
  // A valueless variant (its index out of range) goes to the variant's own destructor.
  return index >= std::variant_size_v<Variant> || ((owning >> index) & 1u) != 0;
}
inline TokenKind::TokenKind(const TokenKind& other) : value_(other.value_) {}
inline TokenKind::TokenKind(TokenKind&& other) noexcept : value_(std::move(other.value_)) {}
inline TokenKind& TokenKind::operator=(const TokenKind& other) {
  value_ = other.value_;
  return *this;
}
inline TokenKind& TokenKind::operator=(TokenKind&& other) noexcept {
  value_ = std::move(other.value_);
  return *this;
}
// Ending a trivially destructible alternative's lifetime needs no call.
inline TokenKind::~TokenKind() {
  if (owns_memory(value_.index())) value_.~Variant();
}

inline const CowText& TokenKind::PlainString::value() const noexcept { return info->value; }
inline CowText& TokenKind::PlainString::value() noexcept { return info->value; }
inline const Vector<StringPart>& TokenKind::InterpolatedString::parts() const noexcept { return info->parts; }
inline Vector<StringPart>& TokenKind::InterpolatedString::parts() noexcept { return info->parts; }

}  // namespace ostrel
