// Number and ordinal literals.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "lexer/scanner.hpp"

namespace ostrel::lexer_detail {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t ordinal_max = 2147483647;

constexpr bool is_exponent_letter(int c) noexcept { return c == 'e' || c == 'E'; }
constexpr bool is_sign(int c) noexcept { return c == '+' || c == '-'; }

// The value of an ASCII digit in any radix up to 16, or 16 for anything else.
constexpr unsigned digit_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20u) >= 'a' && (c | 0x20u) <= 'f') return (c | 0x20u) - 'a' + 10;
  return 16;
}

// Appends a digit to a value, saturating at the largest u64; returns false on overflow.
constexpr bool accumulate(std::uint64_t& value, unsigned radix, unsigned digit) noexcept {
  if (value > (u64_max - digit) / radix) {
    value = u64_max;
    return false;
  }
  value = value * radix + digit;
  return true;
}

// Whether `text` is digits, optionally `.` and digits, optionally an exponent letter, an
// optional sign and digits.
bool is_decimal_syntax(std::string_view text) noexcept {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && is_exponent_letter(text[i])) {
    ++i;
    if (i < text.size() && is_sign(text[i])) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// For a text of decimal syntax whose value is out of the float range: whether it is too large
// (rather than too small). Its first significant digit stands at 10^(place + exponent); a value
// of at least 1 can only overflow, a value below 1 can only underflow.
bool overflows(std::string_view text) noexcept {
  std::int64_t place = 0;
  bool significant = false;
  std::size_t i = 0;
  std::int64_t integer_digits = 0;
  while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) ++integer_digits, ++i;
  for (std::size_t j = 0; j < i; ++j) {
    if (text[j] != '0') {
      place = integer_digits - 1 - static_cast<std::int64_t>(j);
      significant = true;
      break;
    }
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::int64_t k = 1; i < text.size() && is_digit(static_cast<unsigned char>(text[i])); ++i, ++k) {
      if (!significant && text[i] != '0') {
        place = -k;
        significant = true;
      }
    }
  }
  if (!significant) return false;
  std::int64_t exponent = 0;
  if (i < text.size() && is_exponent_letter(text[i])) {
    ++i;
    bool negative = false;
    if (i < text.size() && is_sign(text[i])) negative = text[i++] == '-';
    constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any text length
    for (; i < text.size(); ++i) exponent = std::min(cap, exponent * 10 + (text[i] - '0'));
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

// The correctly rounded double of a text of decimal syntax (std::from_chars rounds correctly
// and ignores the locale). Out of range: overflow gives infinity, underflow gives 0.
double read_decimal(std::string_view text) noexcept {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    return overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

TokenKind Scanner::handle_ordinal(std::string_view word, std::size_t start, std::size_t end) const {
  if (word == "0") return TokenKind::ordinal(0);
  std::uint64_t value = 0;
  bool has_underscore = false;
  bool has_other = false;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_digit(c)) {
      accumulate(value, 10, c - '0');
    } else if (c == '_') {
      has_underscore = true;
    } else {
      has_other = true;
    }
  }
  TokenKind kind = TokenKind::ordinal(static_cast<std::int32_t>(std::min(value, ordinal_max)));
  if (word.front() == '0' || has_underscore || value > ordinal_max) {
    kind = TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::InvalidOrdinalLiteral);
  }
  if (has_other) {
    kind = TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::InvalidNumberLiteral);
  } else if (word.front() == '_' || word.back() == '_') {
    kind = TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::InvalidNumberLiteralUnderscore);
  }
  return kind;
}

TokenKind Scanner::ordinal() {
  const std::size_t start = pos_;
  pos_ = word_end(pos_);
  return handle_ordinal(text(start, pos_), start, pos_);
}

