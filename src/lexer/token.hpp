// The token vocabulary: tokens, their kinds and payloads, keywords, operators, string structure.
//
// Ownership: the token list (`TokenList`, a Vector<Token>) owns every token in it, and each token
// owns its payload: the boxed number literal / StringInfo / Unknown (inner kind and diagnostics),
// an interpolated string's block (its StringInfo followed by its parts), the nested token lists
// of interpolations and every owned text (`Text`, e.g. a string value built from escapes). A
// short decimal literal, a radix literal whose value a double holds exactly and a plain string
// of one run of text need no box: the kind holds them itself. Borrowed texts (`std::string_view`) point into the source text
// of the compile, which must outlive the token list, or at the static keyword texts. Copying a
// TokenKind or a Token is a deep copy; borrowed texts stay borrowed from the same source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// A plain string's value as its token holds it: the text (valid while the token lives) and whether
// the token owns it (a value built from escapes) or borrows it from the source.
class StringValue {
 public:
  StringValue(std::string_view text, bool owned) noexcept : text_(text), owned_(owned) {}
  std::string_view view() const noexcept { return text_; }
  bool is_owned() const noexcept { return owned_; }

 private:
  std::string_view text_;
  bool owned_;
};

// ---------------------------------------------------------------------------------------------
// Tokens.

struct Token;
using TokenList = Vector<Token>;

// NumberInfo: what a Number token holds beside its value. `text` is meaningful for Decimal only
// (the literal's source text, underscores included, borrowed from the source or from the token),
// `value` for Hex, Octal and Binary.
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
struct NumberLiteral;
struct UnknownInfo;

// One part of an InterpolatedString: the text before the interpolation, the interpolation's
// tokens (empty in the last part) and its format text (borrowed; empty when none was given).
struct StringPart {
  CowText text;
  TokenList tokens;
  std::string_view format;
};

// The tag numbers of TokenKind; used by every consumer.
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
inline constexpr std::size_t token_tag_count = 10;

// A record field name read from a token (TokenKind::to_field_name): the tag code
// (RecordFieldIdName, RecordFieldOrdinalName or RecordFieldStringName) and the text.
struct FieldName {
  DiagnosticCode code;
  CowText text;
};

// A kind is 16 bytes: a token is stored by the million, and the first write of a large token list
// into fresh pages is most of a first lex. Each alternative opens with its tag, set when it is
// made and never changed: the alternatives share it as their common initial sequence, which is
// how the kind reads which one it holds. Beside the tag there is room for 7 bytes, then one
// 8-byte word; anything larger is boxed. The byte after the tag is always set (an alternative's
// first field, or a `spare` zero where it would be padding): the parser reads it with the tag.
class TokenKind {
 public:
  struct Eof {
    TokenTag tag = TokenTag::Eof;
    std::uint8_t spare = 0;
  };
  struct Identifier {
    TokenTag tag = TokenTag::Identifier;
    // The text's number in the compile's NameTable plus one, or 0 for none (a token made after
    // the lex, or past the numbers a token holds).
    std::uint32_t number : 23 = 0;
    // The text starts with `@` (a constant's name): the parser asks this of every name in a
    // pattern, and the flag spares it a read of the source bytes.
    std::uint32_t at_sign : 1 = 0;
    std::uint32_t size = 0;
    const char* data = nullptr;  // borrowed from the source, or a static keyword text

    Identifier() noexcept = default;
    // Texts are shorter than 4 GiB: the driver refuses a larger source.
    explicit Identifier(std::string_view text, std::uint32_t name_number = 0) noexcept
        : Identifier(text, name_number, !text.empty() && text.front() == '@') {}
    // For a maker that knows the first byte already.
    Identifier(std::string_view text, std::uint32_t name_number, bool starts_with_at) noexcept
        : number(name_number),
          at_sign(starts_with_at ? 1U : 0U),
          size(static_cast<std::uint32_t>(text.size())),
          data(text.data()) {}
    std::string_view text() const noexcept { return std::string_view(data, size); }
  };
  struct Ordinal {
    TokenTag tag = TokenTag::Ordinal;
    std::uint8_t spare = 0;
    std::int32_t value = 0;  // never negative

