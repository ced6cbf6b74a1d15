#include "lexer/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "lexer/scanner.hpp"

namespace ostrel {
namespace lexer_detail {
namespace {

// For each first byte, the operators starting with it, longest text first: the longest-match
// order of the scanner, derived from the operator table.
struct OperatorCandidates {
  std::array<Operator, 4> ops{};
  std::uint8_t count = 0;
};

constexpr std::array<OperatorCandidates, 128> make_operator_candidates() {
  std::array<OperatorCandidates, 128> table{};
  for (std::size_t number = 1; number <= operator_count; ++number) {
    const auto op = static_cast<Operator>(number);
    const std::string_view text = operator_text(op);
    OperatorCandidates& entry = table[static_cast<unsigned char>(text[0])];
    std::size_t at = entry.count;
    while (at > 0 && operator_text(entry.ops[at - 1]).size() < text.size()) {
      entry.ops[at] = entry.ops[at - 1];
      --at;
    }
    entry.ops[at] = op;
    ++entry.count;
  }
  return table;
}

constexpr std::array<OperatorCandidates, 128> operator_candidates = make_operator_candidates();

}  // namespace

std::size_t Scanner::identifier_continue_length(std::size_t at) const noexcept {
  if (at >= size_) return 0;
  const unsigned char c = bytes_[at];
  if (c < 0x80) return (is_ascii_letter(c) || is_digit(c) || c == '_') ? 1 : 0;
  const DecodedChar decoded = char_at(at);
  return is_xid_continue(decoded.value) ? decoded.length : 0;
}

std::size_t Scanner::word_end(std::size_t from) const noexcept {
  while (std::size_t length = identifier_continue_length(from)) from += length;
  return from;
}

// ---------------------------------------------------------------------------------------------
// Trivia.

void Scanner::skip_trivia() {
  for (;;) {
    skip_blanks();
    const int c = byte_at(pos_);
    if (c == '\n') {
      ++pos_;
    } else if (c == '\r' && byte_at(pos_ + 1) == '\n') {
      pos_ += 2;
    } else if (c == '/' && byte_at(pos_ + 1) == '/') {
      if (!line_comment()) return;
    } else if (c == '/' && byte_at(pos_ + 1) == '*') {
      // Block comments do not nest; an unterminated one runs to the end of the input.
      const std::size_t close = source_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? size_ : close + 2;
    } else {
      return;
    }
  }
}

// At "//". A comment whose line ends in a carriage return without a line feed is no comment:
// the position stays and its characters are read as tokens.
bool Scanner::line_comment() {
  const std::size_t from = pos_ + 2;
  if (from >= lone_cr_from_ && from < lone_cr_stop_) return false;
  std::size_t stop = from;
  while (stop < size_ && bytes_[stop] != '\n' && bytes_[stop] != '\r') ++stop;
  if (stop < size_ && bytes_[stop] == '\r' && byte_at(stop + 1) != '\n') {
    lone_cr_from_ = from;
    lone_cr_stop_ = stop;
    return false;
  }
  pos_ = stop;
  if (byte_at(pos_) == '\n') {
    pos_ += 1;
  } else if (byte_at(pos_) == '\r') {
    pos_ += 2;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tokens.

Token Scanner::token(TokenList& list) {
  skip_blanks();
  Token* previous = list.empty() ? nullptr : &list.back();
  const bool after_dot = previous != nullptr && previous->kind.is_operator(Operator::Dot);
  const std::size_t start = pos_;
  Token result{dispatch(after_dot), start, pos_};
  if (failed_ || previous == nullptr) return result;
  const auto* keyword_token = previous->kind.get_if<TokenKind::KeywordToken>();
  if (keyword_token == nullptr) return result;
  const Keyword keyword = keyword_token->keyword;
  // Keywords serve as record keys, `type` is a keyword only before `(` or a name, and
  // `not` `in` is one operator.
  if (result.kind.is_operator(Operator::Colon) || result.kind.is_operator(Operator::QuestionColon)) {
    previous->kind = TokenKind::identifier(keyword_text(keyword));
  } else if (keyword == Keyword::Type && !result.kind.is<TokenKind::Identifier>() &&
             !result.kind.is_operator(Operator::LParen)) {
    previous->kind = TokenKind::identifier(keyword_text(Keyword::Type));
  } else if (keyword == Keyword::Not && result.kind.is_keyword(Keyword::In)) {
    previous->kind = TokenKind::keyword(Keyword::NotIn);
    previous->end = result.end;
    result = Token{TokenKind::placeholder(), result.end, result.end};
  }
  return result;
}

Token Scanner::spanned_token() {
  const std::size_t start = pos_;
  TokenKind kind = dispatch(false);
  return Token{std::move(kind), start, pos_};
}

TokenKind Scanner::dispatch(bool after_dot) {
  if (at_end()) return TokenKind::eof();
  const unsigned char c = bytes_[pos_];
  if (is_digit(c)) return after_dot ? ordinal() : number();
  if (is_quote(c)) {
    if (auto kind = string()) return std::move(*kind);
    return unknown_character();
  }
  if (c == '@') {
    if (auto kind = string()) return std::move(*kind);
    if (failed_) return TokenKind();
    if (auto kind = identifier(!after_dot)) return std::move(*kind);
    return unknown_character();
  }
  if (c < 0x80 && operator_candidates[c].count > 0) {
    if (auto kind = operator_token()) return std::move(*kind);
    return unknown_character();
  }
  if (is_ascii_letter(c) || c == '$' || c == '_' || (c >= 0x80 && is_xid_start(char_at(pos_).value))) {
    if (auto kind = identifier(!after_dot)) return std::move(*kind);
  }
  return unknown_character();
}

TokenKind Scanner::unknown_character() {
  const std::size_t start = pos_;
  pos_ += char_at(pos_).length;
  return TokenKind::unknown(TokenKind::placeholder(), start, pos_, DiagnosticCode::UnknownToken);
}

std::optional<TokenKind> Scanner::operator_token() {
  const std::string_view rest = source_.substr(pos_);
  // `a !== b` is `a!` `==` `b`: a `!` before `==` or `=~` stays alone.
  if (rest.starts_with("!==") || rest.starts_with("!=~")) {
    pos_ += 1;
    return TokenKind::op(Operator::Bang);
  }
  const OperatorCandidates& candidates = operator_candidates[bytes_[pos_]];
  for (std::size_t i = 0; i < candidates.count; ++i) {
    const std::string_view text = operator_text(candidates.ops[i]);
    if (rest.starts_with(text)) {
      pos_ += text.size();
      return TokenKind::op(candidates.ops[i]);
    }
  }
  return std::nullopt;
}

std::optional<TokenKind> Scanner::identifier(bool keywords) {
  const std::size_t start = pos_;
  const unsigned char c = bytes_[pos_];
  if (is_ascii_letter(c)) {
    ++pos_;
  } else if (c >= 0x80) {
    const DecodedChar decoded = char_at(pos_);
    if (!is_xid_start(decoded.value)) return std::nullopt;
    pos_ += decoded.length;
  } else if (c == '_' || c == '$' || c == '@') {
    // A run of one of them; `$` and `@` do not continue a name, so `$a$b` is two names.
    while (pos_ < size_ && bytes_[pos_] == c) ++pos_;
  } else {
    return std::nullopt;
  }
  pos_ = word_end(pos_);
  const std::string_view word = text(start, pos_);
  if (keywords) {
    if (std::optional<Keyword> keyword = keyword_from_text(word)) return TokenKind::keyword(*keyword);
  }
  return TokenKind::identifier(word);
}

}  // namespace lexer_detail

// ---------------------------------------------------------------------------------------------
// Entry points.

LexResult lex(std::string_view source, StackLimit stack) {
  lexer_detail::Scanner scanner(source, stack);
  TokenList tokens;
  // Scripts have a token per 3 to 5 bytes: growing the list by doubling would move every token
  // again and touch twice the memory, so start above the final size (capacity never written
  // costs no memory). The cap keeps a huge source from asking for an absurd block up front.
  tokens.reserve(std::min<std::size_t>(source.size() / 2 + 16, std::size_t{1} << 24));
  for (;;) {
    scanner.skip_trivia();
    Token token = scanner.token(tokens);
    if (scanner.failed()) return LexFailure{scanner.failure_offset()};
    if (token.kind.is<TokenKind::Eof>()) {
      tokens.push_back(std::move(token));
      return tokens;
    }
    // The dropped second half of `not in`.
    if (!token.kind.is<TokenKind::Placeholder>()) tokens.push_back(std::move(token));
  }
}

LexResult lex_string(std::string_view source, StackLimit stack) {
  lexer_detail::Scanner scanner(source, stack);
  StringInfo info;
  info.open = ByteRange{0, 0};
  info.close = ByteRange{source.size(), source.size()};
  info.raw_level = 1;
  info.quote = no_quote;
  TokenKind kind = scanner.string_content(std::move(info), -1);
  if (scanner.failed()) return LexFailure{scanner.failure_offset()};
  TokenList tokens;
  tokens.push_back(Token{std::move(kind), 0, scanner.position()});
  Token last = scanner.token(tokens);
  if (scanner.failed()) return LexFailure{scanner.failure_offset()};
  if (!last.kind.is<TokenKind::Eof>()) return LexFailure{last.start};
  tokens.push_back(std::move(last));
  return tokens;
}

}  // namespace ostrel
