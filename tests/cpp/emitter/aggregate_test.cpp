// Records, arrays, calls and strings: the record tags with their ranges, the deep chains, and the
// trees the parser never builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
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

CompileConfig without_source_map() {
  CompileConfig config;
  config.report_source_map = 0;
  return config;
}

TEST(LowerAggregates, RecordFieldTagsAndTheirRanges) {
  struct TagCase {
    std::string source;
    const char* diagnostics;  // the emitter's, source map off
  };
  const std::vector<TagCase> cases{
      {"(a: 1, 0: 2, \"s\": 3, 4)",
       "Scope@0..23 RecordFieldIdName@1..2 RecordFieldOrdinalName@7..8 RecordFieldStringName@13..16 "
       "UnnamedRecordField3@21..21"},
      // The names of omitted keys: after the separator, the name token it comes from.
      {"(:x, ?:a.b, :a[0])",
       "Scope@0..18 GlobalVariable@2..3 GlobalVariable@7..8 GlobalVariable@13..14 OmitNamedRecordField@1..2 "
       "OmitNamedRecordFieldName@2..3 OmitNamedRecordField@5..7 OmitNamedRecordFieldName@9..10 "
       "OmitNamedRecordField@12..13 OmitNamedRecordFieldName@15..16"},
      // Ordinals count value places: the computed key holds two.
      {"(\"k$x\": 1, 2)", "Scope@0..13 GlobalVariable@4..5 UnnamedRecordField2@11..11"},
      // Ten numbered tags, then one for every later field.
      {"(" + repeated("0, ", 11) + "0)",
       "Scope@0..36 UnnamedRecordField0@1..1 UnnamedRecordField1@4..4 UnnamedRecordField2@7..7 "
       "UnnamedRecordField3@10..10 UnnamedRecordField4@13..13 UnnamedRecordField5@16..16 "
       "UnnamedRecordField6@19..19 UnnamedRecordField7@22..22 UnnamedRecordField8@25..25 "
       "UnnamedRecordField9@28..28 UnnamedRecordFieldN@31..31 UnnamedRecordFieldN@34..34"},
      // A key that names nothing stops the tags with the record.
      {"(a: 1, :b[1.5], c: 2)",
       "Scope@0..21 GlobalVariable@8..9 RecordFieldIdName@1..2 BadOmitKeyRecordExpression@8..14"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.source);
    const auto compiled = compile_source(c.source, tags_without_source_map());
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), c.diagnostics);
  }
}

TEST(LowerAggregates, NamedFieldTagsPrecedeTheirFieldAndUnnamedOnesFollow) {
  CompileConfig config;
  config.report_tags = 1;
  const auto compiled = compile_source("(a: 1, 2, :b)", config);
  ASSERT_TRUE(compiled.ok) << compiled.failure;
  EXPECT_EQ(compiled.listing,
            "Func 0 0 4; Constant 2 0; Constant 3 1; GetGlobal 4 2; Record 1; Field 3 2; FieldIndex 1 3; "
            "Field 2 4; Freeze; Return 1; FuncEnd");
  EXPECT_EQ(print_diagnostics(compiled.diagnostics),
            "Scope@0..13 SourceMap@0..0 SourceMap@4..5 SourceMap@7..8 GlobalVariable@11..12 SourceMap@11..12 "
            "SourceMap@0..1 RecordFieldIdName@1..2 SourceMap@1..6 SourceMap@7..9 UnnamedRecordField1@7..7 "
            "OmitNamedRecordField@10..11 OmitNamedRecordFieldName@11..12 SourceMap@10..12 SourceMap@12..13 "
            "SourceMap@13..13 SourceMap@13..13");
}

