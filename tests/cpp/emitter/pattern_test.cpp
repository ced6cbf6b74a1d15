// Pattern lowering: tags, test mode with bindings, rebinding failures, wide Omit, broken trees
// and deep patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "emitter/emitter.hpp"
#include "lowering_harness.hpp"
#include "small_stack.hpp"

namespace ostrel {
namespace {

using test::compile_source;
using test::print_diagnostics;
using test::repeated;
using test::tags_without_source_map;

TEST(LowerPatterns, FieldTagsAndReferences) {
  struct Row {
    std::string source;
    const char* diagnostics;
  };
  const std::vector<Row> rows{
      // Named keys by kind over the key; positions counted over all elements (the interpolated one
      // too), zero-width at the value; an omitted key tags its separator and refers to its name.
      {"let (a: _, 1: _, \"s\": _, :w, ?:u, \"${i}\": _, " + repeated("_, ", 9) + "..r) = v;",
       "Scope@0..81 GlobalVariable@79..80 RecordFieldIdName@5..6 RecordFieldOrdinalName@11..12 "
       "RecordFieldStringName@17..20 OmitNamedRecordField@25..26 OmitNamedRecordFieldName@26..27 "
       "OmitNamedRecordField@29..31 OmitNamedRecordFieldName@31..32 UnnamedRecordField6@45..45 "
       "UnnamedRecordField7@48..48 UnnamedRecordField8@51..51 UnnamedRecordField9@54..54 UnnamedRecordFieldN@57..57 "
       "UnnamedRecordFieldN@60..60 UnnamedRecordFieldN@63..63 UnnamedRecordFieldN@66..66 UnnamedRecordFieldN@69..69 "
       "LocalImmutable@26..27 UnusedLocalVariable@26..27 LocalImmutable@31..32 UnusedLocalVariable@31..32 "
       "LocalImmutable@74..75 UnusedLocalVariable@74..75"},
      // A rebinding writes: a reference of its own, which is no use.
      {"let mut x = 1; (k: x, 0: _) = v;",
       "Scope@0..32 GlobalVariable@30..31 RecordFieldIdName@16..17 RecordFieldOrdinalName@22..23 LocalMutable@8..9 "
       "WriteLocal@19..20 UnusedLocalVariable@8..9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    const auto compiled = compile_source(row.source, tags_without_source_map());
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), row.diagnostics);
  }
}

// Test mode with names bound, driven directly: the names are declared as `is` declares them (in
// order from register 1), then the value in the register after the target is tested.
struct TestModeCase {
  const char* pattern;
  const char* listing;
  const char* diagnostics;
};

std::string lower_test_mode(const std::string& pattern, std::string& diagnostics) {
  const std::string source = "v is " + pattern;
  const CompileConfig config = tags_without_source_map();
  std::string listing;
  test::CompileOptions options;
  options.edit = [&](Script& script) {
    Pattern& tested = *script.value->get_if<Expression::IsExpr>()->pattern;
    Emitter e(source, config);
    e.push_function_frame(0);
    e.enter_scope(0, 0);
    ASSERT_TRUE(e.declare_pattern(tested, VariableKind::ExpressionBinding, TokenRef{}, nullptr).ok());
    const Register target = e.closures.fresh_register().value();
    const Register value = e.closures.fresh_register().value();
    const std::size_t start = e.output.bytecode.size();
    e.collector.diagnostics.clear();
    ASSERT_TRUE(e.emit_pattern(target, tested, value, VariableKind::ExpressionBinding).ok());
    listing = test::disassemble({e.output.bytecode.begin() + static_cast<std::ptrdiff_t>(start), e.output.bytecode.end()});
    diagnostics = print_diagnostics({e.collector.diagnostics.begin(), e.collector.diagnostics.end()});
  };
  EXPECT_TRUE(compile_source(source, config, options).ok);
  return listing;
}

TEST(LowerPatterns, TestModeBindsAsItGoes) {
  const std::vector<TestModeCase> cases{
      {"a and not 1", "Constant 2 0; Assign 1 3; Constant 5 1; Nsame 4 5 3; And 2 2 4", ""},
      // Element results are and-ed into the target; a failed array check resets every name; the
      // length test comes last.
      {"[a, ..r, b]",
       "IsArray 4 5; If 4; GetIndex 7 5 0; Constant 6 0; Assign 1 7; And 4 4 6; GetIndex 8 5 -1; Constant 6 0; "
       "Assign 3 8; And 4 4 6; Slice 9 5 1 -2; Constant 6 0; Assign 2 9; And 4 4 6; Else; Assign 1 0; Assign 2 0; "
       "Assign 3 0; IfEnd; If 4; Length 10 5; Constant 11 1; Gte 4 10 11; IfEnd",
       ""},
      // With a rest: presence tests for `:` and positions only, and the rest omits every key read.
      {"(x: a, y?: b, c, :d, ..r)",
       "IsRecord 6 7; Has 8 7 0; If 8; Get 9 7 0; Constant 8 1; Assign 1 9; Else; Assign 1 0; IfEnd; And 6 6 8; "
       "Get 10 7 2; Constant 8 1; Assign 2 10; And 6 6 8; HasIndex 8 7 2; If 8; GetIndex 11 7 2; Constant 8 1; "
       "Assign 3 11; Else; Assign 3 0; IfEnd; And 6 6 8; Has 8 7 4; If 8; Get 12 7 4; Constant 8 1; Assign 4 12; "
       "Else; Assign 4 0; IfEnd; And 6 6 8; Omit 13 7 4 [0 2 3 4]; Constant 8 1; Assign 5 13; And 6 6 8",
       "RecordFieldIdName@6..7 RecordFieldIdName@12..13 UnnamedRecordField2@19..19 OmitNamedRecordField@22..23 "
       "OmitNamedRecordFieldName@23..24"},
      // Without a rest the size must match, less each absent optional field.
      {"(x: a, y?: b, c)",
       "IsRecord 4 5; Constant 7 0; Has 6 5 1; If 6; Get 8 5 1; Constant 6 2; Assign 1 8; Else; Assign 1 0; IfEnd; "
       "And 4 4 6; Has 9 5 3; Not 9 9; Sub 7 7 9; Get 10 5 3; Constant 6 2; Assign 2 10; And 4 4 6; "
       "HasIndex 6 5 2; If 6; GetIndex 11 5 2; Constant 6 2; Assign 3 11; Else; Assign 3 0; IfEnd; And 4 4 6; "
       "If 4; Length 12 5; Eq 4 12 7; IfEnd",
       "RecordFieldIdName@6..7 RecordFieldIdName@12..13 UnnamedRecordField2@19..19"},
      // Both sides of `or` run and bind.
      {"[a] or (b, c)",
       "IsArray 4 5; If 4; GetIndex 8 5 0; Constant 7 0; Assign 1 8; And 4 4 7; Else; Assign 1 0; IfEnd; If 4; "
       "Length 9 5; Constant 10 1; Eq 4 9 10; IfEnd; IsRecord 6 5; Constant 12 2; HasIndex 11 5 0; If 11; "
       "GetIndex 13 5 0; Constant 11 0; Assign 2 13; Else; Assign 2 0; IfEnd; And 6 6 11; HasIndex 11 5 1; If 11; "
       "GetIndex 14 5 1; Constant 11 0; Assign 3 14; Else; Assign 3 0; IfEnd; And 6 6 11; If 6; Length 15 5; "
       "Eq 6 15 12; IfEnd; Or 4 4 6",
       "UnnamedRecordField0@13..13 UnnamedRecordField1@16..16"},
      // A field that is absent resets the names of its value.
      {"(k: [a, b])",
       "IsRecord 3 4; Constant 6 0; Has 5 4 1; If 5; Get 7 4 1; IsArray 5 7; If 5; GetIndex 9 7 0; Constant 8 2; "
       "Assign 1 9; And 5 5 8; GetIndex 10 7 1; Constant 8 2; Assign 2 10; And 5 5 8; Else; Assign 1 0; "
       "Assign 2 0; IfEnd; If 5; Length 11 7; Constant 12 3; Eq 5 11 12; IfEnd; Else; Assign 1 0; Assign 2 0; "
       "IfEnd; And 3 3 5; If 3; Length 13 4; Eq 3 13 6; IfEnd",
       "RecordFieldIdName@6..7"},
  };
  for (const TestModeCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string diagnostics;
    EXPECT_EQ(lower_test_mode(c.pattern, diagnostics), c.listing);
    EXPECT_EQ(diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace ostrel
namespace ostrel {
namespace {

// Rows whose errors withhold the bytes from Python: what was written all the same.
TEST(LowerPatterns, RebindingChecksEveryName) {
  struct Row {
    const char* source;
    const char* listing;
    const char* diagnostics;
  };
  const std::vector<Row> rows{
      // The immutable name is neither written nor reset when the array check fails.
      {"let a = 1; let mut b = 2; [a, b] = v;",
       "Func 0 0 6; Constant 1 0; Constant 2 1; GetGlobal 3 2; IsArray 4 3; If 4; GetIndex 5 3 0; GetIndex 6 3 1; "
       "Assign 2 6; Else; Assign 2 0; IfEnd; Return 0; FuncEnd",
       "ImmutableVariableAssignment@27..28 VariableDeclaredHere@4..5 UnusedLocalVariable@4..5 "
       "UnusedLocalVariable@19..20"},
      // A refused read writes nothing, but the reset still clears the name.
      {"[x] = v; let mut x = 2;",
       "Func 0 0 4; GetGlobal 2 0; IsArray 3 2; If 3; GetIndex 4 2 0; Else; Assign 1 0; IfEnd; Constant 1 1; "
       "Return 0; FuncEnd",
       "UninitializedVariable@1..2 VariableDeclaredHere@17..18 UnusedLocalVariable@17..18"},
      {"(k: y) = v;", "Func 0 0 2; GetGlobal 1 0; Get 2 1 1; Return 0; FuncEnd",
       "UndefinedVariableAssignment@4..5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    const auto compiled = compile_source(row.source);
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(compiled.listing, row.listing);
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), row.diagnostics);
  }
}

// Registers past 255 make Omit wide even without keys: the op byte with the wide flag, then the
// destination, the source and the count as four bytes each.
TEST(LowerPatterns, OmitPastTheNarrowRegistersIsWide) {
  const auto compiled = compile_source("let [" + repeated("_, ", 300) + "] = w; let (..r) = v;");
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_NE(compiled.listing.find("GetGlobal! 304 1; Omit! 305 304 0 []; Assign! 1 305;"), std::string::npos);
  const std::vector<std::uint8_t> wide_omit{55 + 128, 0x31, 1, 0, 0, 0x30, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(std::search(compiled.code.begin(), compiled.code.end(), wide_omit.begin(), wide_omit.end()),
            compiled.code.end());
}

// A token with no field name, standing in where the tree guarantees one.
const Token& eof_token() {
  static const Token token{TokenKind::eof(), 0, 0};
  return token;
}

TEST(LowerPatterns, BrokenTreeInvariantsAreFailures) {
  struct Row {
    const char* source;
    std::function<void(Script&)> edit;
    const char* failure;
  };
  const auto let_pattern = [](Script& script) -> Pattern& {
    return *script.statements[0]->get_if<Statement::BindStatement>()->pattern;
  };
  const auto tested = [](Script& script) -> Pattern& { return *script.value->get_if<Expression::IsExpr>()->pattern; };
  const std::vector<Row> rows{
      {"let (a: x) = v;",
       [&](Script& script) {
         auto& record = *let_pattern(script).get_if<Pattern::RecordPattern>();
         std::get<NamedElement<Pattern>>(record.items[0].item).key = TokenRef::borrowed(&eof_token());
       },
       "internal error: entered unreachable code: Expected identifier token"},
      // A second spread, which the parser turns into a plain element.
      {"let [..a, b] = v;",
       [&](Script& script) {
         auto& array = *let_pattern(script).get_if<Pattern::ArrayPattern>();
         const TokenRef dots = std::get<SpreadElement<Pattern>>(array.items[0].item).dots;
         Pattern* b = std::get<PlainElement<Pattern>>(array.items[1].item).element;
         array.items[1].item = SpreadElement<Pattern>{dots, b};
       },
       "internal error: entered unreachable code"},
      {"v is < 1", [&](Script& script) { tested(script).get_if<Pattern::RelationPattern>()->op = TokenRef{}; },
       "Inner token pointer should not be null"},
      {"v is [a]",
       [&](Script& script) {
         auto& array = *tested(script).get_if<Pattern::ArrayPattern>();
         std::get<PlainElement<Pattern>>(array.items[0].item).element->get_if<Pattern::BindPattern>()->name =
             TokenRef{};
       },
       "Inner token pointer should not be null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    test::CompileOptions options;
    options.edit = row.edit;
    const auto compiled = compile_source(row.source, CompileConfig{}, options);
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.failure, row.failure);
  }
}

// What the parser never builds but the emitter still reports: a relation whose operator is no
// comparison, and a literal whose token is none (from the sign to the literal; 0..0 unsigned).
TEST(LowerPatterns, MalformedLiteralsAndRelationsAreEmitterErrors) {
  static const Token plus{TokenKind::op(Operator::Plus), 5, 6};
  static const Token name{TokenKind::identifier("q"), 6, 7};
  struct Row {
    const char* source;
    std::function<void(Pattern&)> edit;
    const char* listing;
    const char* diagnostics;
  };
  const auto literal = [](Pattern& pattern) -> Pattern::LiteralPattern& {
    if (auto* relation = pattern.get_if<Pattern::RelationPattern>()) return *relation->operand->get_if<Pattern::LiteralPattern>();
    return *pattern.get_if<Pattern::LiteralPattern>();
  };
  const std::vector<Row> rows{
      {"v is < 1", [](Pattern& p) { p.get_if<Pattern::RelationPattern>()->op = TokenRef::borrowed(&plus); },
       "Func 0 0 2; GetGlobal 2 0; Return 1; FuncEnd", "EmitterError@5..8"},
      {"v is 1", [&](Pattern& p) { literal(p).literal = TokenRef::borrowed(&name); },
       "Func 0 0 3; GetGlobal 2 0; Same 1 3 2; Return 1; FuncEnd", "EmitterError@0..0"},
      {"v is -1", [&](Pattern& p) { literal(p).literal = TokenRef::borrowed(&name); },
       "Func 0 0 3; GetGlobal 2 0; Same 1 3 2; Return 1; FuncEnd", "EmitterError@5..7"},
      // No constant: the relation falls back to the type guard of a constant.
      {"v is > 1", [&](Pattern& p) { literal(p).literal = TokenRef::borrowed(&name); },
       "Func 0 0 5; GetGlobal 2 0; Type 4 3; Type 5 2; Same 1 4 5; If 1; Gt 1 2 3; IfEnd; Return 1; FuncEnd",
       "EmitterError@0..0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    test::CompileOptions options;
    options.edit = [&](Script& script) { row.edit(*script.value->get_if<Expression::IsExpr>()->pattern); };
    CompileConfig config;
    config.report_source_map = 0;
    const auto compiled = compile_source(row.source, config, options);
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(compiled.listing, row.listing);
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), row.diagnostics);
  }
}

TEST(LowerPatterns, DeepPatternsEmitOnASmallStack) {
  // As deep as the parser builds them, in both modes; about 1.7 MiB for the records in an
  // optimised build.
  const int depth = 1990;
  for (const std::string& source :
       {"let " + repeated("[", depth) + "a" + repeated("]", depth) + " = v;",
        "let mut a = 1; " + repeated("(k: ", depth) + "a" + repeated(")", depth) + " = v;",
        "v is " + repeated("[", depth) + "a" + repeated("]", depth),
        "v is " + repeated("(k: ", depth) + "a" + repeated(")", depth), "v is " + repeated("not ", depth) + "a",
        "v is a" + repeated(" or a", 2 * depth), "fn f(" + repeated("[", depth) + "a" + repeated("]", depth) + ") {}"}) {
    test::CompileOptions options;
    options.emit_stack_bytes = test::stack_bytes(4 * 1024 * 1024);
    const auto compiled = compile_source(source, CompileConfig{}, options);
    ASSERT_TRUE(compiled.ok) << compiled.failure.substr(0, 200);
  }
}

}  // namespace
}  // namespace ostrel