    Ordinal() noexcept = default;
    explicit Ordinal(std::int32_t number) noexcept : value(number) {}
  };
  // Most number literals are short decimals (`1.5`, `1e-9`): one of at most 7 bytes keeps its
  // text beside the tag and its value in the word, with no box. So does a hex, octal or binary
  // literal whose value a double holds exactly: its first byte is then its NumberInfo tag, which
  // no decimal text starts with. Any other shares one box between its value and its NumberInfo.
  struct Number {
    TokenTag tag = TokenTag::Number;
    char digits[7] = {};  // a short literal's text (or radix tag), zero bytes after it; all zero when boxed
    union {
      NumberLiteral* literal = nullptr;  // owned, when boxed (null once moved from)
      double short_value;                // when not boxed
    };

    Number() noexcept = default;
    // `text`, a decimal literal's, has 1 to 7 bytes and no zero byte.
    Number(double value, std::string_view text) noexcept : short_value(value) {
      for (std::size_t i = 0; i < text.size(); ++i) digits[i] = text[i];
    }
    // A radix literal's `value`, which a double holds exactly.
    Number(NumberInfo::Tag radix, std::uint64_t value) noexcept : short_value(static_cast<double>(value)) {
      digits[0] = static_cast<char>(radix);
    }
    explicit Number(Box<NumberLiteral> box) noexcept : literal(box.release()) {}
    Number(const Number& other);
    Number(Number&& other) noexcept {
      for (std::size_t i = 0; i < sizeof digits; ++i) digits[i] = other.digits[i];
      if (boxed()) {
        literal = std::exchange(other.literal, nullptr);
      } else {
        short_value = other.short_value;
      }
    }
    Number& operator=(const Number&) = delete;
    Number& operator=(Number&&) = delete;
    ~Number();

    bool boxed() const noexcept { return digits[0] == 0; }
    double value() const noexcept;
    // A short literal's text is borrowed from the token itself: valid while the token lives.
    NumberInfo info() const noexcept;
  };
  // Most string literals are one run of plain text between their quotes: such a value is
  // borrowed from the source and kept in the kind itself, as a name's text is, with no box to
  // make or free. Every other plain string keeps everything in its StringInfo box.
  struct PlainString {
    TokenTag tag = TokenTag::PlainString;
    bool boxed = false;
    std::uint32_t size = 0;  // the borrowed value's, when not boxed
    union {
      const char* data = nullptr;  // the borrowed value, when not boxed
      StringInfo* info;            // owned, when boxed
    };

    PlainString() noexcept = default;
    // Texts are shorter than 4 GiB: the driver refuses a larger source.
    explicit PlainString(std::string_view borrowed) noexcept
        : size(static_cast<std::uint32_t>(borrowed.size())), data(borrowed.data()) {}
    explicit PlainString(Box<StringInfo> box) noexcept : boxed(true), info(box.release()) {}
    PlainString(const PlainString& other);
    // The moved-from string is left empty and borrowed.
    PlainString(PlainString&& other) noexcept : boxed(other.boxed), size(other.size) {
      if (boxed) {
        info = other.info;
      } else {
        data = other.data;
      }
      other.boxed = false;
      other.size = 0;
      other.data = nullptr;
    }
    PlainString& operator=(const PlainString&) = delete;
    PlainString& operator=(PlainString&&) = delete;
    ~PlainString();

    StringValue value() const noexcept;
  };
  // The info and its parts share one block: the info first, the parts right after it.
  struct InterpolatedString {
    TokenTag tag = TokenTag::InterpolatedString;
    std::uint8_t spare = 0;
    StringInfo* info = nullptr;  // owned; never null but in a moved-from string

