// Properties that hold for any input, and inputs built to break a naive lexer.
#include <gtest/gtest.h>
#include "small_stack.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compile/compiler.hpp"
#include "dump.hpp"
#include "lexer/lexer.hpp"
#include "lexer/unicode.hpp"

namespace ostrel {
namespace {

// Random bytes made valid the way Python's encoder would see them: invalid sequences replaced.
std::string to_valid_utf8(const std::string& bytes) {
  // Decodes one character at a time and advances by its decoded length. A one-byte decode to the
  // replacement character is written as the three-byte UTF-8 form of U+FFFD, and every other
  // character is copied byte for byte.
  std::string out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar decoded = decode_utf8(data + i, bytes.size() - i);
    if (decoded.value == replacement_character && decoded.length == 1 && data[i] != 0xEF) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, i, decoded.length);
    }
    i += decoded.length;
  }
  return out;
}

// Bytes drawn mostly from the characters that steer the lexer.
std::string random_source(std::mt19937& random, std::size_t length) {
  // Quotes, interpolation markers, comment openers, line breaks, keyword words and multi-byte
  // characters, including a combining mark, make up the pieces.
  static const char* const pieces[] = {"\"", "'", "`", "@", "$", "{", "}", "(", ")", "[", "]", ":", "\\", "/",
                                       "*", "//", "/*", "*/", "\r", "\n", " ", "\t", ".", "0", "1", "9", "x",
                                       "e", "_", "a", "if", "not", "in", "type", "!", "=", "?", "|", "&",
                                       "#", "\xC3\xA9", "\xCC\x81", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "u{", "x8"};
  // With 46 pieces, pick runs from 0 to 54, so 9 of its 55 outcomes add a raw random byte, which
  // may make the text invalid UTF-8.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) + 8);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  // Pieces are up to 4 bytes long, so the result can run up to 3 bytes past length.
  while (out.size() < length) {
    const std::size_t choice = pick(random);
    if (choice < std::size(pieces)) {
      out += pieces[choice];
    } else {
      out += static_cast<char>(byte(random));
    }
  }
  return out;
}

bool on_boundary(std::string_view text, std::uint64_t offset) {
  // The end of the text counts as a boundary; any other offset is one only if its byte is not of
  // the 10xxxxxx continuation form.
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Boundaries are checked only on request, since a lex of invalid UTF-8 may fairly split a byte
// sequence.
void check_range(std::string_view text, std::uint64_t start, std::uint64_t end, bool boundaries) {
  ASSERT_LE(start, end);
  ASSERT_LE(end, text.size());
  if (boundaries) {
    EXPECT_TRUE(on_boundary(text, start)) << start;
    EXPECT_TRUE(on_boundary(text, end)) << end;
  }
}

// Declared ahead of its definition because check_list and check_kind call each other.
void check_kind(std::string_view text, const TokenKind& kind, bool boundaries);

void check_list(std::string_view text, const TokenList& tokens, bool boundaries) {
  // Tokens must come in order without overlap; a token may start exactly where the previous one
  // ends.
  std::uint64_t last = 0;
  for (const Token& token : tokens) {
    check_range(text, token.start, token.end, boundaries);
    EXPECT_LE(last, token.start);
    last = token.end;
    check_kind(text, token.kind, boundaries);
  }
}

void check_kind(std::string_view text, const TokenKind& kind, bool boundaries) {
  // An Unknown token must carry at least one diagnostic, and its inner kind is checked too, since
  // Unknown tokens can nest.
  if (const auto* unknown = kind.get_if<TokenKind::Unknown>()) {
    EXPECT_FALSE(unknown->diagnostics().empty());
    for (const SourceDiagnostic& diagnostic : unknown->diagnostics()) {
      check_range(text, diagnostic.start, diagnostic.end, boundaries);
    }
    check_kind(text, unknown->inner(), boundaries);
  } else if (const auto* string = kind.get_if<TokenKind::InterpolatedString>()) {
    for (const StringPart& part : string->parts()) check_list(text, part.tokens, boundaries);
  }
}

void check_script(std::string_view text, bool boundaries) {
  // A script lex must succeed, contain no Placeholder, and end with exactly one Eof at the end of
  // the text.
  LexResult result = lex(text);
  ASSERT_TRUE(result.ok());
  const TokenList& tokens = result.tokens();
  ASSERT_FALSE(tokens.empty());
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    EXPECT_NE(tokens[i].kind.tag(), TokenTag::Eof);
    EXPECT_NE(tokens[i].kind.tag(), TokenTag::Placeholder);
  }
  EXPECT_EQ(tokens.back().kind.tag(), TokenTag::Eof);
  EXPECT_EQ(tokens.back().start, text.size());
  check_list(text, tokens, boundaries);

  // The same text read as a template must give exactly one non-Unknown token plus Eof.
  LexResult templated = lex_string(text);
  ASSERT_TRUE(templated.ok());
  ASSERT_EQ(templated.tokens().size(), 2u);
  EXPECT_NE(templated.tokens()[0].kind.tag(), TokenTag::Unknown);
  EXPECT_EQ(templated.tokens()[1].kind.tag(), TokenTag::Eof);
  check_list(text, templated.tokens(), boundaries);
}