TEST(LowerAggregates, DeepChainsEmitOnASmallStack) {
  // As deep as the parser builds each shape: under 3 MiB each in an optimised build, the nested
  // calls being the deepest; a Python thread has 8 MiB by default.
  for (const std::string& source :
       {"f" + repeated("()", 3999), "a" + repeated(".b(1)", 1999), repeated("f(", 2499) + repeated(")", 2499),
        repeated("[", 2499) + repeated("]", 2499), repeated("(", 2498) + "1" + repeated(",)", 2498)}) {
    SCOPED_TRACE(source.substr(0, 12));
    test::CompileOptions options;
    options.emit_stack_bytes = test::stack_bytes(4 * 1024 * 1024);
    test::Compiled compiled;
    // The parse too: a sanitizer build's parser frames do not fit the main thread at this depth.
    test::run_on_stack(test::stack_bytes(8 * 1024 * 1024),
                       [&] { compiled = compile_source(source, CompileConfig{}, options); });
    ASSERT_TRUE(compiled.ok) << compiled.failure.substr(0, 200);
    EXPECT_EQ(print_diagnostics(compiled.diagnostics).find("Error"), std::string::npos);
  }
}

Statement::ExpressionStatement& statement_at(Script& script, std::size_t index) {
  return *script.statements[index]->get_if<Statement::ExpressionStatement>();
}

// Trees the parser never builds: an interpolated string whose token is a plain string, a string
// call whose argument is no string. Both report EmitterError and write nothing for the construct.
TEST(LowerAggregates, StringsThatAreNoInterpolationsAreEmitterErrors) {
  {
    test::CompileOptions options;
    options.edit = [](Script& script) {
      const Token* plain = statement_at(script, 0).expression->get_if<Expression::LiteralExpr>()->token.get();
      statement_at(script, 1).expression->get_if<Expression::InterpolatedStringExpr>()->string = plain;
    };
    const auto compiled = compile_source("\"b\"; \"a$x\";", without_source_map(), options);
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(compiled.listing, "Func 0 0 0; Constant 0 0; Return 0; FuncEnd");
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), "EmitterError@0..9");
  }
  {
    test::CompileOptions options;
    options.edit = [](Script& script) {
      Expression* other = statement_at(script, 1).expression;
      statement_at(script, 0).expression->get_if<Expression::StringCallExpr>()->argument = other;
    };
    const auto compiled = compile_source("f\"s\"; y;", without_source_map(), options);
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(compiled.listing, "Func 0 0 1; Call 0 0 1 [1] 0 []; GetGlobal 0 1; Return 0; FuncEnd");
    EXPECT_EQ(compiled.constants, "s:f s:y");
    EXPECT_EQ(print_diagnostics(compiled.diagnostics), "EmitterError@6..7");
  }
}

template <class Element>
Element& first_field(Expression& record) {
  return std::get<Element>(record.get_if<Expression::RecordExpr>()->items[0].item);
}

TEST(LowerAggregates, NullTokensAreFailures) {
  using Ext = Expression::ExtensionCallExpr;
  const std::vector<std::pair<const char*, std::function<void(Expression&)>>> cases{
      {"(a: 1)", [](Expression& e) { first_field<NamedElement<Expression>>(e).key = {}; }},
      {"(:a)", [](Expression& e) { first_field<OmitKeyElement<Expression>>(e).op = {}; }},
      {"[..a]",
       [](Expression& e) {
         std::get<SpreadElement<Expression>>(e.get_if<Expression::ArrayExpr>()->items[0].item).dots = {};
       }},
      {"[1]", [](Expression& e) { e.get_if<Expression::ArrayExpr>()->close = {}; }},
      {"x::type()", [](Expression& e) { std::get<TokenRef>(e.get_if<Ext>()->callee) = {}; }},
  };
  for (const auto& [source, edit] : cases) {
    SCOPED_TRACE(source);
    test::CompileOptions options;
    options.edit = [&edit](Script& script) { edit(*script.value); };
    const auto compiled = compile_source(source, CompileConfig{}, options);
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.failure, "Inner token pointer should not be null");
  }
}

}  // namespace
}  // namespace ostrel
