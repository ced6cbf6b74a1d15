// String literals, escapes and interpolations; the body scanner also reads templates.
#include <cstdint>
#include <utility>

#include "lexer/scanner.hpp"

namespace ostrel::lexer_detail {
namespace {

// Takes an int so that byte_at's -1 past the end falls outside every range and reads as no digit.
constexpr bool is_hex_digit(int c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only for bytes that passed is_hex_digit; OR-ing 0x20 folds an upper-case letter onto lower case,
// so 'B' (0x42) becomes 'b' (0x62) and yields 11.
constexpr char32_t hex_value(int c) noexcept {
  return static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

// The value of a one-character escape, or -1.
constexpr std::int32_t simple_escape(int c) noexcept {
  switch (c) {
    case '"': return 0x22;
    case '$': return 0x24;
    case '\'': return 0x27;
    case '0': return 0x00;
    case '\\': return 0x5C;
    case '`': return 0x60;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    default: return -1;
  }
}

// Chooses 1 to 4 bytes by range; for example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Its callers pass only values that escape() accepted, so surrogates and
// values above 0x10FFFF never reach it.
void append_utf8(Text& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

SourceDiagnostic escape_diagnostic(const InvalidEscapeFragment& fragment) {
  // The fragment's range leaves out the backslash; the diagnostic covers it.
  return SourceDiagnostic{fragment.start - 1, fragment.end, fragment.code};
}

StringFragment text_fragment(std::string_view text) { return StringFragment{TextFragment{text}}; }

}  // namespace

// A run of `@` before the quote sets the raw level. When no quote follows, pos_ has not been moved
// yet, so returning nullopt leaves the scanner where it was for another kind of token.
std::optional<TokenKind> Scanner::string() {
  const std::size_t start = pos_;
  std::size_t quote_at = pos_;
  while (quote_at < size_ && bytes_[quote_at] == '@') ++quote_at;
  if (quote_at >= size_ || !is_quote(bytes_[quote_at])) return std::nullopt;
  const unsigned char quote = bytes_[quote_at];
  pos_ = quote_at + 1;
  // The shortcut applies only at raw level 0, because a raw literal closes only at its quote
  // followed by the right number of `@`.
  if (quote_at == start) {
    // Most literals are a run of plain text closed by their quote: the body scanner would make
    // one text fragment of it, which the value then borrows, and the token's range tells the
    // rest. (An empty body owns its value.)
    std::size_t stop = pos_;
    while (stop < size_ && bytes_[stop] != quote && bytes_[stop] != '$' && bytes_[stop] != '\\') ++stop;
    // It needs a non-empty body ended by the quote itself; an empty body, a `$`, a backslash or
    // the end of the source goes on to the full body scanner.
    if (stop > pos_ && stop < size_ && bytes_[stop] == quote) {
      const std::string_view value = text(pos_, stop);
      pos_ = stop + 1;
      return TokenKind(TokenKind::PlainString(value));
    }
  }
  // For `@@"…`, start 0 and quote_at 2 give the open range 0..3 and raw level 2; the close range
  // stays 0..0 until a closing quote is found.
  return string_content(
      LiteralMarks{LiteralRange{start, quote_at + 1}, LiteralRange{0, 0}, static_cast<std::uint32_t>(quote_at - start), quote},
      quote);
}

// The fragment list is taken per depth_: a string inside an interpolation runs this at depth_ + 1,
// so it gets its own scratch list and does not clear the outer string's list.
TokenKind Scanner::string_content(LiteralMarks marks, int quote) {
  const std::size_t raw_level = marks.raw_level;
  const std::size_t depth = depth_;
  Vector<StringFragment> fragments = take_scratch(fragment_scratch_, depth);
  bool unterminated = false;
  for (;;) {
    // A run of body text up to the next `$`, quote or (not raw) backslash.
    std::size_t stop = pos_;
    while (stop < size_) {
      const unsigned char c = bytes_[stop];
      // A template passes -1 as its quote, which no byte equals, so only `$` and, at raw level 0,
      // a backslash end its runs.
      if (c == '$' || c == quote || (c == '\\' && raw_level == 0)) break;
      ++stop;
    }
    if (stop > pos_) {
      fragments.push_back(text_fragment(text(pos_, stop)));
      pos_ = stop;
      // Goes round again at `stop`, which now holds a special byte or the end of the source.
      continue;
    }
    if (at_end()) {
      // A template normally ends with the source; only a quoted literal is unterminated there.
      unterminated = quote >= 0;
      break;
    }
    const unsigned char c = bytes_[pos_];
    if (c == '\\') {
      StringFragment fragment = escape();
      if (std::holds_alternative<EndFragment>(fragment.value)) {
        unterminated = quote >= 0;
        break;
      }
      fragments.push_back(std::move(fragment));
    } else if (c == '$') {
      // At raw level n an interpolation needs exactly n `$`; a longer run leaves the rest to
      // the interpolation (a name may start with `$`).
      const std::size_t marker_start = pos_;
      const std::size_t wanted = raw_level == 0 ? 1 : raw_level;
      while (pos_ < size_ && bytes_[pos_] == '$' && pos_ - marker_start < wanted) ++pos_;
      if (pos_ - marker_start < wanted) {
        fragments.push_back(text_fragment(text(marker_start, pos_)));
      } else {
        StringFragment fragment = interpolation(marker_start);
        // A failed pass returns an empty kind at once, and every caller's loop unwinds.
        if (failed_) return TokenKind();
        fragments.push_back(std::move(fragment));
      }
    } else {
      // The quote: it closes the literal when followed by exactly the opening `@` count.
      const std::size_t quote_at = pos_++;
      while (pos_ < size_ && bytes_[pos_] == '@' && pos_ - quote_at - 1 < raw_level) ++pos_;
      if (pos_ - quote_at - 1 == raw_level) {
        marks.close = LiteralRange{quote_at, pos_};
        break;
      }
      // A quote without the full `@` count is part of the body, for example a lone `"` inside an
      // `@"…"@` literal.
      fragments.push_back(text_fragment(text(quote_at, pos_)));
    }
  }
  // Most literals are one run of text: their value borrows it, and no fragment list is kept.
  if (!unterminated && fragments.size() == 1) {
    if (const auto* single = std::get_if<TextFragment>(&fragments[0].value)) {
      Box<StringInfo> box = make_box<StringInfo>();
      marks.fill(*box);
      box->value = CowText(single->text);
      // The list goes back with its capacity, so the next string at this depth does not allocate
      // again.
      return_scratch(fragment_scratch_, depth, std::move(fragments));
      return TokenKind(TokenKind::PlainString{std::move(box)});
    }
  }
  TokenKind kind = finish_string(marks, fragments, unterminated);
  return_scratch(fragment_scratch_, depth, std::move(fragments));
  return kind;
}

// At a backslash (raw level 0).
StringFragment Scanner::escape() {
  // escape_start is the offset after the backslash, so every fragment range leaves the backslash
  // out.
  const std::size_t escape_start = ++pos_;
  if (at_end()) return StringFragment{EndFragment{}};
  const unsigned char c = bytes_[pos_];
  const auto invalid = [&](DiagnosticCode code) {
    return StringFragment{InvalidEscapeFragment{escape_start, pos_, code}};
  };
  const auto valid = [&](char32_t value) {
    return StringFragment{EscapeFragment{text(escape_start, pos_), value}};
  };
  if (const std::int32_t value = simple_escape(c); value >= 0) {
    ++pos_;
    return valid(static_cast<char32_t>(value));
  }
  // byte_at returns -1 past the end, so a short `\x` fails this test instead of reading beyond the
  // source. `\x41` gives 0x41, while `\xE9` still takes 3 bytes but is reported invalid.
  if (c == 'x' && is_hex_digit(byte_at(pos_ + 1)) && is_hex_digit(byte_at(pos_ + 2))) {
    const char32_t value = hex_value(bytes_[pos_ + 1]) * 16 + hex_value(bytes_[pos_ + 2]);
    pos_ += 3;
    return value < 0x80 ? valid(value) : invalid(DiagnosticCode::InvalidHexEscapeSequence);
  }
  if (c == 'u' && byte_at(pos_ + 1) == '{') {
    std::size_t at = pos_ + 2;
    char32_t value = 0;
    while (is_hex_digit(byte_at(at))) {
      // Anything above the last scalar value is invalid; keep it there instead of wrapping.
      value = value > 0x10FFFF ? value : value * 16 + hex_value(bytes_[at]);
      ++at;
    }
    if (at > pos_ + 2 && byte_at(at) == '}') {
      pos_ = at + 1;
      // Values from 0xD800 to 0xDFFF are surrogates and not scalar values, so they are invalid
      // even though they are in range.
      const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
      return scalar ? valid(value) : invalid(DiagnosticCode::InvalidUnicodeEscapeSequence);
    }
  }
  // An unknown escape, or x or u without their complete form: only that character is taken.
  pos_ += char_at(pos_).length;
  return invalid(DiagnosticCode::InvalidEscapeSequence);
}

// Right after the `$` marker.
StringFragment Scanner::interpolation(std::size_t marker_start) {
  const std::string_view marker = text(marker_start, pos_);
  // A `$` marker at the end of the source is plain text.
  if (at_end()) return text_fragment(marker);
  const unsigned char c = bytes_[pos_];
  if (c == '{' || c == '(') {
    // When the nesting depth or the stack is exhausted, fail records the marker's offset and the
    // pass ends; the marker is returned as text only so that the callers can unwind.
    if (depth_ >= max_interpolation_depth || !stack_.has(stack_cost::lexer_level + stack_cost::reserve)) {
      fail(marker_start);
      return text_fragment(marker);
    }
    // Raising depth_ here gives the tokens read inside the interpolation, and any strings among
    // them, the next scratch slots.
    ++depth_;
    StringFragment fragment = c == '{' ? brace_interpolation(marker) : paren_interpolation(marker);
    --depth_;
    return fragment;
  }
  // A name starts with an ASCII letter, `$`, `@`, `_` or a non-ASCII character with XID_Start.
  if (is_ascii_letter(c) || c == '$' || c == '@' || c == '_' || (c >= 0x80 && is_xid_start(char_at(pos_).value))) {
    return name_interpolation(marker);
  }
  // Anything else, for example the `5` in `$5`, leaves the marker as plain text.
  return text_fragment(marker);
}

StringFragment Scanner::brace_interpolation(std::string_view marker) {
  // Nesting counts the opening bracket, so the list starts with the `{` token; when the brace
  // closes, the `}` token is the last one. Both stay in the fragment's tokens.
  TokenList tokens = take_scratch(token_scratch_, depth_);
  Nesting nesting{Nesting::Form::Brace};
  // Its strings are recovered with the string around them: none is handed on here.
  if (!read_tokens(tokens, TokenVisitor{}, nesting)) return StringFragment{};
  // The exact-size copy is taken before the list goes back to its scratch slot.
  TokenList result = exact_list(tokens);
  return_scratch(token_scratch_, depth_, std::move(tokens));
  return StringFragment{InterpolationFragment{std::move(result), marker, {}, {}}};
}

StringFragment Scanner::paren_interpolation(std::string_view marker) {
  TokenList tokens = take_scratch(token_scratch_, depth_);
  Nesting nesting{Nesting::Form::Paren};
  // Its strings are recovered with the string around them: none is handed on here.
  if (!read_tokens(tokens, TokenVisitor{}, nesting)) return StringFragment{};
  std::string_view format;
  Token close;
  switch (nesting.end) {
    // The colon at the top level ends the tokens. The format is raw source text read up to the
    // closing `)`, the colon token is dropped, and the `)` is then read as the closing delimiter.
    case Nesting::End::Separator:
      format = format_string();
      tokens.pop_back();
      skip_blanks();
      close = spanned_token();
      if (failed_) return StringFragment{};
      break;
    // Here the last token is the `)` that closed the parenthesis.
    case Nesting::End::Close:
      close = std::move(tokens.back());
      tokens.pop_back();
      break;
    // When the source ends first, the Eof token stays in the list and the close is a zero-width
    // placeholder at its end.
    case Nesting::End::Eof:
      close = Token{TokenKind::placeholder(), tokens.back().end, tokens.back().end};
      break;
  }
  // The first token is the `(`, because Nesting counts the opening bracket.
  Token open = std::move(tokens.front());
  // For `$()` only the `(` is left once the `)` has been popped; a zero-width placeholder keeps
  // the expression list non-empty, so the result is one placeholder token.
  if (tokens.size() == 1) tokens.push_back(Token{TokenKind::placeholder(), open.end, open.end});
  // Starting at 1 leaves the moved-from `(` behind.
  TokenList result = exact_list(tokens, 1);
  return_scratch(token_scratch_, depth_, std::move(tokens));
  Box<Delimiters> delimiters;
  if (keep_fragments_) delimiters = make_box<Delimiters>(Delimiters{std::move(open), std::move(close)});
  return StringFragment{InterpolationFragment{std::move(result), marker, format, std::move(delimiters)}};
}

// Reads one name, with keywords recognised. A keyword with the Constant property stays as it is;
// any other keyword becomes an unknown token wrapping Nil, with a reserved-keyword or a plain
// keyword diagnostic.
StringFragment Scanner::name_interpolation(std::string_view marker) {
  const std::size_t start = pos_;
  std::optional<TokenKind> kind = identifier(true);
  if (!kind) return text_fragment(marker);  // not reached: the caller saw a name start
  if (const auto* keyword = kind->get_if<TokenKind::KeywordToken>();
      keyword != nullptr && !has_property(keyword->keyword, KeywordProperty::Constant)) {
    const DiagnosticCode code = has_property(keyword->keyword, KeywordProperty::Reserved)
                                    ? DiagnosticCode::InvalidReservedKeyword
                                    : DiagnosticCode::InvalidKeyword;
    kind = TokenKind::unknown(TokenKind::keyword(Keyword::Nil), start, pos_, code);
  }
  // A single token needs no scratch list.
  TokenList tokens;
  tokens.push_back(Token{std::move(*kind), start, pos_});
  return StringFragment{InterpolationFragment{std::move(tokens), marker, {}, {}}};
}

// Right after the format separator `:`; stops before the `)` that closes the interpolation.
std::string_view Scanner::format_string() {
  // A backslash takes the next character whole, so `\)` does not end the format. Between `[` and
  // `]` parentheses are not counted, so `[)]` does not end it either; `x(y)` counts its inner pair
  // and stops at the outer `)`. Escapes are left as written in the returned range.
  const std::size_t start = pos_;
  std::size_t depth = 0;
  bool in_brackets = false;
  while (pos_ < size_) {
    const unsigned char c = bytes_[pos_];
    if (c == '\\') {
      ++pos_;
      if (pos_ < size_) pos_ += char_at(pos_).length;
      continue;
    }
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (!in_brackets && c == '(') {
      ++depth;
    } else if (!in_brackets && c == ')') {
      if (depth == 0) break;
      --depth;
    }
    ++pos_;
  }
  return text(start, pos_);
}

TokenKind Scanner::finish_string(const LiteralMarks& marks, Vector<StringFragment>& fragments, bool unterminated) {
  Diagnostics diagnostics;
  // The unterminated diagnostic is zero-width at pos_, where the scan stopped at the end of the
  // source.
  if (unterminated) diagnostics.push_back(SourceDiagnostic{pos_, pos_, DiagnosticCode::UnterminatedString});

  std::size_t interpolations = 0;
  for (const StringFragment& fragment : fragments) {
    if (std::holds_alternative<InterpolationFragment>(fragment.value)) ++interpolations;
  }
  const bool interpolated = interpolations > 0;

  TokenKind kind;
  // Text pieces and decoded escapes are joined into one owned value; an invalid escape adds
  // nothing to the value, only a diagnostic.
  if (!interpolated) {
    Text value;
    for (const StringFragment& fragment : fragments) {
      if (const auto* piece = std::get_if<TextFragment>(&fragment.value)) {
        value.append(piece->text);
      } else if (const auto* escape = std::get_if<EscapeFragment>(&fragment.value)) {
        append_utf8(value, escape->value);
      } else if (const auto* bad = std::get_if<InvalidEscapeFragment>(&fragment.value)) {
        diagnostics.push_back(escape_diagnostic(*bad));
      }
    }
    Box<StringInfo> box = make_box<StringInfo>();
    marks.fill(*box);
    box->value = CowText(std::move(value));
    if (keep_fragments_) box->fragments = exact_list(fragments);
    kind = TokenKind(TokenKind::PlainString{std::move(box)});
  } else {
    // One part per interpolation holding the text before it, then the trailing text, made in
    // the info's block.
    TokenKind::InterpolatedString string = TokenKind::InterpolatedString::with_parts(interpolations + 1);
    StringInfo& info = *string.info;
    marks.fill(info);
    std::size_t next = 0;
    CowText current;
    bool open = false;
    for (StringFragment& fragment : fragments) {
      if (const auto* piece = std::get_if<TextFragment>(&fragment.value)) {
        // An empty text piece neither opens nor extends the current text.
        if (piece->text.empty()) continue;
        if (open) {
          // A second piece copies the borrowed view into owned text and appends to it, as when
          // text follows an invalid escape.
          current.make_owned().append(piece->text);
        } else {
          // The first piece before an interpolation only borrows the source.
          current = CowText(piece->text);
          open = true;
        }
      } else if (const auto* escape = std::get_if<EscapeFragment>(&fragment.value)) {
        if (!open) {
          // An escape with no text before it starts from an owned empty text.
          current = CowText(Text());
          open = true;
        }
        append_utf8(current.make_owned(), escape->value);
      } else if (const auto* bad = std::get_if<InvalidEscapeFragment>(&fragment.value)) {
        diagnostics.push_back(escape_diagnostic(*bad));
      } else if (auto* interpolation_fragment = std::get_if<InterpolationFragment>(&fragment.value)) {
        // A part whose interpolation has no text before it gets an empty CowText.
        info.parts[next++] = StringPart{open ? std::move(current) : CowText(), std::move(interpolation_fragment->tokens),
                                        interpolation_fragment->format};
        // The tokens have been moved into the part; resetting them leaves a defined empty list in
        // the fragment that may be kept below.
        interpolation_fragment->tokens = TokenList();
        current = CowText();
        open = false;
      }
    }
    // The trailing part holds the text after the last interpolation and never has tokens.
    info.parts[next] = StringPart{open ? std::move(current) : CowText(), TokenList(), {}};
    // The fragments are the scan's own record: only a lex that keeps them stores them.
    if (keep_fragments_) info.fragments = exact_list(fragments);
    kind = TokenKind(std::move(string));
  }
  if (diagnostics.empty()) return kind;
  // Any diagnostic wraps the finished string in an unknown token, which still carries its value
  // and parts.
  return TokenKind::unknown(std::move(kind), std::move(diagnostics));
}

}  // namespace ostrel::lexer_detail