TEST(Robustness, RandomTextKeepsTheTokenListShape) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    // Source lengths cycle from 1 to 97.
    const std::string source = to_valid_utf8(random_source(random, 1 + round % 97));
    SCOPED_TRACE(test::lex_dump(source) + " <- " + source);
    check_script(source, true);
    // Stops after the first failing round, so the trace of that source is not buried under later
    // failures.
    if (HasFailure()) return;
  }
}

TEST(Robustness, InvalidUtf8NeverReadsPastTheEnd) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string source = random_source(random, 1 + round % 61);
    // An exact-size heap copy, so that a sanitizer sees any read past the end.
    const std::unique_ptr<char[]> exact(new char[source.size()]);
    std::memcpy(exact.get(), source.data(), source.size());
    check_script(std::string_view(exact.get(), source.size()), false);
    if (HasFailure()) return;
  }
  // Each tail ends in the middle of a multi-byte character, right after a string opener, escape,
  // interpolation marker, digit or name.
  for (const char* tail : {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\"\\\xF0", "\"$\xE5", "1\xCC", "a\xE2\x80"}) {
    const std::string source(tail);
    const std::unique_ptr<char[]> exact(new char[source.size()]);
    std::memcpy(exact.get(), source.data(), source.size());
    check_script(std::string_view(exact.get(), source.size()), false);
  }
}