    InterpolatedString() noexcept = default;
    // A block for an info with `part_count` parts, all empty.
    static InterpolatedString with_parts(std::size_t part_count);
    InterpolatedString(const InterpolatedString& other);
    InterpolatedString(InterpolatedString&& other) noexcept : info(std::exchange(other.info, nullptr)) {}
    InterpolatedString& operator=(const InterpolatedString&) = delete;
    InterpolatedString& operator=(InterpolatedString&&) = delete;
    ~InterpolatedString();

    // One per interpolation, plus the last part with the trailing text.
    std::span<const StringPart> parts() const noexcept;
    std::span<StringPart> parts() noexcept;
  };
  struct OperatorToken {
    TokenTag tag = TokenTag::OperatorToken;
    Operator op{};

    OperatorToken() noexcept = default;
    explicit OperatorToken(Operator value) noexcept : op(value) {}
  };
  struct KeywordToken {
    TokenTag tag = TokenTag::KeywordToken;
    Keyword keyword{};

    KeywordToken() noexcept = default;
    explicit KeywordToken(Keyword value) noexcept : keyword(value) {}
  };
  // The inner kind and the diagnostics share one box.
  struct Unknown {
    TokenTag tag = TokenTag::Unknown;
    std::uint8_t spare = 0;
    Box<UnknownInfo> info;  // never null

    Unknown() noexcept = default;
    explicit Unknown(Box<UnknownInfo> box) noexcept : info(std::move(box)) {}
    // The best-effort kind, itself possibly Unknown.
    const TokenKind& inner() const noexcept;
    TokenKind& inner() noexcept;
    // Never empty.
    const Diagnostics& diagnostics() const noexcept;
    Diagnostics& diagnostics() noexcept;
  };
  struct Placeholder {
    TokenTag tag = TokenTag::Placeholder;
    std::uint8_t spare = 0;
  };

  // The tag of an alternative type; an out-of-range tag for any other type.
  template <class Alternative>
  static constexpr TokenTag tag_of() noexcept {
    if constexpr (std::is_same_v<Alternative, Eof>) return TokenTag::Eof;
    else if constexpr (std::is_same_v<Alternative, Identifier>) return TokenTag::Identifier;
    else if constexpr (std::is_same_v<Alternative, Ordinal>) return TokenTag::Ordinal;
    else if constexpr (std::is_same_v<Alternative, Number>) return TokenTag::Number;
    else if constexpr (std::is_same_v<Alternative, PlainString>) return TokenTag::PlainString;
    else if constexpr (std::is_same_v<Alternative, InterpolatedString>) return TokenTag::InterpolatedString;
    else if constexpr (std::is_same_v<Alternative, OperatorToken>) return TokenTag::OperatorToken;
    else if constexpr (std::is_same_v<Alternative, KeywordToken>) return TokenTag::KeywordToken;
    else if constexpr (std::is_same_v<Alternative, Unknown>) return TokenTag::Unknown;
    else if constexpr (std::is_same_v<Alternative, Placeholder>) return TokenTag::Placeholder;
    else return static_cast<TokenTag>(token_tag_count);  // not an alternative
  }

