#include "lexer/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "lexer/keyword_hash.hpp"
#include "lexer/scanner.hpp"

namespace ostrel {
namespace lexer_detail {
namespace {

// For each first byte, the operators starting with it, longest text first: the longest-match
// order of the scanner, derived from the operator table. The later bytes are kept beside each
// candidate so that matching reads only the source.
struct OperatorCandidate {
  Operator op{};
  std::uint8_t length = 0;
  unsigned char second = 0;
  unsigned char third = 0;
};
struct OperatorCandidates {
  std::array<OperatorCandidate, 4> ops{};
  std::uint8_t count = 0;
};

constexpr std::array<OperatorCandidates, 128> make_operator_candidates() {
  std::array<OperatorCandidates, 128> table{};
  for (std::size_t number = 1; number <= operator_count; ++number) {
    const auto op = static_cast<Operator>(number);
    const std::string_view text = operator_text(op);
    OperatorCandidate candidate{op, static_cast<std::uint8_t>(text.size()),
                                static_cast<unsigned char>(text.size() > 1 ? text[1] : 0),
                                static_cast<unsigned char>(text.size() > 2 ? text[2] : 0)};
    OperatorCandidates& entry = table[static_cast<unsigned char>(text[0])];
    std::size_t at = entry.count;
    while (at > 0 && entry.ops[at - 1].length < candidate.length) {
      entry.ops[at] = entry.ops[at - 1];
      --at;
    }
    entry.ops[at] = candidate;
    ++entry.count;
  }
  return table;
}

constexpr std::array<OperatorCandidates, 128> operator_candidates = make_operator_candidates();

constexpr bool operator_texts_fit() {
  for (std::size_t number = 1; number <= operator_count; ++number) {
    const std::string_view text = operator_text(static_cast<Operator>(number));
    if (text.empty() || text.size() > 3 || static_cast<unsigned char>(text[0]) >= 0x80) return false;
  }
  for (const OperatorCandidates& entry : operator_candidates) {
    if (entry.count > entry.ops.size()) return false;
  }
  return true;
}
static_assert(operator_texts_fit());

// The fix-ups of a keyword token by the token after it: keywords serve as record keys, `type`
// is a keyword only before `(` or a name, and `not` `in` is one operator. True when `next` was
// joined to `previous` and is to be dropped.
bool adjust_previous(Token& previous, const TokenKind& next, std::size_t next_end) noexcept {
  const auto* keyword_token = previous.kind.get_if<TokenKind::KeywordToken>();
  if (keyword_token == nullptr) return false;
  const Keyword keyword = keyword_token->keyword;
  if (next.is_operator(Operator::Colon) || next.is_operator(Operator::QuestionColon)) {
    previous.kind = TokenKind::identifier(keyword_text(keyword));
  } else if (keyword == Keyword::Type && !next.is<TokenKind::Identifier>() && !next.is_operator(Operator::LParen)) {
    previous.kind = TokenKind::identifier(keyword_text(Keyword::Type));
  } else if (keyword == Keyword::Not && next.is_keyword(Keyword::In)) {
    previous.kind = TokenKind::keyword(Keyword::NotIn);
    previous.end = next_end;
    return true;
  }
  return false;
}

}  // namespace

std::size_t Scanner::identifier_continue_length(std::size_t at) const noexcept {
  if (at >= size_) return 0;
  const unsigned char c = bytes_[at];
  if (c < 0x80) return has_class(c, CHAR_CONTINUE) ? 1 : 0;
  const DecodedChar decoded = char_at(at);
  return is_xid_continue(decoded.value) ? decoded.length : 0;
}

std::size_t Scanner::word_end(std::size_t from) const noexcept {
  for (;;) {
    while (from < size_ && has_class(bytes_[from], CHAR_CONTINUE)) ++from;
    if (from >= size_ || bytes_[from] < 0x80) return from;
    const DecodedChar decoded = char_at(from);
    if (!is_xid_continue(decoded.value)) return from;
    from += decoded.length;
  }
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
  if (adjust_previous(*previous, result.kind, result.end)) result = Token{TokenKind::placeholder(), result.end, result.end};
  return result;
}

void Scanner::simple_tokens(TokenList& list) {
  // The position lives in a local while the loop runs: the token stores cannot alias it.
  const unsigned char* const bytes = bytes_;
  const std::size_t size = size_;
  std::size_t pos = pos_;
  const auto continues_name = [&](std::size_t at) {
    return at < size && (bytes[at] >= 0x80 || has_class(bytes[at], CHAR_CONTINUE));
  };
  while (pos < size) {
    const std::size_t start = pos;
    const unsigned char c = bytes[start];
    if (is_blank(c) || c == '\n') {
      ++pos;
      continue;
    }
    // Every kind made here is one prvalue: no assignment between alternatives.
    const auto emit = [&](TokenKind kind) {
      if (!list.empty() && adjust_previous(list.back(), kind, pos)) return;
      list.emplace_back(std::move(kind), start, pos);
    };
    if (has_class(c, CHAR_OPERATOR)) {
      // Comments are trivia, left to skip_trivia.
      if (c == '/' && start + 1 < size && (bytes[start + 1] == '/' || bytes[start + 1] == '*')) break;
      const auto [op, length] = match_operator(start);
      if (length == 0) break;
      pos = start + length;
      emit(TokenKind::op(op));
    } else if (has_class(c, CHAR_LETTER) || c == '_') {
      // A run of `_` is a name like any other here: `_` continues a name.
      const std::size_t end = word_end(start + 1);
      const std::string_view word = text(start, end);
      pos = end;
      const Token* previous = list.empty() ? nullptr : &list.back();
      const bool after_dot = previous != nullptr && previous->kind.is_operator(Operator::Dot);
      const std::optional<Keyword> keyword = after_dot ? std::nullopt : find_word_keyword(word);
      if (keyword) {
        emit(TokenKind::keyword(*keyword));
      } else {
        // A name after a keyword changes nothing: no fix-up applies.
        list.emplace_back(TokenKind::identifier(word), start, end);
      }
    } else if (has_class(c, CHAR_DIGIT)) {
      // Only digits, standing alone (no fraction, exponent, radix or suffix may follow), no
      // leading zero and in range: the ordinal the number scanner would make.
      constexpr std::size_t max_digits = 9;  // always below the largest ordinal
      std::size_t end = start;
      std::uint32_t value = 0;
      while (end < size && is_digit(bytes[end]) && end - start < max_digits) {
        value = value * 10 + (bytes[end] - '0');
        ++end;
      }
      if (continues_name(end)) break;
      if (end < size && bytes[end] == '.' && continues_name(end + 1)) break;
      if (c == '0' && end - start > 1) break;
      pos = end;
      emit(TokenKind::ordinal(static_cast<std::int32_t>(value)));
    } else {
      break;
    }
  }
  pos_ = pos;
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
  if (has_class(c, CHAR_OPERATOR)) {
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

std::pair<Operator, std::size_t> Scanner::match_operator(std::size_t at) const noexcept {
  const unsigned char c = bytes_[at];
  const int second = byte_at(at + 1);
  // `a !== b` is `a!` `==` `b`: a `!` before `==` or `=~` stays alone.
  if (c == '!' && second == '=') {
    const int third = byte_at(at + 2);
    if (third == '=' || third == '~') return {Operator::Bang, 1};
  }
  const OperatorCandidates& candidates = operator_candidates[c & 0x7F];
  for (std::size_t i = 0; i < candidates.count; ++i) {
    const OperatorCandidate& candidate = candidates.ops[i];
    if (candidate.length >= 2 && second != candidate.second) continue;
    if (candidate.length == 3 && byte_at(at + 2) != candidate.third) continue;
    return {candidate.op, candidate.length};
  }
  return {Operator{}, 0};
}

std::optional<TokenKind> Scanner::operator_token() {
  const auto [op, length] = match_operator(pos_);
  if (length == 0) return std::nullopt;
  pos_ += length;
  return TokenKind::op(op);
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
    if (std::optional<Keyword> keyword = find_word_keyword(word)) return TokenKind::keyword(*keyword);
  }
  return TokenKind::identifier(word);
}

}  // namespace lexer_detail

// ---------------------------------------------------------------------------------------------
// Entry points.

LexResult lex(std::string_view source, StackLimit stack, Vector<std::size_t>& unsettled) {
  lexer_detail::Scanner scanner(source, stack);
  TokenList tokens;
  // Scripts have a token per 3 to 5 bytes: growing the list by doubling would move every token
  // again into fresh memory at the very end, so start above the final size (capacity never
  // written costs no memory). The cap (reached at 512 MB of source) keeps a huge source of few
  // tokens from asking for an absurd block up front.
  tokens.reserve(std::min<std::size_t>(source.size() / 2 + 16, std::size_t{1} << 28));
  for (;;) {
    scanner.skip_trivia();
    const std::size_t before = scanner.position();
    scanner.simple_tokens(tokens);
    // It stopped at a token of another kind, or at trivia it leaves to skip_trivia.
    if (scanner.position() != before) continue;
    Token token = scanner.token(tokens);
    if (scanner.failed()) return LexFailure{scanner.failure_offset()};
    if (token.kind.is<TokenKind::Eof>()) {
      tokens.push_back(std::move(token));
      return tokens;
    }
    switch (token.kind.tag()) {
      case TokenTag::Placeholder:
        continue;  // the dropped second half of `not in`
      case TokenTag::PlainString:
      case TokenTag::InterpolatedString:
      case TokenTag::Unknown:
        unsettled.push_back(tokens.size());
        break;
      default:
        break;
    }
    tokens.push_back(std::move(token));
  }
}

LexResult lex(std::string_view source, StackLimit stack) {
  Vector<std::size_t> unsettled;
  return lex(source, stack, unsettled);
}

LexResult lex_string(std::string_view source, StackLimit stack) {
  lexer_detail::Scanner scanner(source, stack);
  Box<StringInfo> info = make_box<StringInfo>();
  info->open = ByteRange{0, 0};
  info->close = ByteRange{source.size(), source.size()};
  info->raw_level = 1;
  info->quote = no_quote;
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
