// Ranges, the diagnostics walk, repairs of abandoned alternatives, deep and pathological inputs,
// and a property test over random token soups.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "small_stack.hpp"
#include "parser/ast_fields.hpp"

namespace ostrel::test {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Every node of a walked tree: its range lies inside the source and is cached as its fields give
// it now, no kept node is still wrapped, and no owned token still carries a diagnostic.
struct TreeChecker {
  std::uint64_t size;
  int wrapped = 0;
  int outside = 0;
  int unwalked_tokens = 0;
  int stale_ranges = 0;
  void check(ByteRange r) {
    if (r.start > r.end || r.end > size) ++outside;
  }
  // After its children (so their caches are checked already).
  template <class Node>
  void check_cache(Node& node) {
    const ByteRange cached = node.cached_range();
    const bool known = node.range_known;
    node.range_known = false;
    if (!known || node.range() != cached) ++stale_ranges;
    node.range_known = known;
  }
  void token(TokenRef& token) {
    if (!token) return;
    check(token.range());
    if (token.is_owned() && token.kind().is<TokenKind::Unknown>()) ++unwalked_tokens;
  }
  void expression(Expression*& e) {
    if (e == nullptr) return;
    check(e->range());
    if (auto* u = e->get_if<Expression::Unknown>(); u && u->inner != nullptr) ++wrapped;
    fields::of(*this, *e);
    check_cache(*e);
  }
  void pattern(Pattern*& p) {
    if (p == nullptr) return;
    check(p->range());
    if (auto* u = p->get_if<Pattern::Unknown>(); u && u->inner != nullptr) ++wrapped;
    fields::of(*this, *p);
    check_cache(*p);
  }
  void statement(Statement*& s) {
    check(s->range());
    fields::of(*this, *s);
    check_cache(*s);
  }
  void open(const char*) {}
  void close() {}
  void offset(std::uint64_t at) { check({at, at}); }
};

void expect_sound_tree(Parsed& parsed) {
  ASSERT_FALSE(parsed.outcome.failed);
  TreeChecker checker{parsed.source.size()};
  for (Statement*& s : parsed.outcome.script.statements) checker.statement(s);
  checker.expression(parsed.outcome.script.value);
  EXPECT_EQ(checker.wrapped, 0);
  EXPECT_EQ(checker.outside, 0);
  EXPECT_EQ(checker.unwalked_tokens, 0);
  EXPECT_EQ(checker.stale_ranges, 0);
  // The walk emptied every list: a second one finds nothing.
  DiagnosticsCollector again{{}, parsed.source, parsed.config};
  collect_diagnostics(parsed.outcome.script, again);
  EXPECT_TRUE(again.diagnostics.empty());
}

TEST(Ranges, OfNodes) {
  struct RangeCase {
    const char* source;
    const char* tree;
  };
  const RangeCase cases[] = {
      {"{ return }", "=>(Block@0..10 [(Return@2..8 ~;)])"},
      {"a[..]", "=>(Slice@0..5 a@0..1 ..)"},
      {"()", "=>(Record@0..2 [])"},
      {"if a { } else if b { } else { c }", "=>(If@0..33 a@3..4 (Block@5..8 []) (Else (If@14..33 b@17..18 (Block@19..22 "
                                            "[]) (Else (Block@28..33 [] c@30..31)))))"},
      {"let !1 = v;", "(Let@0..11 1@5..6 = v@9..10)"},
      {"-a.b + f(x)(y)", "=>(Infix@0..14 (Prefix@0..4 - (Field@1..4 a@1..2 . b)) + (Call@7..14 (Call@7..11 f@7..8 "
                         "[x@9..10]) [y@12..13]))"},
      {"x is 1..2", "=>(Is@0..9 x@0..1 (Range@5..9 1@5..6 .. 2@8..9))"},
      {"loop { x }", "=>(Loop@0..10 (Block@5..10 [(Expr@7..8 x@7..8 ~;)]))"},
      {"f(a,)", "=>(Call@0..5 f@0..1 [a@2..3])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = parse(c.source);
    std::string tree = print(*parsed, true);
    tree.erase(std::remove(tree.begin(), tree.end(), ' '), tree.end());
    std::string expected = c.tree;
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_EQ(tree, expected);
  }
}

TEST(Ranges, ElementsAndRangeOperators) {
  auto parsed = parse("[1..<3, ..xs, 4,]");
  auto& array = fields_as<Expression::ArrayExpr>(parsed->outcome.script.value);
  ASSERT_EQ(array.items.size(), 3U);
  auto& first = std::get<PlainElement<Iterable>>(array.items[0].item);
  EXPECT_TRUE(std::get<Range>(*first.element).exclusive());
  EXPECT_EQ(range_of(array.items[0]), (ByteRange{1, 7}));   // item .. comma
  EXPECT_EQ(range_of(array.items[1]), (ByteRange{8, 13}));  // `..` .. value, then the comma
  EXPECT_EQ(range_of(array.items[2]), (ByteRange{14, 16}));
  auto inclusive = parse("for x in 1..3 { }");
  auto& loop = fields_as<Expression::ForInExpr>(inclusive->outcome.script.value);
  EXPECT_FALSE(std::get<Range>(*loop.iterable).exclusive());
}

TEST(Ranges, UnknownSpansTokensAndInnerUntilTheWalk) {
  // `!1` as a pattern: the wrapper spans `!` and the literal; after the walk the literal alone.
  auto parsed = parse("let !1 = v;", false);
  auto& bind = fields_as<Statement::BindStatement>(parsed->outcome.script.statements[0]);
  EXPECT_EQ(bind.pattern->range(), (ByteRange{4, 6}));
  EXPECT_TRUE(bind.pattern->is<Pattern::Unknown>());
  DiagnosticsCollector collector{{}, parsed->source, parsed->config};
  collect_diagnostics(parsed->outcome.script, collector);
  EXPECT_TRUE(bind.pattern->is<Pattern::LiteralPattern>());
  EXPECT_EQ(bind.pattern->range(), (ByteRange{5, 6}));
  EXPECT_EQ(print_diagnostics({collector.diagnostics.begin(), collector.diagnostics.end()}),
            "ExclamationInLiteralPattern@4..6");
}

TEST(Walk, UnwrapsOwnedTokensAndReachesCallees) {
  auto parsed = parse("(a +)(1) f(1");
  EXPECT_EQ(print(*parsed), "(Expr (Call (Paren (Unknown a +)) [1]) ~;) => (Call f [1] ~))");
  EXPECT_EQ(print_diagnostics(parsed->diagnostics), "UnknownExpression@1..4 MissingSemicolon@8..8 MissingCloseParen@12..12");
  // The inserted `)` reads as the operator once its diagnostic is out.
  auto& call = fields_as<Expression::CallExpr>(parsed->outcome.script.value);
  EXPECT_TRUE(call.close.is_owned());
  EXPECT_TRUE(call.close.kind().is_operator(Operator::RParen));
  expect_sound_tree(*parsed);
}

TEST(Walk, AbandonedAlternativesLeaveNoRepairs) {
  // Each of these is parsed by several alternatives (rebind pattern, statement, value).
  struct {
    const char* source;
    const char* diagnostics;
  } cases[] = {
      {"f(1", "MissingCloseParen@3..3"},
      {"[1 2]", "MissingComma@2..2"},
      {"{ [1 2] }", "MissingComma@4..4"},
      {"if c { f(1 }", "MissingCloseParen@10..10"},
      {"x = (a b", "MissingComma@6..6 MissingCloseParen@8..8 MissingSemicolon@8..8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = parse(c.source);
    EXPECT_EQ(print_diagnostics(parsed->diagnostics), c.diagnostics);
  }
}

// A replaced Unknown at the edge of its parent moves the parent's range with it.
TEST(Walk, RangesFollowReplacedNodes) {
  struct {
    const char* source;
    const char* tree;
  } cases[] = {
      {"x is !1 or 2", "=> (Is@0..12 x@0..1 (Or@6..12 1@6..7 or 2@11..12))"},
      {"let -\"s\" or y = v;", "(Let@0..18 (Or@5..13 \"s\"@5..8 or y@12..13) = v@16..17)"},
      {"match v { case !1..5 { } }", "=> (Match@0..26 v@6..7 [(Case (Range@16..20 1@16..17 .. 5@19..20) (Block@21..24 []))])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = parse(c.source);
    EXPECT_EQ(print(*parsed, true), c.tree);
    expect_sound_tree(*parsed);
  }
}

// Runs `body` on a thread with a small stack, as a Python thread might have.
// Half the default thread stack of Linux.
constexpr std::size_t small_stack = test::stack_bytes(4 * 1024 * 1024);

TEST(Robustness, DeepNestingFailsTheParseInsteadOfTheProcess) {
  const std::size_t n = 100000;
  const std::string inputs[] = {
      repeat("(", n) + "x",
      repeat("[", n) + "x",
      repeat("{", n) + "x",
      repeat("-", n) + "x",
      repeat("not ", n) + "x",
      repeat("a ? ", n) + "a",
      repeat("if ", n) + "x",
      repeat("a[", n) + "x",
      repeat("f(", n) + "x",
      "let " + repeat("[", n) + "x = 1;",
      "x is " + repeat("(", n) + "y",
      repeat("a+", n) + "a",
      repeat("a^", n) + "a",
      "f" + repeat("()", n),
      "a" + repeat(".b", n),
      "if a { }" + repeat(" else if a { }", n),
      "let " + repeat("x or ", n) + "x = 1;",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 24));
    test::run_on_stack(small_stack, [&] {
      auto parsed = parse(input);
      EXPECT_TRUE(parsed->outcome.failed);
      EXPECT_LT(parsed->outcome.failure.start, input.size());
      EXPECT_EQ(parsed->outcome.failure.end, input.size());
    });
  }
}

// Blocks whose innermost `}` is where the nesting bound is met: an empty block opens two levels
// there (a statement, then what it starts with), so one block less parses and one more fails at
// that brace, also inside an interpolation.
TEST(Robustness, NestingBoundMetAtAClosingBrace) {
  struct Case {
    const char* around;  // the blocks go between its two halves, split at `|`
    const char* open;
    const char* close;
    std::size_t first_rejected;  // blocks
    std::uint32_t deepest;       // levels open at once with one block less
  };
  const Case cases[] = {
      {"|", "{", "}", 2499, 2500},
      {"|", "f({ ", "})", 833, 2498},
      {"|", "x = {", "};", 1250, 2500},
      {"|", "(fn { ", "})", 833, 2498},
      {"\"${|}\"", "{", "}", 2496, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    const std::string_view around = c.around;
    const std::string_view before = around.substr(0, around.find('|'));
    const std::string_view after = around.substr(around.find('|') + 1);
    const auto input = [&](std::size_t n) {
      return std::string(before) + repeat(c.open, n) + repeat(c.close, n) + std::string(after);
    };
    const std::size_t n = c.first_rejected;
    auto accepted = parse(input(n - 1));
    EXPECT_FALSE(accepted->outcome.failed);
    EXPECT_EQ(accepted->outcome.deepest_nesting, c.deepest);
    auto rejected = parse(input(n));
    ASSERT_TRUE(rejected->outcome.failed);
    // Inside a string the failure is placed after the string's token.
    const std::size_t brace = before.size() + repeat(c.open, n).size();
    EXPECT_EQ(rejected->outcome.failure.start, before.empty() ? brace : input(n).size());
    EXPECT_EQ(rejected->outcome.failure.end, input(n).size());
  }
}

TEST(Robustness, LongFlatChainsAndModerateNestingStillParse) {
  const std::size_t n = 3000;
  const std::string inputs[] = {
      repeat("a+", n) + "a",
      "f" + repeat("()", n),
      "a" + repeat(".b", n),
      "x" + repeat("!", n),
      "let " + repeat("x or ", n) + "x = 1;",
      "if a { }" + repeat(" else if a { }", 2000),
      repeat("(", 900) + "x" + repeat(")", 900),
      repeat("{", 400) + "x" + repeat("}", 400),
      repeat("-", 900) + "x",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 24));
    test::run_on_stack(small_stack, [&] {
      auto parsed = parse(input);
      expect_sound_tree(*parsed);
    });
  }
}

// Inputs that a literal reading re-parses exponentially (or quadratically) in their depth.
TEST(Robustness, ReparsingInputsFinish) {
  const std::size_t n = 40;
  const std::string inputs[] = {
      repeat("f({ ", n) + "x" + repeat(" })", n),
      repeat("{-", n) + "x" + repeat("}", n),
      repeat("\"${ ", n) + "x" + repeat(" }\"", n),
      repeat("a[", n) + "x",
      repeat("a[", n) + "x" + repeat("..]", n),
      repeat("(a: ", n) + "x",
      repeat("(..", n) + "x +",
      repeat("if ", 900) + "{\"a\":1}",
      repeat("if c { } else ", n) + "{\"a\": 1}",
      repeat("f(a +, ", n),
      repeat("x = ", n) + "{" + repeat("[", n),
      repeat("match x { case ", n),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 24));
    auto parsed = parse(input);
    expect_sound_tree(*parsed);
  }
}

// Random sources built from the operator and keyword tables: the parse ends, never fails hard,
// and the walked tree is sound.
TEST(Property, RandomTokenSoups) {
  std::vector<std::string> vocabulary = {"x", "y", "@c", "1", "2.5", "\"s\"", "'i$x'", "\"${y}\"", "_"};
#define OSTREL_OPERATOR(name, number, text, flags) vocabulary.push_back(text);
#include "lexer/operators.def"
#undef OSTREL_OPERATOR
#define OSTREL_KEYWORD(name, text, flags) vocabulary.push_back(text);
#include "lexer/keywords.def"
#undef OSTREL_KEYWORD
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    for (int i = length(random); i > 0; --i) source += vocabulary[pick(random)] + " ";
    SCOPED_TRACE(source);
    auto parsed = parse(source);
    expect_sound_tree(*parsed);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ostrel::test