  // The default kind is Placeholder.
  TokenKind() noexcept : placeholder_() {}
  template <class Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, TokenKind>) &&
            (static_cast<std::size_t>(TokenKind::tag_of<std::remove_cvref_t<Alternative>>()) < token_tag_count)
  TokenKind(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
  {
    using Plain = std::remove_cvref_t<Alternative>;
    ::new (static_cast<void*>(&slot<Plain>())) Plain(std::forward<Alternative>(alternative));
  }
  TokenKind(const TokenKind& other) { copy_from(other); }
  TokenKind(TokenKind&& other) noexcept { move_from(other); }
  TokenKind& operator=(const TokenKind& other);
  TokenKind& operator=(TokenKind&& other) noexcept;
  // Ending an alternative without a box needs no call: most tokens of a list, which is destroyed
  // by the million.
  ~TokenKind() {
    if (owns_memory(tag())) destroy_boxed();
  }

  // Small constructors.
  static TokenKind eof() noexcept;
  static TokenKind placeholder() noexcept;
  static TokenKind identifier(std::string_view text, std::uint32_t name_number = 0) noexcept;
  static TokenKind ordinal(std::int32_t value) noexcept;
  static TokenKind op(Operator value) noexcept;
  static TokenKind keyword(Keyword value) noexcept;
  static TokenKind number(double value, NumberInfo info);

  // TokenKind::unknown: Unknown{inner = kind, diagnostics = [{start, end, code}]}.
  static TokenKind unknown(TokenKind kind, std::uint64_t start, std::uint64_t end, DiagnosticCode code);
  // Unknown{inner = kind, diagnostics} with a whole list (the string lexer's form); the list must
  // not be empty.
  static TokenKind unknown(TokenKind kind, Diagnostics diagnostics);

  // Read through the common initial sequence of the alternatives.
  TokenTag tag() const noexcept { return eof_.tag; }
  template <class Alternative>
  bool is() const noexcept {
    return tag() == tag_of<Alternative>();
  }
  // The alternative, which must be the one held (std::bad_variant_access otherwise).
  template <class Alternative>
  Alternative& get() {
    if (!is<Alternative>()) throw std::bad_variant_access();
    return slot<Alternative>();
  }
  template <class Alternative>
  const Alternative& get() const {
    if (!is<Alternative>()) throw std::bad_variant_access();
    return const_cast<TokenKind*>(this)->slot<Alternative>();
  }
  template <class Alternative>
  Alternative* get_if() noexcept {
    return is<Alternative>() ? &slot<Alternative>() : nullptr;
  }
  template <class Alternative>
  const Alternative* get_if() const noexcept {
    return is<Alternative>() ? &const_cast<TokenKind*>(this)->slot<Alternative>() : nullptr;
  }

  bool is_operator(Operator value) const noexcept { return is<OperatorToken>() && operator_.op == value; }
  bool is_keyword(Keyword value) const noexcept { return is<KeywordToken>() && keyword_.keyword == value; }
  // The operator of an OperatorToken, or none.
  std::optional<Operator> as_operator() const noexcept {
    if (is<OperatorToken>()) return operator_.op;
    return std::nullopt;
  }
  std::optional<Keyword> as_keyword() const noexcept {
    if (is<KeywordToken>()) return keyword_.keyword;
    return std::nullopt;
  }

  // TokenKind::to_field_name: Identifier and KeywordToken give (RecordFieldIdName, text), Ordinal
  // (RecordFieldOrdinalName, decimal text, owned), PlainString (RecordFieldStringName, value text,
  // borrowed from the token: valid while the token lives); every other kind gives nothing.
  std::optional<FieldName> to_field_name() const;

 private:
  // The alternatives that hold a box.
  static constexpr bool owns_memory(TokenTag tag) noexcept {
    constexpr std::uint32_t boxed = 1u << static_cast<unsigned>(TokenTag::Number) |
                                    1u << static_cast<unsigned>(TokenTag::PlainString) |
                                    1u << static_cast<unsigned>(TokenTag::InterpolatedString) |
                                    1u << static_cast<unsigned>(TokenTag::Unknown);
    return ((boxed >> static_cast<unsigned>(tag)) & 1u) != 0;
  }

  template <class Alternative>
  Alternative& slot() noexcept {
    if constexpr (std::is_same_v<Alternative, Eof>) return eof_;
    else if constexpr (std::is_same_v<Alternative, Identifier>) return identifier_;
    else if constexpr (std::is_same_v<Alternative, Ordinal>) return ordinal_;
    else if constexpr (std::is_same_v<Alternative, Number>) return number_;
    else if constexpr (std::is_same_v<Alternative, PlainString>) return plain_string_;
    else if constexpr (std::is_same_v<Alternative, InterpolatedString>) return interpolated_string_;
    else if constexpr (std::is_same_v<Alternative, OperatorToken>) return operator_;
    else if constexpr (std::is_same_v<Alternative, KeywordToken>) return keyword_;
    else if constexpr (std::is_same_v<Alternative, Unknown>) return unknown_;
    else return placeholder_;
  }

  // Each starts the lifetime of `other`'s alternative in this (uninitialised) kind; a moved-from
  // kind keeps its alternative with the box emptied.
  void copy_from(const TokenKind& other);
  void move_from(TokenKind& other) noexcept;
  void destroy_boxed() noexcept;

  union {
    Eof eof_;
    Identifier identifier_;
    Ordinal ordinal_;
    Number number_;
    PlainString plain_string_;
    InterpolatedString interpolated_string_;
    OperatorToken operator_;
    KeywordToken keyword_;
    Unknown unknown_;
    Placeholder placeholder_;
  };
};