TokenKind Scanner::number() {
  const std::size_t start = pos_;
  const std::size_t word_stop = word_end(start);
  const std::string_view word = text(start, word_stop);
  if (word.size() >= 2 && word[0] == '0') {
    const char prefix = static_cast<char>(word[1] | 0x20);
    if (prefix == 'x' || prefix == 'o' || prefix == 'b') {
      pos_ = word_stop;
      return radix_number(word, start, word_stop);
    }
  }
  std::size_t literal_end = word_stop;
  if (is_exponent_letter(word.back())) {
    // `1e+5`; but `1e+` is `1e` then `+`.
    if (is_sign(byte_at(word_stop))) {
      const std::size_t run_end = word_end(word_stop + 1);
      if (run_end > word_stop + 1) literal_end = run_end;
    }
  } else if (word.find_first_of("eE") == std::string_view::npos && byte_at(word_stop) == '.') {
    // A fraction: the run after the dot up to an exponent letter; `1.`, `1..2` and `1.e5`
    // leave the dot to the next token.
    std::size_t run_end = word_stop + 1;
    while (std::size_t length = identifier_continue_length(run_end)) {
      if (is_exponent_letter(bytes_[run_end])) break;
      run_end += length;
    }
    if (run_end > word_stop + 1) {
      literal_end = run_end;
      if (is_exponent_letter(byte_at(run_end))) {
        std::size_t digits_start = run_end + 1;
        if (is_sign(byte_at(digits_start))) ++digits_start;
        const std::size_t exponent_end = word_end(digits_start);
        if (exponent_end > digits_start) literal_end = exponent_end;  // else `1.5e` is `1.5` then `e`
      }
    }
  }
  pos_ = literal_end;
  if (literal_end == word_stop) {
    TokenKind kind = handle_ordinal(word, start, word_stop);
    if (!kind.is<TokenKind::Unknown>()) return kind;
  }
  return decimal_number(text(start, literal_end), start, literal_end);
}

TokenKind Scanner::radix_number(std::string_view word, std::size_t start, std::size_t end) const {
  NumberInfo::Tag tag = NumberInfo::Tag::Hex;
  unsigned radix = 16;
  switch (word[1] | 0x20) {
    case 'o':
      tag = NumberInfo::Tag::Octal, radix = 8;
      break;
    case 'b':
      tag = NumberInfo::Tag::Binary, radix = 2;
      break;
    default:
      break;
  }
  std::uint64_t value = 0;
  bool bad = false;
  bool any = false;
  bool overflow = false;
  for (const char ch : word.substr(2)) {
    if (ch == '_') continue;
    const unsigned digit = digit_value(static_cast<unsigned char>(ch));
    if (digit >= radix) {
      bad = true;
      continue;
    }
    any = true;
    // The flag sticks; later digits are still checked for badness.
    if (!overflow && !accumulate(value, radix, digit)) overflow = true;
  }
  if (!any || overflow) value = u64_max;
  TokenKind kind = TokenKind::number(static_cast<double>(value), NumberInfo::radix(tag, value));
  if (bad || !any) return TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::InvalidNumberLiteral);
  if (overflow) return TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::OverflowIntegerLiteral);
  if (word.back() == '_') {
    return TokenKind::unknown(std::move(kind), start, end, DiagnosticCode::InvalidNumberLiteralUnderscore);
  }
  return kind;
}

TokenKind Scanner::decimal_number(std::string_view literal, std::size_t start, std::size_t end) const {
  // Underscores and disallowed characters are dropped before reading; the literal itself
  // is kept, underscores included, as the Decimal text.
  bool disallowed = false;
  bool underscore = false;
  for (const char ch : literal) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '_') {
      underscore = true;
    } else if (!(is_digit(c) || c == '.' || is_exponent_letter(c) || is_sign(c))) {
      disallowed = true;
    }
  }
  Text stripped;
  std::string_view reading = literal;
  if (disallowed || underscore) {
    stripped.reserve(literal.size());
    for (const char ch : literal) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_digit(c) || c == '.' || is_exponent_letter(c) || is_sign(c)) stripped.push_back(ch);
    }
    reading = stripped;
  }
  const bool valid = is_decimal_syntax(reading);
  const double value = valid ? read_decimal(reading) : 0.0;
  if (disallowed || !valid) {
    return TokenKind::unknown(TokenKind::number(value, NumberInfo::malformed()), start, end,
                              DiagnosticCode::InvalidNumberLiteral);
  }
  if (literal.front() == '_' || literal.back() == '_') {
    return TokenKind::unknown(TokenKind::number(value, NumberInfo::malformed()), start, end,
                              DiagnosticCode::InvalidNumberLiteralUnderscore);
  }
  if (!std::isfinite(value)) {
    return TokenKind::unknown(TokenKind::number(value, NumberInfo::malformed()), start, end,
                              DiagnosticCode::OverflowNumberLiteral);
  }
  return TokenKind::number(value, NumberInfo::decimal(literal));
}

}  // namespace ostrel::lexer_detail
