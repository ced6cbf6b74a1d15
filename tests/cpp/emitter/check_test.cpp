// The expression pre-pass: the tags and tag references it records, the names `is` declares
// whatever the switches say, and deep or long inputs.
#include <gtest/gtest.h>

#include <algorithm>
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

// The codes the pre-pass records, so that those of scopes and variables do not matter here.
bool recorded_by_pre_pass(DiagnosticCode code) {
  using D = DiagnosticCode;
  static const std::vector<D> codes{
      D::FunctionCall,  D::ExtensionCall, D::ForExpression,  D::WhileExpression,   D::LoopExpression,
      D::IfExpression,  D::MatchExpression, D::Callable,     D::ArgumentExtension, D::ArgumentStart,
      D::ArgumentEnd,   D::ArgumentComma, D::ArgumentSpread, D::KeywordFor,        D::KeywordIn,
      D::KeywordWhile,  D::KeywordLoop,   D::KeywordIf,      D::KeywordElse,       D::KeywordMatch,
      D::KeywordCase};
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::vector<SourceDiagnostic> pre_pass_tags(const test::Compiled& compiled) {
  std::vector<SourceDiagnostic> tags;
  for (const SourceDiagnostic& d : compiled.diagnostics)
    if (recorded_by_pre_pass(d.code)) tags.push_back(d);
  return tags;
}

TEST(PrePass, TagsAndTagReferences) {
  struct Case {
    const char* source;
    const char* tags;
  };
  const std::vector<Case> cases{
      // A call's tags come before those of the calls in its arguments; the name form of a callee
      // is its token.
      {"f(a, ..b); x::g(1,); type(y); h(k())",
       "FunctionCall@0..9 Callable@0..1 ArgumentStart@1..2 ArgumentComma@3..4 ArgumentSpread@5..7 "
       "ArgumentEnd@8..9 ExtensionCall@11..19 ArgumentExtension@11..12 Callable@14..15 ArgumentStart@15..16 "
       "ArgumentComma@17..18 ArgumentEnd@18..19 FunctionCall@21..28 Callable@21..25 ArgumentStart@25..26 "
       "ArgumentEnd@27..28 FunctionCall@30..36 Callable@30..31 ArgumentStart@31..32 ArgumentEnd@35..36 "
       "FunctionCall@32..35 Callable@32..33 ArgumentStart@33..34 ArgumentEnd@34..35"},
      {"loop {} while a {} else {} for x in y {} else {} for z in w {}",
       "LoopExpression@0..7 KeywordLoop@0..4 WhileExpression@8..26 KeywordWhile@8..13 KeywordElse@19..23 "
       "ForExpression@27..48 KeywordFor@27..30 KeywordIn@33..35 KeywordElse@41..45 ForExpression@49..62 "
       "KeywordFor@49..52 KeywordIn@55..57"},
      // One tag for the whole chain, a keyword reference for every `if` and `else` along it.
      {"if a {} else if b {} else {} a ? b : c",
       "IfExpression@0..28 KeywordIf@0..2 KeywordElse@8..12 KeywordIf@13..15 KeywordElse@21..25 "
       "IfExpression@29..38 KeywordIf@31..32 KeywordElse@35..36"},
      {"match x { case 1 {} case y if y {} }",
       "MatchExpression@0..36 KeywordMatch@0..5 KeywordCase@10..14 KeywordCase@20..24 KeywordIf@27..29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto compiled = compile_source(c.source, tags_without_source_map());
    ASSERT_TRUE(compiled.ok) << compiled.failure;
    EXPECT_EQ(print_diagnostics(pre_pass_tags(compiled)), c.tags);
  }
}

TEST(PrePass, IsDeclaresItsNamesWithEverySwitchOff) {
  CompileConfig config;
  config.report_errors = config.report_warnings = config.report_infos = config.report_hints = 0;
  config.report_references = config.report_tags = config.report_source_map = 0;
  bool declared = false;
  std::string diagnostics = "not run";
  test::CompileOptions options;
  options.edit = [&](Script& script) {
    Emitter e("", config);
    e.push_function_frame(0);
    e.enter_scope(0, 0);
    ASSERT_TRUE(e.declare_expression(*script.value).ok());
    declared = e.scopes.find_in_innermost("a") != nullptr && e.scopes.find_in_innermost("b") != nullptr;
    diagnostics = print_diagnostics({e.collector.diagnostics.begin(), e.collector.diagnostics.end()});
  };
  ASSERT_TRUE(compile_source("x is (a, (b))", config, options).ok);
  EXPECT_TRUE(declared);
  EXPECT_EQ(diagnostics, "");
}

std::size_t count_of(const std::vector<SourceDiagnostic>& diagnostics, DiagnosticCode code) {
  return static_cast<std::size_t>(
      std::count_if(diagnostics.begin(), diagnostics.end(), [code](const SourceDiagnostic& d) { return d.code == code; }));
}

// The pre-pass alone, on a thread with `stack` bytes: its own frames, without the emission's.
void declare_on_small_stack(const std::string& source, std::size_t stack) {
  const CompileConfig config = tags_without_source_map();
  bool ran = false;
  std::string failure;
  test::CompileOptions options;
  // The emission that follows needs more than the main thread has in sanitizer builds.
  options.emit_stack_bytes = test::stack_bytes(8 * 1024 * 1024);
  options.edit = [&](Script& script) {
    Emitter e(source, config);
    e.push_function_frame(0);
    e.enter_scope(0, 0);
    test::run_on_stack(stack, [&] {
      auto status = e.declare_expression(*script.value);
      if (!status.ok()) failure = std::string(status.failure().message());
      ran = true;
    });
    EXPECT_FALSE(e.collector.diagnostics.empty());
  };
  ASSERT_TRUE(compile_source(source, config, options).ok);
  EXPECT_TRUE(ran);
  EXPECT_EQ(failure, "");
}

TEST(PrePass, DeepInputsOnASmallStack) {
  // Nesting near the parser's bounds through each recursive kind of the walk, with tags on. The
  // deepest take just under 1 MiB in an optimised build, about half of what emission takes.
  const std::vector<std::string> sources{
      repeated("(", 2490) + "x" + repeated(")", 2490),
      repeated("f(", 2490) + repeated(")", 2490),
      repeated("x::f(", 2490) + repeated(")", 2490),
      repeated("[", 2490) + repeated("]", 2490),
      repeated("(a: ", 2490) + "1" + repeated(")", 2490),
      repeated("nil + (", 1240) + "1" + repeated(")", 1240),
      repeated("(", 1990) + "y" + repeated(" is a)", 1990),
      "x" + repeated(" + x", 3990),
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source.substr(0, 12));
    // Parsing such input takes more than the main thread has in sanitizer builds.
    test::run_on_stack(test::stack_bytes(16 * 1024 * 1024),
                       [&] { declare_on_small_stack(source, test::stack_bytes(2 * 1024 * 1024)); });
  }
}

TEST(PrePass, LongElseIfChainsAreWalkedOnceFromTheFirstIf) {
  const int links = 2490;
  const auto chain = compile_source("if a {}" + repeated(" else if a {}", links) + " else {}", tags_without_source_map());
  ASSERT_TRUE(chain.ok) << chain.failure.substr(0, 200);
  const auto tags = pre_pass_tags(chain);
  EXPECT_EQ(count_of(tags, DiagnosticCode::IfExpression), 1u);
  EXPECT_EQ(count_of(tags, DiagnosticCode::KeywordIf), static_cast<std::size_t>(links + 1));
  EXPECT_EQ(count_of(tags, DiagnosticCode::KeywordElse), static_cast<std::size_t>(links + 1));
}

}  // namespace
}  // namespace ostrel