static_assert(sizeof(TokenKind) == 16, "a kind is its tag with 7 bytes beside it and one 8-byte word");
static_assert(std::is_standard_layout_v<TokenKind::Identifier> && std::is_standard_layout_v<TokenKind::Number> &&
                  std::is_standard_layout_v<TokenKind::Unknown> && std::is_standard_layout_v<TokenKind::PlainString>,
              "the tag is read through the alternatives' common initial sequence");

// One lexed token: kind and half-open byte range [start, end) into the UTF-8 source. Offsets take
// 32 bits: the driver refuses a source of 4 GiB or more before lexing.
struct Token {
  TokenKind kind;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  Token() noexcept = default;
  Token(TokenKind token_kind, std::uint64_t from, std::uint64_t to) noexcept
      : kind(std::move(token_kind)), start(static_cast<std::uint32_t>(from)), end(static_cast<std::uint32_t>(to)) {}
  // Made in place from one alternative: the lexer's many names and operators skip the move of a
  // kind, which reads its tag back to pick the alternative.
  template <class Alternative>
    requires(static_cast<std::size_t>(TokenKind::tag_of<std::remove_cvref_t<Alternative>>()) < token_tag_count)
  Token(Alternative&& alternative, std::uint64_t from, std::uint64_t to)
      : kind(std::forward<Alternative>(alternative)),
        start(static_cast<std::uint32_t>(from)),
        end(static_cast<std::uint32_t>(to)) {}
};
static_assert(sizeof(Token) == 24, "tokens are stored by the million; keep them small");

// The largest offset a token can hold is just below 4 GiB.
inline constexpr std::uint64_t max_source_size = std::uint64_t{0xFFFFFFFF};

struct NumberLiteral {
  double value = 0;
  NumberInfo info;
};

struct UnknownInfo {
  TokenKind inner;
  Diagnostics diagnostics;
};

inline TokenKind TokenKind::eof() noexcept { return TokenKind(Eof{}); }
inline TokenKind TokenKind::placeholder() noexcept { return TokenKind(); }
inline TokenKind TokenKind::identifier(std::string_view text, std::uint32_t name_number) noexcept {
  return TokenKind(Identifier(text, name_number));
}
inline TokenKind TokenKind::ordinal(std::int32_t value) noexcept { return TokenKind(Ordinal(value)); }
inline TokenKind TokenKind::op(Operator value) noexcept { return TokenKind(OperatorToken(value)); }
inline TokenKind TokenKind::keyword(Keyword value) noexcept { return TokenKind(KeywordToken(value)); }

