// The lexer's working state, shared by the token loop, the number scanner and the string scanner.
// Internal to the lexer; the entry points are in lexer.hpp.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "lexer/keyword_hash.hpp"
#include "lexer/lexer.hpp"
#include "lexer/token.hpp"
#include "lexer/unicode.hpp"
#include "support/stack.hpp"

namespace ostrel::lexer_detail {

// Byte classes of the scanner, one table for every ASCII test on a hot path.
inline constexpr std::uint8_t CHAR_LETTER = 1;    // ASCII letter
inline constexpr std::uint8_t CHAR_CONTINUE = 2;  // ASCII byte continuing a name: letter, digit, `_`
inline constexpr std::uint8_t CHAR_DIGIT = 4;
inline constexpr std::uint8_t CHAR_BLANK = 8;      // space or tab
inline constexpr std::uint8_t CHAR_OPERATOR = 16;  // first byte of an operator text
inline constexpr std::uint8_t CHAR_QUOTE = 32;
inline constexpr std::uint8_t CHAR_SPACE = 64;  // what lies between simple tokens: blank or line feed

constexpr std::array<std::uint8_t, 256> make_char_classes() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] |= CHAR_LETTER | CHAR_CONTINUE;
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] |= CHAR_LETTER | CHAR_CONTINUE;
  for (unsigned c = '0'; c <= '9'; ++c) table[c] |= CHAR_DIGIT | CHAR_CONTINUE;
  table['_'] |= CHAR_CONTINUE;
  table[' '] |= CHAR_BLANK;
  table['\t'] |= CHAR_BLANK;
  table[' '] |= CHAR_SPACE;
  table['\t'] |= CHAR_SPACE;
  table['\n'] |= CHAR_SPACE;
  table['"'] |= CHAR_QUOTE;
  table['\''] |= CHAR_QUOTE;
  table['`'] |= CHAR_QUOTE;
  for (std::size_t number = 1; number <= operator_count; ++number) {
    table[static_cast<unsigned char>(operator_text(static_cast<Operator>(number))[0])] |= CHAR_OPERATOR;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> char_classes = make_char_classes();

constexpr bool has_class(unsigned char c, std::uint8_t classes) noexcept { return (char_classes[c] & classes) != 0; }
constexpr bool is_ascii_letter(unsigned char c) noexcept { return has_class(c, CHAR_LETTER); }
constexpr bool is_digit(unsigned char c) noexcept { return has_class(c, CHAR_DIGIT); }
constexpr bool is_blank(unsigned char c) noexcept { return has_class(c, CHAR_BLANK); }
constexpr bool is_quote(unsigned char c) noexcept { return has_class(c, CHAR_QUOTE); }

// Lists whose final size is known only at their end (a string's fragments, an interpolation's
// tokens) are built in a scratch list kept per nesting depth, then moved into one allocation of
// exactly their size: no regrowth, no slack kept by the token.
template <class T>
Vector<T> take_scratch(Vector<Vector<T>>& scratch, std::size_t depth) {
  if (scratch.size() <= depth) scratch.resize(depth + 1);
  Vector<T> list = std::move(scratch[depth]);
  list.clear();
  return list;
}
template <class T>
void return_scratch(Vector<Vector<T>>& scratch, std::size_t depth, Vector<T> list) {
  list.clear();
  scratch[depth] = std::move(list);
}
// The elements of `from` from `first` on, moved into a list of exactly their number. A long
// list (a template's fragments) keeps its own block instead: a second copy would cost more
// time and peak memory than its slack.
template <class T>
Vector<T> exact_list(Vector<T>& from, std::size_t first = 0) {
  constexpr std::size_t long_list = 64;
  if (from.size() - first > long_list) {
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(first));
    return std::move(from);
  }
  return Vector<T>(std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(first)),
                   std::make_move_iterator(from.end()));
}