// nested(2, "(", ")") gives "((x))".
std::string nested(std::size_t depth, const char* open, const char* close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += "x";
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(Robustness, InterpolationNestingIsBounded) {
  EXPECT_TRUE(lex(nested(max_interpolation_depth, "\"${", "}\"")).ok());
  EXPECT_TRUE(lex(nested(max_interpolation_depth, "\"$(", ")\"")).ok());
  // The marker of the first interpolation past the limit.
  const std::size_t too_deep = 3 * max_interpolation_depth + 1;
  // With a limit of 2, the third level's quote sits at offset 6 and its $ at 7, which equals 3 * 2
  // + 1.
  EXPECT_EQ(test::lex_dump(nested(max_interpolation_depth + 1, "\"${", "}\"")), "FAIL@" + std::to_string(too_deep));
  EXPECT_EQ(test::lex_dump(nested(max_interpolation_depth + 1, "\"$(", ")\"")), "FAIL@" + std::to_string(too_deep));
  EXPECT_EQ(test::lex_dump(nested(100000, "\"${", "}\"")), "FAIL@" + std::to_string(too_deep));
  // Without closers the failure is still reported at the same opening marker.
  EXPECT_EQ(test::lex_dump(nested(100000, "\"${", "")), "FAIL@" + std::to_string(too_deep));
  // In a template the template itself is the outermost string.
  EXPECT_TRUE(lex_string(nested(max_interpolation_depth - 1, "${\"", "\"}")).ok());
  // In a template the k-th "${" sits at offset 3(k - 1), so the first one past the limit sits at 3
  // * max_interpolation_depth.
  EXPECT_EQ(test::template_dump(nested(max_interpolation_depth + 1, "${\"", "\"}")),
            "FAIL@" + std::to_string(3 * max_interpolation_depth));
  // Braces and parentheses inside one interpolation are counted, not recursed into.
  EXPECT_TRUE(lex("\"${" + nested(100000, "{", "}") + "}\"").ok());
  EXPECT_TRUE(lex("\"$(" + nested(100000, "(", ")") + ")\"").ok());
  // Names do not nest.
  EXPECT_TRUE(lex(nested(100000, "\"$a", "\"")).ok());
}

TEST(Robustness, RecoveryKeepsNothingOfALexThatGivesUp) {
  // Tokens are recovered as the lexer makes them: what those before the failure reported must
  // not reach the collector, and what a lex that succeeds reports follows what was there.
  const CompileConfig config;
  // The prefix holds an unknown character and a bad escape, each of which reports a diagnostic.
  const std::string bad = "# \"\\q\" ";
  const auto codes = [](const DiagnosticsCollector& collector) {
    std::vector<DiagnosticCode> out;
    for (const SourceDiagnostic& diagnostic : collector.diagnostics) out.push_back(diagnostic.code);
    return out;
  };
  const std::string failing = bad + nested(max_interpolation_depth + 1, "\"${", "}\"");
  DiagnosticsCollector empty{{}, failing, config};
  const LexedTokens failed = lex_and_recover(failing, InputMode::ScriptMode, empty);
  EXPECT_FALSE(failed.tokens.has_value());
  // The stopping offset is the nesting failure's offset shifted by the prefix length.
  EXPECT_EQ(failed.stopped, bad.size() + 3 * max_interpolation_depth + 1);
  EXPECT_TRUE(empty.diagnostics.empty());

  DiagnosticsCollector earlier{{}, bad, config};
  earlier.push(DiagnosticCode::LexerError, 0, 0);
  ASSERT_TRUE(lex_and_recover(bad, InputMode::ScriptMode, earlier).tokens.has_value());
  // The diagnostic pushed beforehand stays first, and the two lexer reports follow in source
  // order.
  EXPECT_EQ(codes(earlier), (std::vector<DiagnosticCode>{DiagnosticCode::LexerError, DiagnosticCode::UnknownToken,
                                                         DiagnosticCode::InvalidEscapeSequence}));
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Robustness, DeepestNestingFitsInASmallStack) {
  // The lexer's own frames per level stay small: the deepest input fits in 512 KiB.
  bool ok = false;
  // The lambda runs on a 512 KiB stack, and ok is captured by reference to carry the result out.
  test::run_on_stack(512 * 1024, [&] {
    ok = lex(nested(max_interpolation_depth, "\"${", "}\"")).ok() &&
         lex(nested(max_interpolation_depth, "\"$(", ")\"")).ok();
  });
  EXPECT_TRUE(ok);
}
#endif

TEST(Unicode, IdentifierClasses) {
  for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u03B1', U'\u53D8', U'\u044F', U'\u00AA', U'\U00020000'}) {
    EXPECT_TRUE(is_xid_start(c)) << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(is_xid_continue(c)) << static_cast<std::uint32_t>(c);
  }
  // These may continue a name but not start one.
  for (char32_t c : {U'0', U'_', U'\u0301', U'\u0661', U'\u203F'}) {
    EXPECT_FALSE(is_xid_start(c)) << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(is_xid_continue(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'$', U'@', U' ', U'\u20AC', U'\U0001F600', U'\u00A0', U'\u2028', U'\uFEFF', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_xid_start(c)) << static_cast<std::uint32_t>(c);
    EXPECT_FALSE(is_xid_continue(c)) << static_cast<std::uint32_t>(c);
  }
  // is_identifier_continue accepts an ASCII digit but rejects $.
  EXPECT_TRUE(is_identifier_continue(U'9'));
  EXPECT_FALSE(is_identifier_continue(U'$'));
}

TEST(Unicode, DecodeRejectsWhatIsNotUtf8) {
  const auto decode = [](std::string_view bytes) {
    const DecodedChar d = decode_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Prints value/length; every invalid case below must give 65533 (U+FFFD) with length 1.
    return std::to_string(static_cast<std::uint32_t>(d.value)) + "/" + std::to_string(d.length);
  };
  EXPECT_EQ(decode("a"), "97/1");
  EXPECT_EQ(decode("\xC3\xA9"), "233/2");
  EXPECT_EQ(decode("\xF0\x9F\x98\x80"), "128512/4");
  EXPECT_EQ(decode("\xC3"), "65533/1");              // truncated
  EXPECT_EQ(decode("\xC0\xAF"), "65533/1");          // overlong
  EXPECT_EQ(decode("\xE0\x80\xAF"), "65533/1");      // overlong
  EXPECT_EQ(decode("\xED\xA0\x80"), "65533/1");      // surrogate
  EXPECT_EQ(decode("\xF4\x90\x80\x80"), "65533/1");  // above U+10FFFF
  EXPECT_EQ(decode("\x80"), "65533/1");
  EXPECT_EQ(decode("\xE2\x28\xA1"), "65533/1");
}

}  // namespace
}  // namespace ostrel