inline void TokenKind::copy_from(const TokenKind& other) {
  switch (other.tag()) {
    case TokenTag::Eof: ::new (static_cast<void*>(&eof_)) Eof(other.eof_); break;
    case TokenTag::Identifier: ::new (static_cast<void*>(&identifier_)) Identifier(other.identifier_); break;
    case TokenTag::Ordinal: ::new (static_cast<void*>(&ordinal_)) Ordinal(other.ordinal_); break;
    case TokenTag::Number: ::new (static_cast<void*>(&number_)) Number(other.number_); break;
    case TokenTag::PlainString: ::new (static_cast<void*>(&plain_string_)) PlainString(other.plain_string_); break;
    case TokenTag::InterpolatedString:
      ::new (static_cast<void*>(&interpolated_string_)) InterpolatedString(other.interpolated_string_);
      break;
    case TokenTag::OperatorToken: ::new (static_cast<void*>(&operator_)) OperatorToken(other.operator_); break;
    case TokenTag::KeywordToken: ::new (static_cast<void*>(&keyword_)) KeywordToken(other.keyword_); break;
    case TokenTag::Unknown: ::new (static_cast<void*>(&unknown_)) Unknown(other.unknown_); break;
    // No other tag exists; the default spares the compiler a path that starts no alternative.
    case TokenTag::Placeholder:
    default: ::new (static_cast<void*>(&placeholder_)) Placeholder(); break;
  }
}

inline void TokenKind::move_from(TokenKind& other) noexcept {
  switch (other.tag()) {
    case TokenTag::Eof: ::new (static_cast<void*>(&eof_)) Eof(other.eof_); break;
    case TokenTag::Identifier: ::new (static_cast<void*>(&identifier_)) Identifier(other.identifier_); break;
    case TokenTag::Ordinal: ::new (static_cast<void*>(&ordinal_)) Ordinal(other.ordinal_); break;
    case TokenTag::Number: ::new (static_cast<void*>(&number_)) Number(std::move(other.number_)); break;
    case TokenTag::PlainString:
      ::new (static_cast<void*>(&plain_string_)) PlainString(std::move(other.plain_string_));
      break;
    case TokenTag::InterpolatedString:
      ::new (static_cast<void*>(&interpolated_string_)) InterpolatedString(std::move(other.interpolated_string_));
      break;
    case TokenTag::OperatorToken: ::new (static_cast<void*>(&operator_)) OperatorToken(other.operator_); break;
    case TokenTag::KeywordToken: ::new (static_cast<void*>(&keyword_)) KeywordToken(other.keyword_); break;
    case TokenTag::Unknown: ::new (static_cast<void*>(&unknown_)) Unknown(std::move(other.unknown_)); break;
    // No other tag exists; the default spares the compiler a path that starts no alternative.
    case TokenTag::Placeholder:
    default: ::new (static_cast<void*>(&placeholder_)) Placeholder(); break;
  }
}

inline void TokenKind::destroy_boxed() noexcept {
  switch (tag()) {
    case TokenTag::Number: number_.~Number(); break;
    case TokenTag::PlainString: plain_string_.~PlainString(); break;
    case TokenTag::InterpolatedString: interpolated_string_.~InterpolatedString(); break;
    case TokenTag::Unknown: unknown_.~Unknown(); break;
    default: break;
  }
}

// The source may live inside this kind (an Unknown's inner): a boxed alternative is kept alive in
// `old` until the source has been taken.
inline TokenKind& TokenKind::operator=(const TokenKind& other) {
  if (this != &other) {
    TokenKind copy(other);
    *this = std::move(copy);
  }
  return *this;
}
inline TokenKind& TokenKind::operator=(TokenKind&& other) noexcept {
  if (this == &other) return *this;
  if (!owns_memory(tag())) {
    move_from(other);
  } else {
    // The moved-from alternative holds an empty box: reusing its storage releases nothing.
    TokenKind old(std::move(*this));
    move_from(other);
  }
  return *this;
}