// Where the tokens of an interpolation end: at the bracket that closes it or, in the $(...)
// form, at a colon outside any inner bracket (the format follows). Counts the opening bracket
// too. The tokens of a script are in no interpolation: they end only with the source.
struct Nesting {
  enum class Form : std::uint8_t { Script, Brace, Paren };
  enum class End : std::uint8_t { Eof, Close, Separator };
  Form form = Form::Script;
  End end = End::Eof;  // how the tokens ended, once `ended`
  bool ended = false;
  long parens = 0;
  long braces = 0;

  // Counts the operator token just read; true when it ends the tokens.
  bool ends_at(Operator op) noexcept {
    if (form == Form::Script) return false;
    if (op == Operator::LBrace) ++braces;
    if (op == Operator::RBrace) --braces;
    if (form == Form::Brace) return braces <= 0 && finish(End::Close);
    if (op == Operator::LParen) ++parens;
    if (op == Operator::RParen) --parens;
    if (parens <= 0) return finish(End::Close);
    return op == Operator::Colon && parens == 1 && braces == 0 && finish(End::Separator);
  }

 private:
  bool finish(End how) noexcept {
    end = how;
    ended = true;
    return true;
  }
};

// A literal's own marks as its scan finds them; they go into the token's info once the scan
// knows which token (and so which block) it makes.
struct LiteralMarks {
  LiteralRange open;
  LiteralRange close;  // 0..0 unless closed
  std::uint32_t raw_level = 0;
  char32_t quote = no_quote;

  void fill(StringInfo& info) const noexcept {
    info.open = open;
    info.close = close;
    info.raw_level = raw_level;
    info.quote = quote;
  }
};

class Scanner {
 public:
  // Identifiers are numbered in `names` when one is given.
  // A string's fragments and its interpolations' delimiters are stored only when
  // `keep_fragments` asks for them.
  Scanner(std::string_view source, StackLimit stack, NameTable* names = nullptr, bool keep_fragments = false) noexcept
      : source_(source),
        bytes_(reinterpret_cast<const unsigned char*>(source.data())),
        size_(source.size()),
        stack_(stack),
        names_(names),
        keep_fragments_(keep_fragments) {}

  // The whole-pass failure: set once, then every loop unwinds without reading further.
  bool failed() const noexcept { return failed_; }
  std::uint64_t failure_offset() const noexcept { return failure_offset_; }
  std::size_t position() const noexcept { return pos_; }

  // Trivia: line comments, block comments and line breaks, as long as one applies.
  void skip_trivia();
  // One token, with blanks skipped before it and the fix-ups of the previous token of `list`.
  Token token(TokenList& list);
  // One token from the dispatch alone: no blanks skipped, no previous token, no fix-ups.
  Token spanned_token();
  // Names, keywords, operators, small decimal ordinals and strings without a raw level, with
  // the blanks and line breaks between them, straight into `list` as token() then push_back
  // would make them, each string handed to `settle` once in the list; stops at anything else
  // (another kind of token, a comment, a carriage return, the end), after the operator that
  // ends `nesting`, or when the lex fails.
  void simple_tokens(TokenList& list, TokenVisitor settle, Nesting& nesting);
  // Tokens into `tokens` up to where `nesting` ends them or up to the Eof token (kept), every
  // string or repaired one handed to `settle` once in the list; false when the lex failed.
  bool read_tokens(TokenList& tokens, TokenVisitor settle, Nesting& nesting);

  // Runs the body scanner from the current position (the template entry point too); `quote` is
  // the quote byte, or -1 for a template. The token's info, made at the end, takes `marks`.
  TokenKind string_content(LiteralMarks marks, int quote);

