/*
 * Renders lexer tokens as short text so that a test can compare a whole token list with one
 * string, and wraps the lexer entry points so that a source goes straight to that text. quoted and
 * number_text format leaf values. dump(TokenKind) picks a form for each tag and recurses into the
 * inner token lists of interpolated strings and into the inner kind of an Unknown token.
 * dump(TokenList) joins tokens with single spaces and adds ranges when asked. The remaining
 * helpers map a failed pass to FAIL@offset, check table rows, or pull out the one token of a
 * source.
 */
#include "dump.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace ostrel::test {
namespace {

// Escapes newline, carriage return, tab, quote and backslash with backslash letters, and any other
// control byte or DEL as upper-case \xHH, so byte 0x01 becomes \x01; bytes from 0x80 up pass
// through unchanged, so UTF-8 text stays readable.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Without the unsigned cast, bytes above 0x7F would be negative and would fall under the c <
    // 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string number_text(double value) {
  std::ostringstream out;
  // Seventeen significant digits print distinct doubles distinctly; 0.1 prints as
  // 0.10000000000000001, while 1.5 still prints as 1.5.
  out.precision(17);
  out << value;
  return out.str();
}

// Appends in place, so dump(TokenList) builds one string; the suffix shows the token's start and
// end offsets.
void dump_token(std::string& out, const Token& token, bool ranges) {
  out += dump(token.kind, ranges);
  if (ranges) out += "@" + std::to_string(token.start) + ".." + std::to_string(token.end);
}

}  // namespace

std::string dump(const TokenKind& kind, bool ranges) {
  switch (kind.tag()) {
    case TokenTag::Eof:
      return "eof";
    case TokenTag::Identifier:
      return "id:" + std::string(kind.get<TokenKind::Identifier>().text());
    case TokenTag::Ordinal:
      return "ord:" + std::to_string(kind.get<TokenKind::Ordinal>().value);
    case TokenTag::Number: {
      const auto& number = kind.get<TokenKind::Number>();
      std::string out = "num:" + number_text(number.value()) + ":";
      switch (number.info().tag) {
        case NumberInfo::Tag::Malformed: return out + "bad";
        case NumberInfo::Tag::Decimal:
          // Comparing with an empty string_view compares contents, so any empty kept text prints
          // as bare dec, and non-empty text follows it in quotes.
          return out + (number.info().text == std::string_view() ? "dec" : "dec" + quoted(number.info().text));
        // The hex, octal and binary forms show the info's integer value next to the double value.
        case NumberInfo::Tag::Hex: return out + "hex=" + std::to_string(number.info().value);
        case NumberInfo::Tag::Octal: return out + "oct=" + std::to_string(number.info().value);
        case NumberInfo::Tag::Binary: return out + "bin=" + std::to_string(number.info().value);
      }
      // Reached only when the info tag holds a value outside the listed cases.
      return out;
    }
    case TokenTag::PlainString: {
      const auto& string = kind.get<TokenKind::PlainString>();
      // The tilde marks a value the token owns, as opposed to one viewing the source.
      return (string.value().is_owned() ? "str~" : "str") + quoted(string.value().view());
    }
    case TokenTag::InterpolatedString: {
      std::string out = "istr[";
      bool first = true;
      for (const StringPart& part : kind.get<TokenKind::InterpolatedString>().parts()) {
        if (!first) out += " | ";
        first = false;
        out += (part.text.is_owned() ? "~" : "") + quoted(part.text.view());
        // Inner tokens are dumped recursively with the same ranges flag, so nested interpolations
        // nest in the text too.
        if (!part.tokens.empty()) out += " {" + dump(part.tokens, ranges) + "}";
        if (!part.format.empty()) out += " :" + quoted(part.format);
      }
      return out + "]";
    }
    case TokenTag::OperatorToken:
      return "'" + std::string(operator_text(kind.get<TokenKind::OperatorToken>().op)) + "'";
    case TokenTag::KeywordToken:
      return "kw:" + std::string(keyword_text(kind.get<TokenKind::KeywordToken>().keyword));
    case TokenTag::Unknown: {
      const auto& unknown = kind.get<TokenKind::Unknown>();
      std::string out = "?<";
      bool first = true;
      for (const SourceDiagnostic& diagnostic : unknown.diagnostics()) {
        if (!first) out += ",";
        first = false;
        // Each diagnostic prints as code@start..end, separated by commas, before the inner kind in
        // parentheses.
        out += std::to_string(to_u16(diagnostic.code)) + "@" + std::to_string(diagnostic.start) + ".." +
               std::to_string(diagnostic.end);
      }
      return out + ">(" + dump(unknown.inner(), ranges) + ")";
    }
    case TokenTag::Placeholder:
      return "ph";
  }
  return "?";
}

std::string dump(const TokenList& tokens, bool ranges) {
  std::string out;
  for (const Token& token : tokens) {
    // The space goes only between tokens, and every tag prints as non-empty text, so an empty list
    // gives an empty string.
    if (!out.empty()) out += " ";
    dump_token(out, token, ranges);
  }
  return out;
}

std::string lex_dump(std::string_view source, bool ranges) {
  LexResult result = lex(source);
  // A failed pass prints no tokens, only the offset where it stopped.
  if (!result.ok()) return "FAIL@" + std::to_string(result.failure().offset);
  return dump(result.tokens(), ranges);
}

std::string template_dump(std::string_view source, bool ranges) {
  LexResult result = lex_string(source);
  if (!result.ok()) return "FAIL@" + std::to_string(result.failure().offset);
  return dump(result.tokens(), ranges);
}

void expect_lex(std::initializer_list<Case> cases, bool ranges) {
  for (const Case& c : cases) EXPECT_EQ(lex_dump(c.source, ranges), c.expected) << "source: " << c.source;
}

void expect_template(std::initializer_list<Case> cases, bool ranges) {
  for (const Case& c : cases) EXPECT_EQ(template_dump(c.source, ranges), c.expected) << "template: " << c.source;
}

Token single_token(std::string_view source, bool keep_fragments) {
  LexResult result = keep_fragments ? lex_keeping_fragments(source) : lex(source);
  // A failure is recorded, but a default Token is still returned so the calling test can carry on.
  EXPECT_TRUE(result.ok());
  if (!result.ok()) return Token{};
  TokenList& tokens = result.tokens();
  // The full dump in the message shows what was lexed when the count is not the token plus Eof.
  EXPECT_EQ(tokens.size(), 2u) << dump(tokens);
  if (tokens.size() < 2) return Token{};
  // The result is local, so its first token is moved out.
  return std::move(tokens[0]);
}

}  // namespace ostrel::test
