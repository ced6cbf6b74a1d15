// The lexer: source text to tokens in one pass, in script mode or template mode. The token loop
// here reads trivia, operators (by a table derived from operators.def), names and keywords
// (keywords.def); numbers, strings with their interpolations and templates, and the Unicode
// classes of name characters have rooms of their own (number.cpp, string.cpp, unicode.cpp), all
// sharing the scanner's state (scanner.hpp). Problems become Unknown tokens that carry their
// diagnostics; each identifier text is numbered once per compile (name_table.hpp).
#include "lexer/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "lexer/scanner.hpp"

namespace ostrel {
namespace lexer_detail {
namespace {

// Operators by their first two bytes, derived from the operator table: a row per first byte,
// a column per byte that can follow it in a longer operator (column 0: any other byte). A cell
// holds the operator those two bytes start by longest match, and the one longer operator that
// a third byte makes, if any. Matching reads up to three source bytes and the table, with no
// loop over candidates.
struct OperatorMatch {
  Operator op{};
  std::uint8_t length = 0;  // 0: no operator
  unsigned char third = 0;  // 0: no longer operator
  Operator longer{};
};

struct OperatorTable {
  std::array<std::uint8_t, 128> rows{};     // by first byte; row 0 has no operator
  std::array<std::uint8_t, 256> columns{};  // by second byte
  std::array<std::array<OperatorMatch, 12>, 24> cells{};
  bool fits = true;
};

constexpr OperatorTable make_operator_table() {
  OperatorTable table;
  OperatorTable unfit;
  unfit.fits = false;
  std::size_t rows = 1;
  std::size_t columns = 1;
  for (std::size_t number = 1; number <= operator_count; ++number) {
    const std::string_view text = operator_text(static_cast<Operator>(number));
    if (text.empty() || text.size() > 3 || static_cast<unsigned char>(text[0]) >= 0x80) return unfit;
    std::uint8_t& row = table.rows[static_cast<unsigned char>(text[0])];
    if (row == 0) row = static_cast<std::uint8_t>(rows++);
    if (text.size() >= 2) {
      std::uint8_t& column = table.columns[static_cast<unsigned char>(text[1])];
      if (column == 0) column = static_cast<std::uint8_t>(columns++);
    }
  }
  if (rows > table.cells.size() || columns > table.cells[0].size()) return unfit;
  // Shorter operators first, so that each length fills in what the longer ones build on.
  for (std::size_t length = 1; length <= 3; ++length) {
    for (std::size_t number = 1; number <= operator_count; ++number) {
      const auto op = static_cast<Operator>(number);
      const std::string_view text = operator_text(op);
      if (text.size() != length) continue;
      auto& row = table.cells[table.rows[static_cast<unsigned char>(text[0])]];
      if (length == 1) {
        for (OperatorMatch& cell : row) cell = OperatorMatch{op, 1, 0, {}};
      } else if (length == 2) {
        row[table.columns[static_cast<unsigned char>(text[1])]] = OperatorMatch{op, 2, 0, {}};
      } else {
        OperatorMatch& cell = row[table.columns[static_cast<unsigned char>(text[1])]];
        if (cell.third != 0) table.fits = false;  // two longer operators on one prefix
        cell.third = static_cast<unsigned char>(text[2]);
        cell.longer = op;
      }
    }
  }
  return table;
}

constexpr OperatorTable operator_table = make_operator_table();
static_assert(operator_table.fits, "operators of one to three ASCII bytes, a few per first byte");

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

std::size_t Scanner::word_end_unicode(std::size_t from) const noexcept {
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

inline std::pair<Operator, std::size_t> Scanner::match_operator(std::size_t at) const noexcept {
  const unsigned char c = bytes_[at];
  const int second = byte_at(at + 1);
  // `a !== b` is `a!` `==` `b`: a `!` before `==` or `=~` stays alone.
  if (c == '!' && second == '=') {
    const int third = byte_at(at + 2);
    if (third == '=' || third == '~') return {Operator::Bang, 1};
  }
  const OperatorMatch& match =
      operator_table.cells[operator_table.rows[c & 0x7F]][operator_table.columns[second < 0 ? 0 : second]];
  if (match.third != 0 && byte_at(at + 2) == match.third) return {match.longer, 3};
  return {match.op, match.length};
}

void Scanner::simple_tokens(TokenList& list, TokenVisitor settle, Nesting& nesting) {
  // The position lives in a local while the loop runs: the token stores cannot alias it.
  const unsigned char* const bytes = bytes_;
  const std::size_t size = size_;
  std::size_t pos = pos_;
  const auto continues_name = [&](std::size_t at) {
    return at < size && (bytes[at] >= 0x80 || has_class(bytes[at], CHAR_CONTINUE));
  };
  // What the previous token means for the next one, kept here so that the loop never reads a
  // token back: only a keyword can be fixed up, and only a `.` turns keywords off.
  const Token* last = list.empty() ? nullptr : &list.back();
  bool after_keyword = last != nullptr && last->kind.is<TokenKind::KeywordToken>();
  bool after_dot = last != nullptr && last->kind.is_operator(Operator::Dot);
  while (pos < size) {
    while (pos < size && has_class(bytes[pos], CHAR_SPACE)) ++pos;
    if (pos == size) break;
    const std::size_t start = pos;
    const unsigned char c = bytes[start];
    // A kind that may fix up a keyword before it; true when it was joined to that keyword.
    const auto joined = [&](const TokenKind& kind) {
      return after_keyword && adjust_previous(list.back(), kind, pos);
    };
    if (has_class(c, CHAR_OPERATOR)) {
      // Comments are trivia, left to skip_trivia.
      if (c == '/' && start + 1 < size && (bytes[start + 1] == '/' || bytes[start + 1] == '*')) break;
      const auto [op, length] = match_operator(start);
      if (length == 0) break;
      pos = start + length;
      if (!joined(TokenKind::op(op))) list.emplace_back(TokenKind::OperatorToken(op), start, pos);
      after_keyword = false;
      after_dot = op == Operator::Dot;
      if (nesting.ends_at(op)) break;
    } else if (has_class(c, CHAR_LETTER) || c == '_') {
      // A run of `_` is a name like any other here: `_` continues a name.
      const std::size_t end = word_end(start + 1);
      pos = end;
      const std::string_view word = text(start, end);
      const std::uint64_t packed = packed_word(start, end - start);
      const std::optional<Keyword> keyword = after_dot ? std::nullopt : keyword_of(word, packed);
      if (keyword) {
        // A joined `not in` stays a keyword the next token may still fix up.
        if (!joined(TokenKind::keyword(*keyword))) list.emplace_back(TokenKind::KeywordToken(*keyword), start, end);
        after_keyword = true;
      } else {
        // A name after a keyword changes nothing: no fix-up applies. It starts with a letter or `_`.
        list.emplace_back(TokenKind::Identifier(word, name_number(word, packed), false), start, end);
        after_keyword = false;
      }
      after_dot = false;
    } else if (is_quote(c)) {
      // A string (no raw level: that starts with `@`), handed to `settle` as lex() would.
      pos_ = start;
      std::optional<TokenKind> kind = string();
      if (failed_ || !kind) return;
      pos = pos_;
      if (!joined(*kind)) {
        list.emplace_back(std::move(*kind), start, pos);
        settle(list.back());
      }
      after_keyword = false;
      after_dot = false;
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
      const auto ordinal = static_cast<std::int32_t>(value);
      if (!joined(TokenKind::ordinal(ordinal))) list.emplace_back(TokenKind::Ordinal(ordinal), start, end);
      after_keyword = false;
      after_dot = false;
    } else {
      break;
    }
  }
  pos_ = pos;
}

bool Scanner::read_tokens(TokenList& tokens, TokenVisitor settle, Nesting& nesting) {
  for (;;) {
    skip_trivia();
    const std::size_t before = pos_;
    simple_tokens(tokens, settle, nesting);
    if (failed_) return false;
    if (nesting.ended) return true;
    // It stopped at a token of another kind, or at trivia it leaves to skip_trivia.
    if (pos_ != before) continue;
    Token token_read = token(tokens);
    if (failed_) return false;
    switch (token_read.kind.tag()) {
      case TokenTag::Eof:
        tokens.push_back(std::move(token_read));
        return true;
      case TokenTag::Placeholder:
        continue;  // the dropped second half of `not in`
      case TokenTag::PlainString:
      case TokenTag::InterpolatedString:
      case TokenTag::Unknown:
        tokens.push_back(std::move(token_read));
        settle(tokens.back());
        continue;
      case TokenTag::OperatorToken: {
        const Operator op = token_read.kind.get_if<TokenKind::OperatorToken>()->op;
        tokens.push_back(std::move(token_read));
        if (nesting.ends_at(op)) return true;
        continue;
      }
      default:
        tokens.push_back(std::move(token_read));
        continue;
    }
  }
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
  const std::uint64_t packed = packed_word(start, word.size());
  if (keywords) {
    if (std::optional<Keyword> keyword = keyword_of(word, packed)) return TokenKind::keyword(*keyword);
  }
  return TokenKind::identifier(word, name_number(word, packed));
}

}  // namespace lexer_detail

// ---------------------------------------------------------------------------------------------
// Entry points.

namespace {

LexResult lex_script(std::string_view source, StackLimit stack, TokenVisitor settle, NameTable* names,
                     bool keep_fragments) {
  lexer_detail::Scanner scanner(source, stack, names, keep_fragments);
  TokenList tokens;
  // Scripts have a token per 3 to 5 bytes: growing the list by doubling would move every token
  // again into fresh memory at the very end, so start above the final size (capacity never
  // written costs no memory). The cap (reached at 512 MB of source) keeps a huge source of few
  // tokens from asking for an absurd block up front.
  tokens.reserve(std::min<std::size_t>(source.size() / 2 + 16, std::size_t{1} << 28));
  // Scripts have a distinct name per 150 to 200 bytes: room for that many spares the table its
  // copies while it grows, up to a size that stays in cache (a larger table made up front measured
  // slower than one grown to it).
  if (names != nullptr) names->reserve(std::min<std::size_t>(source.size() / 128, 8192));
  lexer_detail::Nesting script;
  if (!scanner.read_tokens(tokens, settle, script)) return LexFailure{scanner.failure_offset()};
  return tokens;
}

}  // namespace

LexResult lex(std::string_view source, StackLimit stack, TokenVisitor settle, NameTable* names) {
  return lex_script(source, stack, settle, names, false);
}

LexResult lex_keeping_fragments(std::string_view source) {
  return lex_script(source, StackLimit{}, TokenVisitor{}, nullptr, true);
}

LexResult lex(std::string_view source, StackLimit stack) { return lex(source, stack, TokenVisitor{}); }

LexResult lex_string(std::string_view source, StackLimit stack, NameTable* names) {
  lexer_detail::Scanner scanner(source, stack, names);
  const lexer_detail::LiteralMarks marks{LiteralRange{0, 0}, LiteralRange{source.size(), source.size()}, 1, no_quote};
  TokenKind kind = scanner.string_content(marks, -1);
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