 private:
  bool at_end() const noexcept { return pos_ >= size_; }
  // The byte at `at`, or -1 past the end.
  int byte_at(std::size_t at) const noexcept { return at < size_ ? bytes_[at] : -1; }
  DecodedChar char_at(std::size_t at) const noexcept { return decode_utf8(bytes_ + at, size_ - at); }
  // Offsets within the source, so no bounds check.
  std::string_view text(std::size_t from, std::size_t to) const noexcept {
    return std::string_view(source_.data() + from, to - from);
  }
  // Byte length of the character at `at` when it continues an identifier, else 0.
  std::size_t identifier_continue_length(std::size_t at) const noexcept;
  // End of the run of identifier-continue characters starting at `from`. Most names are ASCII:
  // their run ends here, the rest goes on in word_end_unicode.
  std::size_t word_end(std::size_t from) const noexcept {
    while (from < size_ && has_class(bytes_[from], CHAR_CONTINUE)) ++from;
    if (from >= size_ || bytes_[from] < 0x80) return from;
    return word_end_unicode(from);
  }
  std::size_t word_end_unicode(std::size_t from) const noexcept;
  // The bytes of the word of `length` bytes at `at` as one masked load, when it has at most 8
  // bytes with 8 bytes of source from its start (on a little-endian machine): the keyword check
  // and the name's number both read them. 0 otherwise (a word has no zero byte).
  std::uint64_t packed_word(std::size_t at, std::size_t length) const noexcept {
    if (std::endian::native != std::endian::little || length > 8 || size_ - at < 8) return 0;
    std::uint64_t bytes;
    std::memcpy(&bytes, bytes_ + at, sizeof bytes);
    const unsigned above = static_cast<unsigned>(64 - 8 * length);  // a word has at least one byte
    return (bytes << above) >> above;
  }
  std::optional<Keyword> keyword_of(std::string_view word, std::uint64_t packed) const noexcept {
    return packed != 0 ? find_packed_keyword(packed) : find_word_keyword(word);
  }
  // What the identifier token of `word` stores as its number (0 without a table), given
  // packed_word of it. A short word seen before costs the probe alone, in the scanner's loop;
  // every other case is a call.
  std::uint32_t name_number(std::string_view word, std::uint64_t packed) {
    if (names_ == nullptr) return 0;
    const std::size_t n = word.size();
    if (n == 1) return names_->one_byte_token_number(word);
    if (n > 7 || packed == 0) return names_->token_number(word);
    return names_->short_token_number(word, TextIndex::short_key(packed, n));
  }
  void fail(std::uint64_t offset) noexcept {
    if (!failed_) failure_offset_ = offset;
    failed_ = true;
  }

  void skip_blanks() noexcept {
    while (pos_ < size_ && is_blank(bytes_[pos_])) ++pos_;
  }
  bool line_comment();

  TokenKind dispatch(bool after_dot);
  std::optional<TokenKind> operator_token();
  // The operator at `at` by longest match, and its length (0 when none).
  std::pair<Operator, std::size_t> match_operator(std::size_t at) const noexcept;
  std::optional<TokenKind> identifier(bool keywords);
  TokenKind unknown_character();

  // Numbers.
  TokenKind number();
  TokenKind ordinal();
  TokenKind handle_ordinal(std::string_view word, std::size_t start, std::size_t end) const;
  TokenKind radix_number(std::string_view word, std::size_t start, std::size_t end) const;
  TokenKind decimal_number(std::string_view literal, std::size_t start, std::size_t end) const;

  // Strings.
  std::optional<TokenKind> string();
  StringFragment escape();
  StringFragment interpolation(std::size_t marker_start);
  StringFragment brace_interpolation(std::string_view marker);
  StringFragment paren_interpolation(std::string_view marker);
  StringFragment name_interpolation(std::string_view marker);

  std::string_view format_string();
  TokenKind finish_string(const LiteralMarks& marks, Vector<StringFragment>& fragments, bool unterminated);

  std::string_view source_;
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
  StackLimit stack_;
  NameTable* names_;
  bool keep_fragments_;
  std::size_t depth_ = 0;  // interpolation loops currently open
  Vector<Vector<StringFragment>> fragment_scratch_;  // by depth_ of the string
  Vector<TokenList> token_scratch_;                  // by depth_ of the interpolation
  bool failed_ = false;
  std::uint64_t failure_offset_ = 0;
  // A line comment whose text, scanned from any offset in [from, stop), runs into a lone
  // carriage return at `stop` and so backtracks: later `//` on that line need not rescan.
  std::size_t lone_cr_from_ = 1;
  std::size_t lone_cr_stop_ = 0;
};

}  // namespace ostrel::lexer_detail