inline TokenKind::Number::Number(const Number& other) {
  for (std::size_t i = 0; i < sizeof digits; ++i) digits[i] = other.digits[i];
  if (!boxed()) {
    short_value = other.short_value;
  } else if (other.literal != nullptr) {
    literal = make_box<NumberLiteral>(*other.literal).release();
  }
}
inline TokenKind::Number::~Number() {
  if (boxed()) Box<NumberLiteral>::adopt(literal).reset();
}
inline double TokenKind::Number::value() const noexcept { return boxed() ? literal->value : short_value; }
inline NumberInfo TokenKind::Number::info() const noexcept {
  if (boxed()) return literal->info;
  if (static_cast<unsigned char>(digits[0]) <= static_cast<unsigned char>(NumberInfo::Tag::Binary)) {
    return NumberInfo::radix(static_cast<NumberInfo::Tag>(digits[0]), static_cast<std::uint64_t>(short_value));
  }
  std::size_t size = 0;
  while (size < sizeof digits && digits[size] != 0) ++size;
  return NumberInfo::decimal(std::string_view(digits, size));
}
inline const TokenKind& TokenKind::Unknown::inner() const noexcept { return info->inner; }
inline TokenKind& TokenKind::Unknown::inner() noexcept { return info->inner; }
inline const Diagnostics& TokenKind::Unknown::diagnostics() const noexcept { return info->diagnostics; }
inline Diagnostics& TokenKind::Unknown::diagnostics() noexcept { return info->diagnostics; }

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
  Box<Delimiters> delimiters;  // null except for the $(...) form (kept only with the fragments)
};
struct CloseFragment {};
struct EndFragment {};

struct StringFragment {
  using Variant =
      std::variant<TextFragment, EscapeFragment, InvalidEscapeFragment, InterpolationFragment, CloseFragment, EndFragment>;
  Variant value;
};

inline constexpr char32_t no_quote = 0xFFFFFFFF;

// Offsets of a literal's own marks (its quotes and `@` runs): 32 bits, as a token's offsets, so
// that the info of the many plain strings stays small.
struct LiteralRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  LiteralRange() noexcept = default;
  LiteralRange(std::uint64_t from, std::uint64_t to) noexcept
      : start(static_cast<std::uint32_t>(from)), end(static_cast<std::uint32_t>(to)) {}
  friend bool operator==(const LiteralRange&, const LiteralRange&) = default;
};

struct StringInfo {
  // Kinds 0 to 3 only; kept only by lex_keeping_fragments, and empty for a closed literal of one
  // run of text.
  Vector<StringFragment> fragments;
  LiteralRange open;                 // first `@` (or the quote) to just after the quote
  LiteralRange close;                // the closing quote and its `@` run; 0..0 when not closed
  std::uint32_t raw_level = 0;       // number of `@` before the opening quote
  char32_t quote = no_quote;         // the quote character; no_quote for a template
  CowText value;                     // a PlainString's value
  std::span<StringPart> parts;       // an InterpolatedString's parts, in its block
};
static_assert(sizeof(StringInfo) <= 96, "one per string literal; keep it in a small allocation class");

inline TokenKind::PlainString::PlainString(const PlainString& other) : boxed(other.boxed), size(other.size) {
  if (boxed) {
    info = make_box<StringInfo>(*other.info).release();
  } else {
    data = other.data;
  }
}
inline TokenKind::PlainString::~PlainString() {
  if (boxed) Box<StringInfo>::adopt(info).reset();
}
inline StringValue TokenKind::PlainString::value() const noexcept {
  if (boxed) return StringValue(info->value.view(), info->value.is_owned());
  return StringValue(std::string_view(data, size), false);
}
inline std::span<const StringPart> TokenKind::InterpolatedString::parts() const noexcept { return info->parts; }
inline std::span<StringPart> TokenKind::InterpolatedString::parts() noexcept { return info->parts; }

}  // namespace ostrel
