/*
 * Checks how the lexer turns quoted text into tokens by comparing each source with a text dump
 * from test::expect_lex, test::expect_template, test::lex_dump or test::single_token. The cases
 * cover plain strings, escapes, raw levels marked with @, and interpolations written as $name,
 * ${...} and $(...: format), including nested strings and very long lists. In the dumps, an
 * interpolated string reads as istr[text {tokens} | text ...], with a final text piece that may be
 * "". A literal with problems is wrapped once as ?<code@start..end,...>(...). A trailing true
 * argument adds @start..end spans to every dumped token.
 */
#include <gtest/gtest.h>

#include <string>

#include "dump.hpp"

namespace ostrel {
namespace {

// Any of ", ' or ` closes only its own kind, so the other two are plain text inside, and a raw
// newline stays in the value. When the closing quote is missing, as in "abc, the token still spans
// 0..4 and carries 1016 at the end of input, 4..4.
TEST(String, PlainValuesBorrowedOrOwned) {
  test::expect_lex({{R"("abc")", R"(str"abc"@0..5 eof@5..5)"},
                    {R"('abc' `d`)", R"(str"abc"@0..5 str"d"@6..9 eof@9..9)"},
                    {R"("")", R"(str~""@0..2 eof@2..2)"},
                    {R"("abc)", R"(?<1016@4..4>(str~"abc")@0..4 eof@4..4)"},
                    {R"(")", R"(?<1016@1..1>(str~"")@0..1 eof@1..1)"},
                    {"\"a'`b\" 'a\"b'", R"(str"a'`b"@0..6 str"a\"b"@7..12 eof@12..12)"},
                    {"\"line\nbreak\"", R"(str"line\nbreak"@0..12 eof@12..12)"}},
                   true);
}

TEST(String, Escapes) {
  test::expect_lex({{R"("\n" '\n' `\n`)", R"(str~"\n" str~"\n" str~"\n" eof)"},
                    {R"("\"\$\'\0\\\`\b\f\n\r\t\v")", R"(str~"\"$'\x00\\`\x08\x0C\n\r\t\x0B" eof)"},
                    {R"(@"\n"@)", R"(str"\\n" eof)"},
                    {R"("\qz")", R"(?<1017@1..3>(str~"z") eof)"},
                    {R"("\x41" "\x414" "\x7f")", R"(str~"A" str~"A4" str~"\x7F" eof)"},
                    {R"("\x80")", R"(?<1018@1..5>(str~"") eof)"},
                    {R"("\xFF")", R"(?<1018@1..5>(str~"") eof)"},
                    {R"("\x4g")", R"(?<1017@1..3>(str~"4g") eof)"},
                    {R"("\u{1F600}" "\u{41}" "\u{0000041}")", "str~\"\xF0\x9F\x98\x80\" str~\"A\" str~\"A\" eof"},
                    {R"("\u{D800}")", R"(?<1019@1..9>(str~"") eof)"},
                    {R"("\u{DFFF}" "\u{10FFFF}")", "?<1019@1..9>(str~\"\") str~\"\xF4\x8F\xBF\xBF\" eof"},
                    {R"("\u{110000}")", R"(?<1019@1..11>(str~"") eof)"},
                    {R"("\u{100000041}")", R"(?<1019@1..14>(str~"") eof)"},
                    {R"("\u{}")", R"(?<1017@1..3>(str~"{}") eof)"},
                    {R"("\u{41")", R"(?<1017@1..3>(str~"{41") eof)"},
                    {R"("\u41")", R"(?<1017@1..3>(str~"41") eof)"},
                    // One character is taken, whatever its length.
                    {"\"\\\xC3\xA9x\"", R"(?<1017@1..4>(str~"x") eof)"},
                    {"\"\\\nx\"", R"(?<1017@1..3>(str~"x") eof)"},
                    {R"("ab\)", R"(?<1016@4..4>(str~"ab") eof)"},
                    {R"("\q\x80)", R"(?<1016@7..7,1017@1..3,1018@3..7>(str~"") eof)"}});
}

// A $ that is not followed by a name, a brace or a paren stays literal text, whether it is alone,
// before a space or digit, at the end, or before a dot.
TEST(String, DollarWithoutInterpolationIsText) {
  test::expect_lex({{R"("$")", R"(str"$" eof)"},
                    {R"("$ a" "$1" "a$")", R"(str~"$ a" str~"$1" str~"a$" eof)"},
                    {R"("$)", R"(?<1016@2..2>(str~"$") eof)"},
                    {R"("$.x")", R"(str~"$.x" eof)"}});
}

// A $name interpolation ends at the first character that cannot continue the name, so ".x" and
// "[0]" remain text. $if and $_ give 1010 and $op gives 1009, each leaving kw:nil inside, while
// the constants true and nil become keyword tokens. After $, a second $ or an @ can start the name
// ($$x gives id $x). The last source has a sequence that cannot start a name, so the whole literal
// stays plain text.
TEST(String, NameInterpolation) {
  test::expect_lex({{R"("$name.x")", R"(istr["" {id:name@2..6} | ".x"]@0..9 eof@9..9)"},
                    {R"("$a[0]")", R"(istr["" {id:a@2..3} | "[0]"]@0..7 eof@7..7)"},
                    {R"("$if")", R"(istr["" {?<1010@2..4>(kw:nil)@2..4} | ""]@0..5 eof@5..5)"},
                    {R"("$op")", R"(istr["" {?<1009@2..4>(kw:nil)@2..4} | ""]@0..5 eof@5..5)"},
                    {R"("$_ $true $nil")", R"(istr["" {?<1010@2..3>(kw:nil)@2..3} | " " {kw:true@5..9} | " " {kw:nil@11..14} | ""]@0..15 eof@15..15)"},
                    {R"("$$x $@ $_a")", R"(istr["" {id:$x@2..4} | " " {id:@@6..7} | " " {id:_a@9..11} | ""]@0..12 eof@12..12)"},
                    {"\"$\xC3\xA9t\xC3\xA9!\"", "istr[\"\" {id:\xC3\xA9t\xC3\xA9@2..7} | \"!\"]@0..9 eof@9..9"},
                    {"\"$\xCC\x81\"", "str~\"$\xCC\x81\"@0..5 eof@5..5"}},
                   true);
}

// ${...} keeps its braces as tokens and balances nested ones, so in "${a}}" the second } is text.
// An unclosed "${a" ends its token list with eof and gets 1016 at 4..4. The not/in cases show that
// not only joins an in inside the same interpolation. An escape in a text piece marks only that
// piece with ~.
TEST(String, BraceInterpolation) {
  test::expect_lex({{R"("${a}")", R"(istr["" {'{' id:a '}'} | ""] eof)"},
                    {R"("${}")", R"(istr["" {'{' '}'} | ""] eof)"},
                    {R"("${ {} }")", R"(istr["" {'{' '{' '}' '}'} | ""] eof)"},
                    {R"("${a}}")", R"(istr["" {'{' id:a '}'} | "}"] eof)"},
                    {R"("${a)", R"(?<1016@4..4>(istr["" {'{' id:a eof} | ""]) eof)"},
                    {R"("a${x}b${y}")", R"(istr["a" {'{' id:x '}'} | "b" {'{' id:y '}'} | ""] eof)"},
                    {R"("a\n${x}\t")", R"(istr[~"a\n" {'{' id:x '}'} | ~"\t"] eof)"},
                    {R"("${x}${y}")", R"(istr["" {'{' id:x '}'} | "" {'{' id:y '}'} | ""] eof)"},
                    // Nothing is read as trivia after the closing brace.
                    {R"("${x} // c")", R"(istr["" {'{' id:x '}'} | " // c"] eof)"},
                    // The fix-ups work against the interpolation's own tokens.
                    {R"(not "${in}")", R"(kw:not istr["" {'{' kw:in '}'} | ""] eof)"},
                    {R"("${not in x}")", R"(istr["" {'{' kw:not in id:x '}'} | ""] eof)"},
                    {R"("${type}")", R"(istr["" {'{' id:type '}'} | ""] eof)"},
                    {R"(a."${0}")", R"(id:a '.' istr["" {'{' ord:0 '}'} | ""] eof)"},
                    {R"("${"${x}"}")", R"(istr["" {'{' istr["" {'{' id:x '}'} | ""] '}'} | ""] eof)"},
                    {R"("${#}")", R"(istr["" {'{' ?<1007@3..4>(ph) '}'} | ""] eof)"}});
}

// Inside ${...}, comments and newlines are skipped as trivia. In the first case, // c} hides the }
// up to the newline, so the brace on the next line, at 11..12, closes the interpolation, and the
// string runs 0..13.
TEST(String, CommentsInsideAnInterpolation) {
  test::expect_lex({{"\"${ // c}\"\n}\"", R"(istr["" {'{'@2..3 '}'@11..12} | ""]@0..13 eof@13..13)"},
                    {"\"${a /* } */ }\"", R"(istr["" {'{'@2..3 id:a@3..4 '}'@13..14} | ""]@0..15 eof@15..15)"},
                    {"\"${a\n}\"", R"(istr["" {'{'@2..3 id:a@3..4 '}'@5..6} | ""]@0..7 eof@7..7)"}},
                   true);
}

// $(...) does not list its parens among the tokens, so they start at 3, and an empty $() holds
// ph@3..3. A colon at the top level begins a format that runs raw to the matching close paren.
// Colons inside parens or braces, or inside :: and ?:, do not start a format. In the format, [)]
// does not close it, and \) is kept with its backslash. true before a colon becomes id:true.
TEST(String, ParenInterpolation) {
  test::expect_lex({{R"~("$(a)")~", R"~(istr["" {id:a@3..4} | ""]@0..6 eof@6..6)~"},
                    {R"~("$()")~", R"~(istr["" {ph@3..3} | ""]@0..5 eof@5..5)~"},
                    {R"~("$(a)~", R"~(?<1016@4..4>(istr["" {id:a@3..4 eof@4..4} | ""])@0..4 eof@4..4)~"},
                    {R"~("$(x: .2f)")~", R"~(istr["" {id:x@3..4} :" .2f" | ""]@0..11 eof@11..11)~"},
                    {R"~("$(f(a): [)] x)")~", R"~(istr["" {id:f@3..4 '('@4..5 id:a@5..6 ')'@6..7} :" [)] x" | ""]@0..16 eof@16..16)~"},
                    {R"~("$(x:(a)b\)c)")~", R"~(istr["" {id:x@3..4} :"(a)b\\)c" | ""]@0..14 eof@14..14)~"},
                    {R"~("$({a: 1})")~", R"~(istr["" {'{'@3..4 id:a@4..5 ':'@5..6 ord:1@7..8 '}'@8..9} | ""]@0..11 eof@11..11)~"},
                    {R"~("$((a:b))")~", R"~(istr["" {'('@3..4 id:a@4..5 ':'@5..6 id:b@6..7 ')'@7..8} | ""]@0..10 eof@10..10)~"},
                    {R"~("$(a::b ?: c)")~", R"~(istr["" {id:a@3..4 '::'@4..6 id:b@6..7 '?:'@8..10 id:c@11..12} | ""]@0..14 eof@14..14)~"},
                    {R"~("$(true:x)")~", R"~(istr["" {id:true@3..7} :"x" | ""]@0..11 eof@11..11)~"},
                    {R"~("$(a b)")~", R"~(istr["" {id:a@3..4 id:b@5..6} | ""]@0..8 eof@8..8)~"},
                    // The format may run to the end of the input; the list then has no Eof.
                    {R"~("$(x:abc")~", R"~(?<1016@9..9>(istr["" {id:x@3..4} :"abc\"" | ""])@0..9 eof@9..9)~"},
                    {R"~("$(x:\)~", R"~(?<1016@6..6>(istr["" {id:x@3..4} :"\\" | ""])@0..6 eof@6..6)~"}},
                   true);
}

// Builds a string with 80 ${xi} pieces, then a $(...) call with 40 arguments, a nested
// interpolated string and a format, followed by a second literal, and checks that the span-free
// dump keeps every part in order.
TEST(String, LongPiecesAndNestedStringsKeepEveryPart) {
  // Lists past a few dozen entries take another path than short ones; nested strings and
  // interpolations each build their lists beside those still open around them.
  std::string source = "\"";
  std::string expected = "istr[";
  for (int i = 0; i < 80; ++i) {
    source += "${x" + std::to_string(i) + "}-";
    // The text before x0 is empty because the source opens with ${. Every later piece is the "-"
    // written by the previous iteration. For i=1, for example, this appends "-" {'{' id:x1 '}'} |
    // .
    expected += std::string(i == 0 ? "\"" : "\"-") + "\" {'{' id:x" + std::to_string(i) + " '}'} | ";
  }
  source += "$(f(";
  expected += "\"-\" {id:f '('";
  for (int i = 0; i < 40; ++i) {
    source += std::to_string(i) + ",";
    expected += " ord:" + std::to_string(i) + " ','";
  }
  // The argument list closes with ), then ': 4' gives the format " 4", and the final ) ends the
  // paren interpolation. The outer string's last text piece is therefore "".
  source += "\"a${\"b${y}c\"}d\"): 4)";
  expected += R"( istr["a" {'{' istr["b" {'{' id:y '}'} | "c"] '}'} | "d"] ')'} :" 4" | ""])";
  // A space and a second literal follow the long one, so the dump must show both tokens and then
  // eof.
  source += "\" \"e${z}\"";
  expected += R"( istr["e" {'{' id:z '}'} | ""] eof)";
  EXPECT_EQ(test::lex_dump(source), expected);
}

TEST(String, ParenDelimiters) {
  // Takes the single token, peels off any Unknown wrappers, and for each interpolation fragment
  // writes its marker followed by its open and close delimiter tokens, or none.
  const auto delimiters = [](std::string_view source) {
    Token token = test::single_token(source, true);
    const TokenKind* kind = &token.kind;
    while (const auto* unknown = kind->get_if<TokenKind::Unknown>()) kind = &unknown->inner();
    const auto& info = *kind->get<TokenKind::InterpolatedString>().info;
    std::string out;
    for (const StringFragment& fragment : info.fragments) {
      if (const auto* interpolation = std::get_if<InterpolationFragment>(&fragment.value)) {
        // In this form, each interpolation fragment's own token list is expected to be empty, and
        // only its delimiters are examined.
        EXPECT_TRUE(interpolation->tokens.empty());
        out += "[" + std::string(interpolation->marker) + "]";
        if (interpolation->delimiters) {
          out += test::dump(TokenList{interpolation->delimiters->open, interpolation->delimiters->close}, true);
        } else {
          out += "none";
        }
      }
    }
    return out;
  };
  EXPECT_EQ(delimiters(R"~("$(a)")~"), "[$]'('@2..3 ')'@4..5");
  // Without a closing paren the close delimiter is a placeholder at the end, 4..4. With an
  // unfinished format, as in the case two lines below, it is eof at 5..5 instead.
  EXPECT_EQ(delimiters(R"~("$(a)~"), "[$]'('@2..3 ph@4..4");
  EXPECT_EQ(delimiters(R"~("$(x:  f )")~"), "[$]'('@2..3 ')'@9..10");
  EXPECT_EQ(delimiters(R"~("$(x:)~"), "[$]'('@2..3 eof@5..5");
  EXPECT_EQ(delimiters(R"~("${a}$b")~"), "[$]none[$]none");
  // At raw level 2 the marker is $$, and the three opening characters @@" move the ( to 5..6.
  EXPECT_EQ(delimiters(R"~(@@"$$(a)"@@)~"), "[$$]'('@5..6 ')'@7..8");
}

TEST(String, StringInfo) {
  // Summarises a literal's StringInfo as open span, close span, raw level, quote character code
  // and the variant index of each fragment.
  const auto info_of = [](std::string_view source) {
    Token token = test::single_token(source, true);
    const TokenKind* kind = &token.kind;
    while (const auto* unknown = kind->get_if<TokenKind::Unknown>()) kind = &unknown->inner();
    const StringInfo& info = kind->is<TokenKind::PlainString>() ? *kind->get<TokenKind::PlainString>().info
                                                                 : *kind->get<TokenKind::InterpolatedString>().info;
    std::string out = std::to_string(info.open.start) + ".." + std::to_string(info.open.end) + " " +
                      std::to_string(info.close.start) + ".." + std::to_string(info.close.end) + " raw" +
                      std::to_string(info.raw_level) + " q" + std::to_string(static_cast<std::uint32_t>(info.quote)) +
                      " [";
    for (const StringFragment& fragment : info.fragments) out += std::to_string(fragment.value.index());
    return out + "]";
  };
  // The four fragments are a, the escape, b and $x. The two text runs share index 0, and q34 is
  // the character code of ".
  EXPECT_EQ(info_of(R"("a\nb$x")"), "0..1 7..8 raw0 q34 [0103]");
  // The @@' opener spans 0..3 and the closer '@@ spans 4..7.
  EXPECT_EQ(info_of(R"(@@'a'@@)"), "0..3 4..7 raw2 q39 []");  // one run of text: its value
  // An unterminated literal reports its close span as 0..0, and its bad escape \q appears as a
  // fragment of index 2.
  EXPECT_EQ(info_of(R"(`a\q)"), "0..1 0..0 raw0 q96 [02]");
}

// With n leading @, only the quote followed by n @ closes the literal, and only n dollar signs
// start an interpolation. A single $y at level 2 therefore stays text, and backslashes are never
// escapes. Any @ left after a closing quote lexes as a separate identifier, as in "a"@@ or
// @@'a'@@@.
TEST(String, RawLevels) {
  test::expect_lex({{R"(@"a\n$x"@)", R"(istr["a\\n" {id:x} | ""] eof)"},
                    {R"(@@"$$x $y \n"@"@@)", R"(istr["" {id:x} | ~" $y \\n\"@"] eof)"},
                    {R"(@@"$$$x"@@)", R"(istr["" {id:$x} | ""] eof)"},
                    {R"(@@"$${a}"@@)", R"(istr["" {'{' id:a '}'} | ""] eof)"},
                    {R"(@@"a"@)", R"(?<1016@6..6>(str~"a\"@") eof)"},
                    {R"("a"@@)", R"(str"a" id:@@ eof)"},
                    {R"(@'a'@x)", R"(str"a" id:x eof)"},
                    {R"(@@'a'@@@)", R"(str"a" id:@ eof)"},
                    {"@x @ @@", "id:@x id:@ id:@@ eof"}});
}

// Diagnostics about tokens inside an interpolation stay on those tokens, such as 1011 on
// num:1:bad. Problems of the literal itself, such as \q, \x80 or a missing quote, go into the one
// outer wrapper.
TEST(String, DiagnosticsOfALiteralComeInOneWrapper) {
  test::expect_lex({{R"("${1_}\q")", R"(?<1017@6..8>(istr["" {'{' ?<1011@3..5>(num:1:bad) '}'} | ""]) eof)"},
                    {R"("\q${x}\x80)", R"(?<1016@11..11,1017@1..3,1018@7..11>(istr["" {'{' id:x '}'} | ""]) eof)"},
                    {R"("${x}\q$y")", R"(?<1017@5..7>(istr["" {'{' id:x '}'} | "" {id:y} | ""]) eof)"}});
}

// In template mode the whole source is one string with no quotes, so ", ', @ and ` are text and a
// backslash does not escape $. An unfinished ${ or a format that takes in a quote ends the string
// without any diagnostic wrapper.
TEST(Template, WholeSourceIsOneString) {
  test::expect_template({{"", R"(str~""@0..0 eof@0..0)"},
                         {R"(a\b"c'@`)", R"(str"a\\b\"c'@`"@0..8 eof@8..8)"},
                         {"Hello $name!", R"(istr["Hello " {id:name@7..11} | "!"]@0..12 eof@12..12)"},
                         {"a$", R"(str~"a$"@0..2 eof@2..2)"},
                         {"$ x $1", R"(str~"$ x $1"@0..6 eof@6..6)"},
                         {"$$x", R"(istr["" {id:$x@1..3} | ""]@0..3 eof@3..3)"},
                         {"\\$x", R"(istr["\\" {id:x@2..3} | ""]@0..3 eof@3..3)"},
                         {"${", R"(istr["" {'{'@1..2 eof@2..2} | ""]@0..2 eof@2..2)"},
                         {"${x // c }\nmore}", R"(istr["" {'{'@1..2 id:x@2..3 id:more@11..15 '}'@15..16} | ""]@0..16 eof@16..16)"},
                         {"$if", R"(istr["" {?<1010@1..3>(kw:nil)@1..3} | ""]@0..3 eof@3..3)"},
                         {"${#}", R"(istr["" {'{'@1..2 ?<1007@2..3>(ph)@2..3 '}'@3..4} | ""]@0..4 eof@4..4)"},
                         {"$(x:\"", R"(istr["" {id:x@2..3} :"\"" | ""]@0..5 eof@5..5)"}},
                        true);
}

}  // namespace
}  // namespace ostrel
