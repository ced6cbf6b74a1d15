// Control flow: the range of the scope each construct opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emitter/emitter.hpp"
#include "lowering_harness.hpp"

namespace ostrel {
namespace {

using test::compile_source;
using test::print_diagnostics;
using test::tags_without_source_map;

std::string scope_tags(const std::string& source) {
  const auto compiled = compile_source(source, tags_without_source_map());
  EXPECT_TRUE(compiled.ok) << compiled.failure;
  std::vector<SourceDiagnostic> scopes;
  for (const SourceDiagnostic& d : compiled.diagnostics)
    if (d.code == DiagnosticCode::Scope) scopes.push_back(d);
  return print_diagnostics(scopes);
}

TEST(LowerControlFlow, EachConstructOpensItsScopeOverItsRange) {
  struct Case {
    const char* source;
    const char* scopes;  // the script's own scope first
  };
  const std::vector<Case> cases{
      // A block: the whole block.
      {"{ 1 }", "Scope@0..5 Scope@0..5"},
      // A loop: its body.
      {"loop { break; }", "Scope@0..15 Scope@5..15"},
      // while and for: from the end of the keyword to the end of the body; the else block is a
      // block of its own.
      {"while c {} else {}", "Scope@0..18 Scope@5..10 Scope@16..18"},
      {"for x in xs { x; }", "Scope@0..18 Scope@3..18"},
      // if: from the end of the keyword to the end of the whole expression, for each `if` of a
      // chain; then its blocks.
      {"if a {} else if b {} else {}",
       "Scope@0..28 Scope@2..28 Scope@5..7 Scope@15..28 Scope@18..20 Scope@26..28"},
      {"a ? b : c", "Scope@0..9 Scope@0..9"},
      // A match case: from the end of `case` to the end of its body's `}`.
      {"match v { case 1 { } case _ {} }", "Scope@0..32 Scope@14..20 Scope@25..30"},
      // A function expression: from the end of `fn` to the start of the body's `}`.
      {"let f = fn (a) { a }; f", "Scope@0..23 Scope@10..19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(scope_tags(c.source), c.scopes);
  }
}

}  // namespace
}  // namespace ostrel
