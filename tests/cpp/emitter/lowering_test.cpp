// Source text to instruction listing, constants and emitter diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emitter/emitter.hpp"
#include "lowering_harness.hpp"
#include "small_stack.hpp"

namespace ostrel {
namespace {

using test::compile_source;
using test::print_diagnostics;

struct Case {
  const char* source;
  const char* listing;
  const char* constants;
  const char* diagnostics;  // the emitter's, source map off
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto compiled = compile_source(c.source);
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(compiled.listing, c.listing);
    EXPECT_EQ(compiled.constants, c.constants);
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), c.diagnostics);
  }
}

TEST(LowerValues, LiteralsAndConstants) {
  check({
      {"", "Func 0 0 0; Return 0; FuncEnd", "", ""},
      {"1", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", "n:1", ""},
      // nil is register 0; a negated nan and -0 are constants of their own; ordinals are numbers.
      {"true; false; nil; nan; inf; \"s\"; 0; -nan; -0; +1.5; 0; \"s\";",
       "Func 0 0 0; Constant 0 0; Constant 0 1; Assign 0 0; Constant 0 2; Constant 0 3; Constant 0 4; "
       "Constant 0 5; Constant 0 6; Constant 0 7; Constant 0 8; Constant 0 5; Constant 0 4; Return 0; FuncEnd",
       "t f n:nan n:inf s:s n:0 n:-nan n:-0 n:1.5", ""},
      {"let x = ;", "Func 0 0 1; Assign 1 0; Return 0; FuncEnd", "", "UnusedLocalVariable@4..5"},
  });
}

TEST(LowerValues, VariablesAndGlobals) {
  check({
      {"let x = 1; x;", "Func 0 0 1; Constant 1 0; Assign 0 1; Return 0; FuncEnd", "n:1", ""},
      {"y;", "Func 0 0 0; GetGlobal 0 0; Return 0; FuncEnd", "s:y", ""},
      // Locals of the innermost scope are operands in place.
      {"let a = 1; let b = 2; a + b", "Func 0 0 3; Constant 1 0; Constant 2 1; Add 3 1 2; Return 3; FuncEnd",
       "n:1 n:2", ""},
      {"null; None; none; Nothing;",
       "Func 0 0 0; GetGlobal 0 0; GetGlobal 0 1; GetGlobal 0 2; GetGlobal 0 3; Return 0; FuncEnd",
       "s:null s:None s:none s:Nothing",
       "MisleadingNilVariable@0..4 MisleadingNilVariable@6..10 MisleadingNilVariable@18..25"},
      {"global;", "Func 0 0 0; Return 0; FuncEnd", "", "MisuseOfGlobalKeyword@0..6"},
      {"global.x; global.0; global[k];",
       "Func 0 0 1; GetGlobal 0 0; GetGlobal 0 1; GetGlobal 1 2; GetGlobalDyn 0 1; Return 0; FuncEnd",
       "s:x s:0 s:k", ""},
      // A read before the declaring statement is refused; inside a later function it is not.
      {"x; let x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", "n:1",
       "UninitializedVariable@0..1 VariableDeclaredHere@7..8"},
      {"let a = 1; fn f() { a }",
       "Func 0 0 2; Func 2 0 1; GetUpvalue 1 1 1; Return 1; FuncEnd; Constant 1 0; Return 0; FuncEnd", "n:1",
       "UnusedLocalFunction@14..15"},
      {"fn f { it }", "Func 0 0 1; Func 1 1 2; Assign 2 1; Return 2; FuncEnd; Return 0; FuncEnd", "",
       "UnusedLocalFunction@3..4"},
  });
}

TEST(LowerValues, Accesses) {
  check({
      {"let a = 1; x.y.z; a.b[c]",
       "Func 0 0 4; Constant 1 0; GetGlobal 3 1; Get 3 3 2; Get 0 3 3; Assign 2 1; Get 2 2 4; GetGlobal 4 5; "
       "GetDyn 2 2 4; Return 2; FuncEnd",
       "n:1 s:x s:y s:z s:b s:c", ""},
      {"o.0;", "Func 0 0 1; GetGlobal 1 0; GetIndex 0 1 0; Return 0; FuncEnd", "s:o", ""},
      {"a[1..];", "Func 0 0 2; GetGlobal 1 0; Constant 2 1; SliceDyn 0 1 2 0; Return 0; FuncEnd", "s:a n:1", ""},
      {"a[\"s\"..<nan]; a[..inf];",
       "Func 0 0 5; GetGlobal 1 0; Constant 2 1; Constant 3 2; SliceExclusiveDyn 0 1 2 3; GetGlobal 4 0; "
       "Constant 5 3; SliceDyn 0 4 0 5; Return 0; FuncEnd",
       "s:a s:s n:nan n:inf", "NonNumberInRange@2..5 NonNumberInRange@8..11"},
      {"x!;", "Func 0 0 1; GetGlobal 1 0; AssertNonNil 1; Return 0; FuncEnd", "s:x", ""},
  });
}

TEST(LowerValues, Operators) {
  check({
      {"-5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", "n:-5", ""},
      {"-x", "Func 0 0 2; GetGlobal 2 0; Neg 1 2; Return 1; FuncEnd", "s:x", ""},
      {"-\"s\"", "Func 0 0 2; Constant 2 0; Neg 1 2; Return 1; FuncEnd", "s:s", "NonNumberInArithmetic@1..4"},
      {"not x", "Func 0 0 2; GetGlobal 2 0; Not 1 2; Return 1; FuncEnd", "s:x", "PreferLogicalOperatorNot@0..3"},
      // The value is not needed, but the short-circuit still takes a register.
      {"a && b;", "Func 0 0 1; GetGlobal 1 0; If 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 0; FuncEnd",
       "s:a s:b", ""},
      {"a == b; a ^ b; a ?? b; a or b",
       "Func 0 0 6; GetGlobal 2 0; GetGlobal 3 1; Eq 0 2 3; GetGlobal 4 0; GetGlobal 5 1; Pow 0 4 5; "
       "GetGlobal 6 0; IfNil 6; GetGlobal 6 1; IfEnd; GetGlobal 1 0; IfNot 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; "
       "Return 1; FuncEnd",
       "s:a s:b", "PreferLogicalOperatorOr@25..27"},
      {"x in global; x not in global; x in y",
       "Func 0 0 5; GetGlobal 2 0; InGlobal 0 2; GetGlobal 3 0; InGlobal 0 3; Not 0 0; GetGlobal 4 0; "
       "GetGlobal 5 1; In 1 4 5; Return 1; FuncEnd",
       "s:x s:y", ""},
      // The operand is compiled, then the operator is reported.
      {"?x;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", "s:x", "EmitterError@0..1"},
  });
}

TEST(LowerStatements, DeclarationsAndFunctions) {
  check({
      {"let a = 1; let a = 2; a", "Func 0 0 2; Constant 1 0; Constant 1 1; Assign 2 1; Return 2; FuncEnd",
       "n:1 n:2", "DuplicateVariableDeclaration@15..16 VariableDeclaredHere@4..5"},
      {"const c = 1; c", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", "n:1", ""},
      {"pub let a = 1; a", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", "n:1", "UnexpectedPub@0..3"},
      {"fn f(a, b) { a + b }", "Func 0 0 1; Func 1 2 3; Add 3 1 2; Return 3; FuncEnd; Return 0; FuncEnd", "",
       "UnusedLocalFunction@3..4"},
      {"fn f(a, a) { a }", "Func 0 0 1; Func 1 2 3; Assign 3 1; Return 3; FuncEnd; Return 0; FuncEnd", "",
       "DuplicateVariableDeclaration@8..9 ParameterDeclaredHere@5..6 UnusedLocalFunction@3..4"},
      // The body's names share the scope of `it`.
      {"let it = 1; fn f { let it = 2; }",
       "Func 0 0 2; Func 2 1 1; Constant 1 0; Return 0; FuncEnd; Constant 1 1; Return 0; FuncEnd", "n:2 n:1",
       "DuplicateVariableDeclaration@23..25 ParameterItDeclaredHere@16..16 UnusedLocalVariable@4..6 "
       "UnusedLocalFunction@15..16"},
      {"fn global() { }", "Func 0 0 0; Return 0; FuncEnd", "", ""},
      // Statements after a return are compiled; the body gets no second Return.
      {"return 1; 2;", "Func 0 0 1; Constant 1 0; Return 1; Constant 0 1; FuncEnd", "n:1 n:2", ""},
      {"return;", "Func 0 0 0; Return 0; FuncEnd", "", ""},
      {"break 1; continue;", "Func 0 0 0; Return 0; FuncEnd", "",
       "UnexpectedBreak@0..8 UnexpectedContinue@9..18"},
  });
}

TEST(LowerStatements, Modules) {
  check({
      // The module value and its fields precede the body's code, which fills the registers.
      {"mod m { pub let a = 1; pub fn f() {} }",
       "Func 0 0 3; Module 1 0; Field 1 2; Field 2 3; Freeze; Func 3 0 0; Return 0; FuncEnd; Constant 2 3; "
       "Return 0; FuncEnd",
       "s:m s:a s:f n:1", "UnusedLocalVariable@4..5"},
      {"mod m { let a = 1; } m", "Func 0 0 3; Module 1 0; Freeze; Constant 3 1; Assign 2 1; Return 2; FuncEnd",
       "s:m n:1", "UnusedLocalVariable@12..13"},
  });
}

TEST(LowerStatements, Assignments) {
  check({
      {"let mut x = 1; x += 2;", "Func 0 0 2; Constant 1 0; Constant 2 1; Add 1 1 2; Return 0; FuncEnd", "n:1 n:2",
       "UnusedLocalVariable@8..9"},
      // Reported targets still compute the value into register 0.
      {"let x = 1; x += 2;", "Func 0 0 2; Constant 1 0; Constant 2 1; Add 0 0 2; Return 0; FuncEnd", "n:1 n:2",
       "ImmutableVariableAssignment@11..12 VariableDeclaredHere@4..5 UnusedLocalVariable@4..5"},
      {"y %= 1;", "Func 0 0 1; Constant 1 0; Mod 0 0 1; Return 0; FuncEnd", "n:1", "UndefinedVariableAssignment@0..1"},
      {"o.f = 1;", "Func 0 0 2; GetGlobal 1 0; Constant 2 2; Set 2 1 1; Return 0; FuncEnd", "s:o s:f n:1", ""},
      {"o.f += 1;", "Func 0 0 3; GetGlobal 1 0; Get 2 1 1; Constant 3 2; Add 2 2 3; Set 2 1 1; Return 0; FuncEnd",
       "s:o s:f n:1", ""},
      {"o.0 -= 1;", "Func 0 0 3; GetGlobal 1 0; GetIndex 2 1 0; Constant 3 1; Sub 2 2 3; SetIndex 2 1 0; Return 0; FuncEnd",
       "s:o n:1", ""},
      {"o[k] ?\?= 1;",
       "Func 0 0 3; GetGlobal 1 0; GetGlobal 2 1; GetDyn 3 1 2; IfNil 3; Constant 3 2; IfEnd; SetDyn 3 1 2; "
       "Return 0; FuncEnd",
       "s:o s:k n:1", ""},
      {"let mut a = 1; let mut b = 2; a[b] = a.c;",
       "Func 0 0 3; Constant 1 0; Constant 2 1; Assign 3 1; Get 3 3 2; SetDyn 3 1 2; Return 0; FuncEnd",
       "n:1 n:2 s:c", ""},
      {"let mut x = 1; fn f() { x *= 2; }",
       "Func 0 0 2; Func 2 0 2; GetUpvalue 1 1 1; Constant 2 0; Mul 1 1 2; SetUpvalue 1 1 1; Return 0; FuncEnd; "
       "Constant 1 1; Return 0; FuncEnd",
       "n:2 n:1", "UnusedLocalVariable@8..9 UnusedLocalFunction@18..19"},
      // Nothing of the value is compiled for these targets.
      {"global.x = y; global[k] += y; f() = y;", "Func 0 0 0; Return 0; FuncEnd", "",
       "UnassignableExpression@0..8 UnassignableExpression@14..23 UnassignableExpression@30..33"},
  });
}

// `&&=`, `||=` and `??=` on a local: the value is computed apart and copied in, so a value that
// writes its target before reading the variable still reads the old value.
TEST(LowerStatements, ShortCircuitAssignmentReadsTheOldValue) {
  check({
      {"let mut x = 1; x &&= y && x;",
       "Func 0 0 2; Constant 1 0; If 1; GetGlobal 2 1; If 2; Assign 2 1; ToBoolean 2 2; IfEnd; Assign 1 2; IfEnd; "
       "Return 0; FuncEnd",
       "n:1 s:y", ""},
      {"let mut x = 1; x ||= 2;", "Func 0 0 2; Constant 1 0; IfNot 1; Constant 2 1; Assign 1 2; IfEnd; Return 0; FuncEnd",
       "n:1 n:2", "UnusedLocalVariable@8..9"},
      // Through an upvalue the target is a fresh register already.
      {"let mut x = 1; fn f() { x ?\?= x; }",
       "Func 0 0 2; Func 2 0 1; GetUpvalue 1 1 1; IfNil 1; GetUpvalue 1 1 1; IfEnd; SetUpvalue 1 1 1; Return 0; "
       "FuncEnd; Constant 1 0; Return 0; FuncEnd",
       "n:1", "UnusedLocalFunction@18..19"},
  });
}

CompileConfig with_source_map_and_tags() {
  CompileConfig config;
  config.report_tags = 1;
  return config;
}

TEST(LowerValues, SourceMapRangesAndTagsInEmissionOrder) {
  const auto compiled = compile_source("let a = -5; a + y", with_source_map_and_tags());
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_EQ(compiled.listing, "Func 0 0 3; Constant 1 0; GetGlobal 3 1; Add 2 1 3; Return 2; FuncEnd");
  EXPECT_EQ(print_diagnostics(compiled.diagnostics),
            "Scope@0..17 SourceMap@0..0 SourceMap@8..10 GlobalVariable@16..17 SourceMap@16..17 SourceMap@14..15 "
            "SourceMap@17..17 SourceMap@17..17 LocalImmutable@4..5 ReadLocal@12..13");
}

TEST(LowerStatements, AssignmentInstructionsCarryTheStatementRange) {
  CompileConfig config;
  const auto compiled = compile_source("o.f += 1;", config);
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_EQ(print_diagnostics(compiled.diagnostics),
            "SourceMap@0..0 SourceMap@0..1 SourceMap@0..9 SourceMap@7..8 SourceMap@0..9 SourceMap@0..9 "
            "SourceMap@9..9 SourceMap@9..9");
}

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(LowerStatements, FunctionsPastTheNarrowRangeAreWide) {
  std::string body;
  for (int i = 0; i < 128; ++i) body += "let v" + std::to_string(i) + " = nil; ";
  // 127 registers stay narrow; the 128th makes the inserted operands wide, nested or not.
  const auto narrow = compile_source("fn f() { " + body.substr(0, body.rfind("let")) + "} f");
  ASSERT_TRUE(narrow.ok) << narrow.failure;
  EXPECT_EQ(narrow.listing.rfind("Func 0 0 2; Func 1 0 127; Assign 1 0;", 0), 0u) << narrow.listing.substr(0, 60);
  const auto wide = compile_source("fn f() { " + body + "} f");
  ASSERT_TRUE(wide.ok) << wide.failure;
  EXPECT_EQ(wide.listing.rfind("Func 0 0 2; Func! 1 0 128; Assign 1 0;", 0), 0u) << wide.listing.substr(0, 60);
  const std::string tail = "Assign 128 0; Return 0; FuncEnd; Assign 2 1; Return 2; FuncEnd";
  EXPECT_EQ(wide.listing.substr(wide.listing.size() - tail.size()), tail);
}

TEST(LowerStatements, NestedFunctionsSpliceInLinearOrder) {
  // Every level's head comes before its body; the inner insertions happen first.
  const auto compiled = compile_source(repeated("fn f() { ", 300) + "1" + repeated(" }", 300));
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_EQ(compiled.listing.substr(0, 34), "Func 0 0 1; Func 1 0 1; Func 1 0 1");
  EXPECT_NE(compiled.listing.find("Func 1 0 1; Constant 1 0; Return 1; FuncEnd; Return 0; FuncEnd"), std::string::npos);
}


TEST(LowerValues, DeepTreesEmitOnASmallStack) {
  // As deep as the parser builds: a left-deep chain, nested parentheses and prefixes, a long
  // access chain. About 1.9 MiB at the parser's depth bound in an optimised build; a Python
  // thread has 8 MiB by default.
  for (const std::string& source : {"x" + repeated(" + x", 3990), repeated("-(", 990) + "x" + repeated(")", 990),
                                    "let mut a = 1; a += " + repeated("a.b.", 1900) + "c;"}) {
    test::CompileOptions options;
    options.emit_stack_bytes = test::stack_bytes(4 * 1024 * 1024);
    const auto compiled = compile_source(source, CompileConfig{}, options);
    ASSERT_TRUE(compiled.ok) << compiled.failure.substr(0, 200);
  }
}

TEST(LowerStatements, BrokenTreeInvariantsAreFailures) {
  test::CompileOptions options;
  options.edit = [](Script& script) { script.statements[0]->get_if<Statement::FnStatement>()->name = TokenRef{}; };
  const auto compiled = compile_source("fn f() {}", CompileConfig{}, options);
  EXPECT_FALSE(compiled.ok);
  EXPECT_EQ(compiled.failure, "Inner token pointer should not be null");
}

TEST(LowerValues, IntegerLiterals) {
  const std::vector<std::pair<const char*, std::optional<std::int32_t>>> cases{
      {"3", 3},           {"-3.0", -3},          {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"3.5", std::nullopt}, {"2147483648", std::nullopt}, {"-nan", std::nullopt}, {"inf", std::nullopt},
      {"-x", std::nullopt},  {"(3)", std::nullopt}};
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(source);
    std::optional<std::int32_t> got = 12345;
    test::CompileOptions options;
    options.edit = [&got](Script& script) { got = integer_literal(*script.value); };
    ASSERT_TRUE(compile_source(source, CompileConfig{}, options).ok);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(LowerStatements, ModuleExportsCountAsUsesOfTheirVariables) {
  CompileConfig config;
  config.report_source_map = 0;
  config.report_tags = 1;
  const auto compiled = compile_source("mod m { pub let a = 1; let b = 2; } m", config);
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_EQ(compiled.listing, "Func 0 0 4; Module 1 0; Field 1 3; Freeze; Constant 3 2; Constant 4 3; Assign 2 1; Return 2; FuncEnd");
  EXPECT_EQ(print_diagnostics(compiled.diagnostics),
            "Scope@0..37 Scope@6..35 LocalImmutable@16..17 ExportedLocal@4..5 LocalImmutable@27..28 "
            "UnusedLocalVariable@27..28 LocalModule@4..5 ReadLocal@36..37");
}

TEST(LowerValues, GlobalAccessNamesTheCallee) {
  CompileConfig config;
  config.report_tags = 1;
  std::vector<std::string> names;
  std::string diagnostics;
  test::CompileOptions options;
  options.edit = [&](Script& script) {
    Emitter e("", config);
    e.push_function_frame(0);
    e.enter_scope(0, 0);
    ASSERT_TRUE(e.declare_variable(NameToken{"d", {0, 1}, true}, false, VariableKind::LetBinding).ok());
    e.collector.diagnostics.clear();
    for (Statement* statement : script.statements) {
      auto name = e.emit_global_access(*statement->get_if<Statement::ExpressionStatement>()->expression);
      ASSERT_TRUE(name.ok());
      names.push_back(*name ? std::string((*name)->view()) : "-");
    }
    diagnostics = print_diagnostics({e.collector.diagnostics.begin(), e.collector.diagnostics.end()});
  };
  ASSERT_TRUE(compile_source("global.f; global.0; null; d; a.b; (u);", config, options).ok);
  EXPECT_EQ(names, (std::vector<std::string>{"f", "0", "null", "-", "-", "-"}));
  EXPECT_EQ(diagnostics, "GlobalVariable@7..8 GlobalVariable@17..18 GlobalVariable@20..24 MisleadingNilVariable@20..24");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Loops are not lowered yet, so the loop context is given by hand: a loop body is a frame whose
// result register lives in the frame outside.
TEST(LowerStatements, BreakStoresIntoTheLoopResult) {
  struct LoopCase {
    std::uint32_t result;
    const char* source;
    const char* listing;
  };
  const std::vector<LoopCase> cases{
      {3, "break 7;", "Constant 1 0; SetUpvalue 1 1 3; Break"},
      {0, "break 7;", "Constant 1 0; SetUpvalue 1 1 0; Break"},
      {3, "break;", "SetUpvalue 0 1 3; Break"},
      {0, "break;", "Break"},
      {0, "continue;", "Continue"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.source);
    CompileConfig config;
    std::string listing;
    bool terminated = false;
    test::CompileOptions options;
    options.edit = [&](Script& script) {
      Emitter e("", config);
      e.push_function_frame(0);
      e.enter_scope(0, 0);
      e.push_loop_frame();
      e.enter_scope(0, 0);
      const std::size_t start = e.output.bytecode.size();
      auto ends = e.emit_statement(*script.statements[0], Register{c.result});
      ASSERT_TRUE(ends.ok());
      terminated = *ends;
      listing = test::disassemble({e.output.bytecode.begin() + static_cast<std::ptrdiff_t>(start), e.output.bytecode.end()});
    };
    ASSERT_TRUE(compile_source(c.source, config, options).ok);
    EXPECT_EQ(listing, c.listing);
    EXPECT_TRUE(terminated);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Broken source becomes repaired trees full of inserted tokens and unknown nodes; lowering them
// must neither crash nor fail.
TEST(LowerStatements, RepairedTreesLowerWithoutFailure) {
  const std::vector<std::string> pieces{
      "let", "mut", "x", "y", "=", "1", "2.5", "+", "-", "(", ")", "{", "}", "[", "]", "fn", "mod", "pub",
      "const", "C", ".", "?", "!", ";", ",", "global", "return", "break", "continue", "not", "in", "not in",
      "&&=", "?\?=", "+=", "..", "..<", "\"s\"", "_", "is", "and", "??", "nil", "nan", ":", "0", "::", "try"};
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  int lowered = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string source;
    const std::size_t length = 1 + next() % 24;
    for (std::size_t i = 0; i < length; ++i) source += pieces[next() % pieces.size()] + " ";
    const auto compiled = compile_source(source);
    if (compiled.failure == "parse failed" || compiled.failure == "lex failed") continue;
    ASSERT_TRUE(compiled.ok) << source << ": " << compiled.failure;
    EXPECT_EQ(compiled.listing.find('<'), std::string::npos) << source << ": " << compiled.listing;
    ++lowered;
  }
  EXPECT_GT(lowered, 2000);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(LowerStatements, FunctionStatementRangesAndScopeReports) {
  CompileConfig config;
  config.report_tags = 1;
  const auto compiled = compile_source("fn f { it }", config);
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  // The unit is recorded over the name, its scope runs from the name to the `}`, `it` is
  // zero-width at the scope start, and the inner scope reports after its FuncEnd.
  EXPECT_EQ(print_diagnostics(compiled.diagnostics),
            "Scope@0..11 SourceMap@0..0 Scope@4..10 SourceMap@3..4 SourceMap@7..9 SourceMap@10..10 "
            "SourceMap@10..10 ParameterIt@4..4 ReadLocal@7..9 SourceMap@11..11 SourceMap@11..11 "
            "LocalFunction@3..4 UnusedLocalFunction@3..4");
}

}  // namespace
}  // namespace ostrel
