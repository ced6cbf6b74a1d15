#include "lexer/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump.hpp"

namespace ostrel {
namespace {

using test::lex_dump;


TEST(Lex, TriviaOnlyGivesOneEofAtTheEnd) {
  test::expect_lex({{"", "eof@0..0"},
                    {"  \t", "eof@3..3"},
                    {"\n\r\n  // c\n/* b */ \t", "eof@19..19"},
                    {"// to the end", "eof@13..13"},
                    {"/* unterminated \n x", "eof@19..19"},
                    {"/*/ x", "eof@5..5"}},
                   true);
}

TEST(Lex, BlanksCommentsAndLineBreaks) {
  test::expect_lex({{"a /* x */ b // y\nc", "id:a@0..1 id:b@10..11 id:c@17..18 eof@18..18"},
                    {"a\r\nb", "id:a@0..1 id:b@3..4 eof@4..4"},
                    // Block comments do not nest.
                    {"/* /* */ x */", "id:x@9..10 '*'@11..12 '/'@12..13 eof@13..13"},
                    // Only space and tab are blanks.
                    {"\f\v", "?<1007@0..1>(ph)@0..1 ?<1007@1..2>(ph)@1..2 eof@2..2"},
                    {"\xC2\xA0x", "?<1007@0..2>(ph)@0..2 id:x@2..3 eof@3..3"},
                    {"\xEF\xBB\xBFx", "?<1007@0..3>(ph)@0..3 id:x@3..4 eof@4..4"},
                    {"\xE2\x80\xA8", "?<1007@0..3>(ph)@0..3 eof@3..3"},
                    {"a\rb", "id:a@0..1 ?<1007@1..2>(ph)@1..2 id:b@2..3 eof@3..3"}},
                   true);
}

TEST(Lex, LineCommentEndingInALoneCarriageReturnIsNoComment) {
  test::expect_lex({{"// c\rx", "'/'@0..1 '/'@1..2 id:c@3..4 ?<1007@4..5>(ph)@4..5 id:x@5..6 eof@6..6"},
                    {"// c\r\nx", "id:x@6..7 eof@7..7"},
                    {"a // b // c\r", "id:a@0..1 '/'@2..3 '/'@3..4 id:b@5..6 '/'@7..8 '/'@8..9 id:c@10..11 "
                                      "?<1007@11..12>(ph)@11..12 eof@12..12"},
                    // The next line is unaffected.
                    {"//\r\n//x\r", "'/'@4..5 '/'@5..6 id:x@6..7 ?<1007@7..8>(ph)@7..8 eof@8..8"}},
                   true);
}

TEST(Lex, LineCommentsBeforeALoneCarriageReturnAreLinear) {
  // Every `//` on the line would rescan to the same carriage return.
  const std::string source = std::string(200000, '/') + "\r";
  LexResult result = lex(source);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.tokens().size(), 200002u);
  EXPECT_EQ(test::dump(result.tokens()[0].kind), "'/'");
}

TEST(Lex, EveryOperator) {
  test::expect_lex({{"( ) [ ] : ? ?: :: , . -> .. ..<",
                     "'(' ')' '[' ']' ':' '?' '?:' '::' ',' '.' '->' '..' '..<' eof"},
                    {"+ += - -= * *= / /= % %= ^ ^=", "'+' '+=' '-' '-=' '*' '*=' '/' '/=' '%' '%=' '^' '^=' eof"},
                    {"! && &&= || ||= ?? ??= =", "'!' '&&' '&&=' '||' '||=' '??' '?\?=' '=' eof"},
                    {"== != =~ !~ > >= < <= ; { }", "'==' '!=' '=~' '!~' '>' '>=' '<' '<=' ';' '{' '}' eof"}},
                   false);
}

TEST(Lex, LongestMatchAndTheBangLookAhead) {
  test::expect_lex({{"a !== b", "id:a '!' '==' id:b eof"},
                    {"a!=~b", "id:a '!' '=~' id:b eof"},
                    {"a != b", "id:a '!=' id:b eof"},
                    {"a!\n", "id:a '!' eof"},
                    {"!!=", "'!' '!=' eof"},
                    {"=>", "'=' '>' eof"},
                    {"...", "'..' '.' eof"},
                    {"..<=", "'..<' '=' eof"},
                    {":::", "'::' ':' eof"},
                    {"???=", "'??' '?' '=' eof"},
                    {"?::", "'?:' ':' eof"},
                    {"-->", "'-' '->' eof"},
                    {"&&&", "'&&' ?<1007@2..3>(ph) eof"},
                    {"a | b", "id:a ?<1007@2..3>(ph) id:b eof"},
                    {"|||", "'||' ?<1007@2..3>(ph) eof"},
                    {"# \\ ~", "?<1007@0..1>(ph) ?<1007@2..3>(ph) ?<1007@4..5>(ph) eof"},
                    // The source ends inside the longest candidate.
                    {"a..", "id:a '..' eof"},
                    {"a??", "id:a '??' eof"},
                    {"a!=", "id:a '!=' eof"},
                    {"a&", "id:a ?<1007@1..2>(ph) eof"}},
                   false);
}

TEST(Lex, Identifiers) {
  test::expect_lex({{"$ $$x @x __ _1 _ a_b9", "id:$ id:$$x id:@x id:__ id:_1 kw:_ id:a_b9 eof"},
                    {"$a$b @@c@", "id:$a id:$b id:@@c id:@ eof"},
                    {"$1 @1 a.1", "id:$1 id:@1 id:a '.' ord:1 eof"},
                    {"\xC3\xA9t\xC3\xA9 \xCE\xB1 \xE5\x8F\x98 \xD1\x8F",  // été α 变 я
                     "id:\xC3\xA9t\xC3\xA9 id:\xCE\xB1 id:\xE5\x8F\x98 id:\xD1\x8F eof"},
                    // A combining mark or an Arabic-Indic digit continues a name but cannot start one.
                    {"e\xCC\x81 \xCC\x81", "id:e\xCC\x81 ?<1007@4..6>(ph) eof"},
                    {"x\xD9\xA1 \xD9\xA1", "id:x\xD9\xA1 ?<1007@4..6>(ph) eof"},
                    {"a\xE2\x80\xBF" "b", "id:a\xE2\x80\xBF" "b eof"},
                    {"\xE2\x82\xAC \xF0\x9F\x98\x80", "?<1007@0..3>(ph) ?<1007@4..8>(ph) eof"},
                    {"If TRUE true", "id:If id:TRUE kw:true eof"}},
                   false);
}

// Every numbered name token carries the number of its own text, whichever way the scanner found
// it (one byte, up to 7 bytes, longer, non-ASCII, inside an interpolation, at the end of the
// source), including a name the table held before the lex, and one past the numbers a token
// holds carries none.
TEST(Lex, NameTokensCarryTheNumberOfTheirText) {
  const std::string source =
      "x i x1 _ i x a_long_name_here x1 $ \xC3\xA9 \xC3\xA9 \"${i} $(x1)\" a_long_name_here _ y";
  for (const std::uint32_t limit : {NameTable::token_number_limit, std::uint32_t{3}}) {
    NameTable names(limit);
    ASSERT_EQ(names.intern("i"), 0u);
    const LexResult lexed = lex(source, StackLimit{}, TokenVisitor{}, &names);
    ASSERT_TRUE(lexed.ok());
    std::vector<const Token*> identifiers;
    for (const Token& token : lexed.tokens()) {
      if (token.kind.is<TokenKind::Identifier>()) identifiers.push_back(&token);
      if (const auto* string = token.kind.get_if<TokenKind::InterpolatedString>()) {
        for (const StringPart& part : string->parts())
          for (const Token& inner : part.tokens)
            if (inner.kind.is<TokenKind::Identifier>()) identifiers.push_back(&inner);
      }
    }
    ASSERT_EQ(identifiers.size(), 14u);
    std::size_t numbered = 0;
    for (const Token* token : identifiers) {
      const auto& identifier = token->kind.get<TokenKind::Identifier>();
      const std::string_view text = identifier.text();
      EXPECT_EQ(text, source.substr(token->start, token->end - token->start));
      const std::uint32_t number = names.intern(text);
      if (number < limit) {
        EXPECT_EQ(identifier.number, number + 1) << text << " (limit " << limit << ")";
        ++numbered;
      } else {
        EXPECT_EQ(identifier.number, 0u) << text << " (limit " << limit << ")";
      }
    }
    EXPECT_EQ(numbered, limit == 3 ? 8u : 14u);
  }
}

TEST(Lex, KeywordsAfterADotAreNames) {
  test::expect_lex({{"a.if", "id:a '.' id:if eof"},
                    {"a. /* c */ \n _", "id:a '.' id:_ eof"},
                    {"a._", "id:a '.' id:_ eof"},
                    {"a.@x", "id:a '.' id:@x eof"},
                    {"if", "kw:if eof"}},
                   false);
}

TEST(Lex, EveryKeyword) {
  std::string source;
  std::string expected;
  for (std::size_t i = 0; i < keyword_count; ++i) {
    const auto keyword = static_cast<Keyword>(i);
    if (keyword == Keyword::NotIn || keyword == Keyword::Type) continue;
    source += std::string(keyword_text(keyword)) + " ";
    expected += "kw:" + std::string(keyword_text(keyword)) + " ";
  }
  EXPECT_EQ(lex_dump(source), expected + "eof");
}

// Words one byte longer or shorter than a keyword are names, whether the scanner reads them
// with 8 bytes of source after their start or at the very end.
TEST(Lex, NearKeywordsAreNames) {
  for (std::size_t i = 0; i < keyword_count; ++i) {
    const std::string text(keyword_text(static_cast<Keyword>(i)));
    if (text.find(' ') != std::string::npos) continue;
    std::vector<std::string> words = {text + "x", text + "_"};
    if (text.size() > 1) words.push_back(text.substr(0, text.size() - 1));
    for (const std::string& word : words) {
      if (keyword_from_text(word)) continue;  // "not" from "nots", say
      EXPECT_EQ(lex_dump(word + std::string(8, ' ') + word), "id:" + word + " id:" + word + " eof") << word;
    }
  }
}

TEST(Lex, KeywordFixUps) {
  test::expect_lex({{"not in", "kw:not in@0..6 eof@6..6"},
                    {"not  in", "kw:not in@0..7 eof@7..7"},
                    {"not /*c*/ in x", "kw:not in@0..12 id:x@13..14 eof@14..14"},
                    {"not // c\n in", "kw:not in@0..12 eof@12..12"},
                    {"not in in", "kw:not in@0..6 kw:in@7..9 eof@9..9"},
                    {"not not in", "kw:not@0..3 kw:not in@4..10 eof@10..10"},
                    {"{ not: 1 }", "'{'@0..1 id:not@2..5 ':'@5..6 ord:1@7..8 '}'@9..10 eof@10..10"},
                    {"if ?: x", "id:if@0..2 '?:'@3..5 id:x@6..7 eof@7..7"},
                    {"not in: 1", "id:not in@0..6 ':'@6..7 ord:1@8..9 eof@9..9"},
                    {"true :: x", "kw:true@0..4 '::'@5..7 id:x@8..9 eof@9..9"},
                    {"type(x)", "kw:type@0..4 '('@4..5 id:x@5..6 ')'@6..7 eof@7..7"},
                    {"type x", "kw:type@0..4 id:x@5..6 eof@6..6"},
                    {"type + 1", "id:type@0..4 '+'@5..6 ord:1@7..8 eof@8..8"},
                    {"type", "id:type@0..4 eof@4..4"},
                    {"type if", "id:type@0..4 kw:if@5..7 eof@7..7"},
                    {"type: 1", "id:type@0..4 ':'@4..5 ord:1@6..7 eof@7..7"},
                    {"x.type", "id:x@0..1 '.'@1..2 id:type@2..6 eof@6..6"},
                    {"in not", "kw:in@0..2 kw:not@3..6 eof@6..6"}},
                   true);
}

TEST(Lex, OrdinalsFollowADotToken) {
  test::expect_lex({{"a.0", "id:a '.' ord:0 eof"},
                    {"t.12", "id:t '.' ord:12 eof"},
                    {"a . /* */ 3", "id:a '.' ord:3 eof"},
                    {"a.1.5", "id:a '.' ord:1 '.' ord:5 eof"},
                    {"a.01", "id:a '.' ?<1015@2..4>(ord:1) eof"},
                    {"a.1_", "id:a '.' ?<1011@2..4>(?<1015@2..4>(ord:1)) eof"},
                    {"a.0x1", "id:a '.' ?<1012@2..5>(?<1015@2..5>(ord:1)) eof"},
                    {"a.1e5", "id:a '.' ?<1012@2..5>(ord:15) eof"},
                    {"a.2147483648", "id:a '.' ?<1015@2..12>(ord:2147483647) eof"},
                    {"a.99999999999999999999999", "id:a '.' ?<1015@2..25>(ord:2147483647) eof"},
                    {"a.1\xD9\xA1", "id:a '.' ?<1012@2..5>(ord:1) eof"},
                    {".5", "'.' ord:5 eof"}},
                   false);
}

TEST(Lex, RangesAreOrderedAndPlaceholderTokensAreDropped) {
  LexResult result = lex("not in x # \"s\" 1.5 ${");
  ASSERT_TRUE(result.ok());
  std::uint64_t last = 0;
  for (const Token& token : result.tokens()) {
    EXPECT_NE(token.kind.tag(), TokenTag::Placeholder);
    EXPECT_LE(last, token.start);
    EXPECT_LE(token.start, token.end);
    last = token.end;
  }
}

}  // namespace
}  // namespace ostrel
