/*
 * Checks the keyword and operator tables (numbering, texts, lookups and named properties) and how
 * TokenKind behaves. The TokenKind tests cover nesting of Unknown, conversion to a field name, and
 * copy and move between every alternative, including strings and numbers whose data is boxed.
 * Expected results are compared through the test dump helpers.
 */
#include "lexer/token.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dump.hpp"

namespace ostrel {
namespace {

// Spot-checks enumerator numbers, then walks every keyword. Each one must round-trip through
// keyword_from_text and carry exactly the constant and reserved properties listed here. Property
// names are case sensitive, and a name that is not a property returns false.
TEST(Keyword, TableNumbersTextsAndProperties) {
  EXPECT_EQ(static_cast<int>(Keyword::True), 0);
  EXPECT_EQ(static_cast<int>(Keyword::NotIn), 8);
  EXPECT_EQ(static_cast<int>(Keyword::Fn), 24);
  EXPECT_EQ(static_cast<int>(Keyword::Resume), 38);
  EXPECT_EQ(keyword_text(Keyword::NotIn), "not in");
  EXPECT_EQ(keyword_text(Keyword::Underscore), "_");

  const std::set<std::string> constant = {"true", "false", "nil", "nan", "inf"};
  const std::set<std::string> reserved = {"op", "where", "use", "effect", "try", "handle", "finally", "perform", "resume"};
  std::set<std::string> texts;
  for (std::size_t i = 0; i < keyword_count; ++i) {
    const auto keyword = static_cast<Keyword>(i);
    const std::string text(keyword_text(keyword));
    texts.insert(text);
    EXPECT_EQ(has_property(keyword, "constant"), constant.contains(text)) << text;
    EXPECT_EQ(has_property(keyword, "reserved"), reserved.contains(text)) << text;
    EXPECT_FALSE(has_property(keyword, "Constant")) << text;
    EXPECT_FALSE(has_property(keyword, "arithmetic")) << text;
    EXPECT_EQ(keyword_from_text(text), keyword) << text;
  }
  // 39 distinct texts means no two keywords share a spelling, including the two-word "not in".
  EXPECT_EQ(texts.size(), 39u);
  EXPECT_EQ(keyword_from_text("True"), std::nullopt);
  EXPECT_EQ(keyword_from_text("not"), Keyword::Not);
  // Lookup needs the exact text: a different case, an empty string or a longer word all return
  // nullopt.
  EXPECT_EQ(keyword_from_text(""), std::nullopt);
  EXPECT_EQ(keyword_from_text("continues"), std::nullopt);
}

TEST(Operator, TableNumbersTextsAndProperties) {
  const char* texts[] = {"",   "(",  ")",  "[",  "]",  ":",  "?",   "?:", "::", ",",  ".",  "->", "..", "..<", "+",
                         "+=", "-",  "-=", "*",  "*=", "/",  "/=",  "%",  "%=", "^",  "^=", "!",  "&&", "&&=", "||",
                         "||=", "??", "?\?=", "=", "==", "!=", "=~", "!~", ">", ">=", "<",  "<=", ";",  "{",   "}"};
  for (int number = 1; number <= 44; ++number) {
    EXPECT_EQ(operator_text(static_cast<Operator>(number)), texts[number]) << number;
  }
  // Lists, in numeric order, the texts of the operators that have the named property, each
  // followed by a space.
  const auto with = [](std::string_view property) {
    std::string out;
    for (int number = 1; number <= 44; ++number) {
      const auto op = static_cast<Operator>(number);
      if (has_property(op, property)) out += std::string(operator_text(op)) + " ";
    }
    return out;
  };
  EXPECT_EQ(with("arithmetic"), "+ += - -= * *= / /= % %= ^ ^= ");
  EXPECT_EQ(with("compound"), "+= -= *= /= %= ^= &&= ||= ?\?= ");
  EXPECT_EQ(with("logical"), "! && &&= || ||= ");
  EXPECT_EQ(with("postfix"), "! ");
  EXPECT_EQ(with("equality"), "== != ");
  EXPECT_EQ(with("comparison"), "=~ !~ > >= < <= ");
  // relation is not a property name. is_relation below covers numbers 34..41, which are == != =~
  // !~ > >= < <=, the equality and comparison groups together.
  EXPECT_EQ(with("relation"), "");
  std::string relations;
  for (int number = 1; number <= 44; ++number) {
    if (is_relation(static_cast<Operator>(number))) relations += std::to_string(number) + " ";
  }
  EXPECT_EQ(relations, "34 35 36 37 38 39 40 41 ");
}

// Each Unknown level keeps its own single diagnostic, and the dump shows the outer one (1011)
// first. A default-constructed kind is a Placeholder.
TEST(TokenKind, UnknownNestsWithOneDiagnosticPerLevel) {
  TokenKind inner = TokenKind::unknown(TokenKind::ordinal(1), 0, 2, DiagnosticCode::InvalidOrdinalLiteral);
  TokenKind outer = TokenKind::unknown(std::move(inner), 0, 2, DiagnosticCode::InvalidNumberLiteralUnderscore);
  EXPECT_EQ(test::dump(outer), "?<1011@0..2>(?<1015@0..2>(ord:1))");
  EXPECT_EQ(TokenKind().tag(), TokenTag::Placeholder);
}

// Identifiers and keywords give code 10017, ordinals and the integer literal 1 give 10018, and
// plain strings give 10019, even when empty. A decimal number, an interpolated string, an
// operator, eof, a placeholder or anything wrapped in Unknown gives none.
TEST(TokenKind, ToFieldName) {
  const auto field = [](const TokenKind& kind) -> std::string {
    std::optional<FieldName> name = kind.to_field_name();
    if (!name) return "none";
    return std::to_string(to_u16(name->code)) + ":" + std::string(name->text.view());
  };
  EXPECT_EQ(field(TokenKind::identifier("abc")), "10017:abc");
  EXPECT_EQ(field(TokenKind::keyword(Keyword::NotIn)), "10017:not in");
  EXPECT_EQ(field(TokenKind::ordinal(0)), "10018:0");
  EXPECT_EQ(field(TokenKind::ordinal(2147483647)), "10018:2147483647");
  EXPECT_EQ(field(test::single_token("\"\"").kind), "10019:");
  EXPECT_EQ(field(test::single_token("'k'").kind), "10019:k");
  EXPECT_EQ(field(test::single_token("1").kind), "10018:1");
  EXPECT_EQ(field(test::single_token("1.0").kind), "none");
  EXPECT_EQ(field(test::single_token("\"$a\"").kind), "none");
  EXPECT_EQ(field(TokenKind::op(Operator::Plus)), "none");
  EXPECT_EQ(field(TokenKind::eof()), "none");
  EXPECT_EQ(field(TokenKind()), "none");
  EXPECT_EQ(field(TokenKind::unknown(TokenKind::identifier("a"), 0, 1, DiagnosticCode::UnknownToken)), "none");
}

// After the copy, the info boxes and owned text pieces sit at different addresses, while
// identifier text in both still points into source. That is why source must outlive both tokens,
// whereas resetting original leaves the copy intact.
TEST(TokenKind, CopyIsDeep) {
  const std::string source = R"("a\n${x + "q\t"}b")";
  Token original = test::single_token(source);
  Token copy = original;
  EXPECT_EQ(test::dump(copy.kind, true), test::dump(original.kind, true));
  // The owned pieces are separate objects; borrowed texts still point into the source.
  auto& a = original.kind.get<TokenKind::InterpolatedString>();
  auto& b = copy.kind.get<TokenKind::InterpolatedString>();
  EXPECT_NE(a.info, b.info);
  EXPECT_NE(a.parts()[0].text.view().data(), b.parts()[0].text.view().data());
  EXPECT_EQ(a.parts()[0].tokens[1].kind.get<TokenKind::Identifier>().text().data(),
            b.parts()[0].tokens[1].kind.get<TokenKind::Identifier>().text().data());
  original = Token{};
  EXPECT_EQ(test::dump(copy.kind), R"(istr[~"a\n" {'{' id:x '+' str~"q\t" '}'} | "b"])");
  // A short number holds its text itself: a copy keeps it when the original goes.
  Token number = test::single_token("1.5e3");
  const Token number_copy = number;
  number = Token{};
  EXPECT_EQ(test::dump(number_copy.kind), R"(num:1500:dec"1.5e3")");
}

// Each alternative replaces each other one, by copy and by move: the target ends equal to the
// source, and a moved-from kind can still be assigned and destroyed.
TEST(TokenKind, AssignmentBetweenEveryPairOfAlternatives) {
  const std::string plain = "'s'";
  const std::string escaped = "'t\\t'";  // a plain string in a box, beside the borrowed one
  const std::string interpolated = "\"a${b}\"";
  // The first token_tag_count entries are listed in tag order, as checked below. The three extras
  // cover a boxed plain string, a radix number held inline and a boxed decimal number.
  const std::vector<TokenKind> samples = {
      TokenKind::eof(),
      TokenKind::identifier("name"),
      TokenKind::ordinal(7),
      TokenKind::number(1.5, NumberInfo::decimal("1.5")),
      test::single_token(plain).kind,
      test::single_token(interpolated).kind,
      TokenKind::op(Operator::Plus),
      TokenKind::keyword(Keyword::If),
      TokenKind::unknown(TokenKind::identifier("q"), 0, 1, DiagnosticCode::UnknownToken),
      TokenKind::placeholder(),
      test::single_token(escaped).kind,
      TokenKind::number(31, NumberInfo::radix(NumberInfo::Tag::Hex, 31)),  // a radix number held in the kind
      TokenKind::number(12345678, NumberInfo::decimal("12345678")),         // a number in a box
  };
  for (std::size_t i = 0; i < token_tag_count; ++i) EXPECT_EQ(static_cast<std::size_t>(samples[i].tag()), i);
  EXPECT_EQ(test::dump(samples[token_tag_count]), "str~\"t\\t\"");
  EXPECT_EQ(test::dump(samples[token_tag_count + 1]), "num:31:hex=31");
  EXPECT_FALSE(samples[token_tag_count + 1].get<TokenKind::Number>().boxed());
  EXPECT_EQ(test::dump(samples.back()), R"(num:12345678:dec"12345678")");
  EXPECT_TRUE(samples.back().get<TokenKind::Number>().boxed());
  // For every ordered pair, copy assignment and move assignment over to must match from. The
  // moved-from source must then accept a new value and still be destroyed normally.
  for (const TokenKind& from : samples) {
    for (const TokenKind& to : samples) {
      TokenKind copied = to;
      copied = from;
      EXPECT_EQ(test::dump(copied), test::dump(from));
      TokenKind source = from;
      TokenKind moved = to;
      moved = std::move(source);
      EXPECT_EQ(test::dump(moved), test::dump(from));
      source = to;
      EXPECT_EQ(test::dump(source), test::dump(to));
    }
  }
}

// A kind may take the inner kind of its own Unknown, which lives in the box it releases.
TEST(TokenKind, TakesTheInnerKindOfItsOwnUnknown) {
  // The inner kind lives in the box that moved itself owns, so assignment must take the value
  // before releasing that box. Only the 1015 layer is dropped, and the inner Unknown with 1007
  // remains.
  const auto nested = [] {
    return TokenKind::unknown(TokenKind::unknown(TokenKind::identifier("z"), 0, 1, DiagnosticCode::UnknownToken), 0,
                              1, DiagnosticCode::InvalidOrdinalLiteral);
  };
  TokenKind moved = nested();
  moved = std::move(moved.get<TokenKind::Unknown>().inner());
  EXPECT_EQ(test::dump(moved), "?<1007@0..1>(id:z)");
  TokenKind copied = nested();
  copied = copied.get<TokenKind::Unknown>().inner();
  EXPECT_EQ(test::dump(copied), "?<1007@0..1>(id:z)");
}

}  // namespace
}  // namespace ostrel
