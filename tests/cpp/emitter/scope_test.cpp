/*
 * Checks how the emitter handles scopes. It covers declarations and duplicates, shadowing, which
 * frame each register comes from, read-before-initialisation checks across frames, the diagnostics
 * a closing scope reports, and an indexed lookup compared against a plain model. It also checks
 * that binding gives the same result with any count of lexer name numbers, and how `StableStack`
 * destroys what it consumes. Most tests build a `Body`, declare through it, and drain diagnostics
 * with `take()` before the step under test so earlier tags don't mix in. Frames and scopes are
 * pushed and popped in nested order: a scope's variables are visited when it exits.
 */
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "emitter/emitter.hpp"
#include "lowering_harness.hpp"

namespace ostrel {
namespace {

using C = DiagnosticCode;

// The token covers `text.size()` bytes from `start`, so `name("it", 9)` spans {9, 11}; diagnostics
// on a name use this range.
NameToken name(std::string_view text, std::uint64_t start) { return NameToken{text, {start, start + text.size()}, true}; }

// With tags on, `enter_scope` and closing a scope emit tag diagnostics such as `Scope` and
// `LocalImmutable`, which tests must drain or expect.
CompileConfig with_tags() {
  CompileConfig config;
  config.report_tags = 1;
  return config;
}

// A function frame with one scope, as a function body opens them.
struct Body {
  CompileConfig config;
  Emitter e;
  // `config` is declared before `e`, so it is already built when passed to the emitter along with
  // an empty source.
  explicit Body(CompileConfig c = CompileConfig{}, std::uint64_t parameters = 0) : config(c), e("", config) {
    e.push_function_frame(parameters);
    // The body scope spans 0..100, which is the `{0, 100, Scope}` tag seen in
    // `EnterScopeTagsItsRange`.
    e.enter_scope(0, 100);
  }
  Variable* declare(std::string_view text, std::uint64_t start, VariableKind kind = VariableKind::LetBinding,
                    bool is_mutable = false) {
    // A duplicate gives an ok result holding nullptr, while a refusal gives a failed result; both
    // come back as nullptr, and only the refusal also fails the test here.
    auto result = e.declare_variable(name(text, start), is_mutable, kind);
    EXPECT_TRUE(result.ok());
    return result.ok() ? *result : nullptr;
  }
  Diagnostics take() {
    // Clearing after the move leaves the collector empty whatever the move left behind, so the
    // next `take()` sees only newer diagnostics.
    Diagnostics out = std::move(e.collector.diagnostics);
    e.collector.diagnostics.clear();
    return out;
  }
};

TEST(Scopes, DuplicateInOneScopeKeepsTheFirstDeclaration) {
  Body b(with_tags());
  b.take();
  Variable* first = b.declare("x", 10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(b.declare("x", 20), nullptr);
  // The duplicate is reported at its own range, followed by a pointer back to the first
  // declaration.
  EXPECT_EQ(b.take(), (Diagnostics{{20, 21, C::DuplicateVariableDeclaration}, {10, 11, C::VariableDeclaredHere}}));
  auto found = b.e.scopes.find_variable("x");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, first);
  // With tags on, the redeclaration is kept as a `RedeclareLocal` reference on the surviving
  // variable, and it is reported when the scope closes.
  EXPECT_EQ(first->references, (Diagnostics{{20, 21, C::RedeclareLocal}}));
  EXPECT_EQ(b.e.closures.back().register_count, 1u);  // the duplicate allocated nothing
}

TEST(Scopes, DuplicateReportsTheEarlierKindsDeclaredHereCode) {
  struct Case {
    VariableKind earlier;
    C code;
  };
  // The declared-here code depends on the earlier variable's kind; `LetFunction` and
  // `ModuleBinding` fall back to `VariableDeclaredHere`.
  for (const Case c : {Case{VariableKind::NamedParameter, C::ParameterDeclaredHere},
                       Case{VariableKind::RestParameter, C::ParameterRestDeclaredHere},
                       Case{VariableKind::DeclaredFunction, C::FunctionDeclaredHere},
                       Case{VariableKind::LetFunction, C::VariableDeclaredHere},
                       Case{VariableKind::DestructuredParameterBinding, C::ParameterSubPatternDeclaredHere},
                       Case{VariableKind::ModuleBinding, C::VariableDeclaredHere}}) {
    Body b;
    b.declare("a", 1, c.earlier);
    b.take();
    b.declare("a", 5);
    EXPECT_EQ(b.take(), (Diagnostics{{5, 6, C::DuplicateVariableDeclaration}, {1, 2, c.code}}));
  }
  // `let it` in a function with the implicit parameter: the earlier one is zero-width.
  Body b;
  // The implicit parameter is added directly with a zero-width range, already initialised in
  // register 1, as a frame with that parameter would hold it.
  Variable it;
  it.name = "it";
  it.declaration_range = {7, 7};
  it.register_ = Register{1};
  it.initialized = true;
  it.kind = VariableKind::ItParameter;
  ASSERT_TRUE(b.e.add_variable(it).ok());
  b.take();
  b.declare("it", 9);
  EXPECT_EQ(b.take(), (Diagnostics{{9, 11, C::DuplicateVariableDeclaration}, {7, 7, C::ParameterItDeclaredHere}}));
}

TEST(Scopes, ParametersUseTheirPositionAndDuplicatesHaveNoName) {
  // Parameter position p takes register p + 1 and is initialised at once. Two parameters fill
  // registers 1 and 2, so the first `let` gets 3.
  Body b(CompileConfig{}, 2);
  ASSERT_TRUE(b.e.declare_parameter(0, name("a", 3), 3, 4, false, VariableKind::NamedParameter).ok());
  ASSERT_TRUE(b.e.declare_parameter(1, name("a", 6), 6, 7, false, VariableKind::NamedParameter).ok());
  auto found = b.e.scopes.find_variable("a");
  ASSERT_TRUE(found);
  // Register 1 means the position-0 declaration is the one bound; the second `a` did not replace
  // it.
  EXPECT_EQ(found->second->register_, Register{1});
  EXPECT_TRUE(found->second->initialized);
  EXPECT_EQ(b.e.closures.back().register_count, 2u);  // parameters allocate nothing
  EXPECT_EQ(b.declare("x", 10)->register_, Register{3});

  // An underscore keyword is a failure for a parameter, whereas `declare_variable` on a keyword
  // succeeds with nothing declared.
  const Token underscore{TokenKind::keyword(Keyword::Underscore), 12, 13};
  auto refused = b.e.declare_parameter(2, underscore, 12, 13, false, VariableKind::NamedParameter);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().message(), "Parameter must have an identifier");
}

TEST(Scopes, NonIdentifierNamesDeclareNothing) {
  Body b;
  b.take();
  const Token keyword{TokenKind::keyword(Keyword::Global), 0, 6};
  // A keyword token declares no variable, reports no diagnostic and takes no register, but the
  // result is still ok.
  auto result = b.e.declare_variable(keyword, false, VariableKind::DeclaredFunction);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, nullptr);
  EXPECT_FALSE(b.e.scopes.find_variable("global"));
  EXPECT_TRUE(b.take().empty());
  EXPECT_EQ(b.e.closures.back().register_count, 0u);

  // The name comes from the identifier token's kind and the range from its positions.
  const Token identifier{TokenKind::identifier("f"), 8, 9};
  auto declared = b.e.declare_variable(identifier, false, VariableKind::DeclaredFunction);
  ASSERT_TRUE(declared.ok() && *declared != nullptr);
  EXPECT_EQ((*declared)->name, "f");
  EXPECT_EQ((*declared)->declaration_range, (ByteRange{8, 9}));
}

TEST(Scopes, InnerDeclarationShadowsUntilItsScopeCloses) {
  Body b;
  Variable* outer = b.declare("x", 1);
  b.e.enter_scope(5, 50);
  b.take();
  Variable* inner = b.declare("x", 10);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(b.take().empty());  // not a duplicate
  EXPECT_EQ(b.e.scopes.find_variable("x")->second, inner);
  EXPECT_EQ(b.e.scopes.find_in_innermost("x"), inner);
  b.e.exit_scope();
  EXPECT_EQ(b.e.scopes.find_variable("x")->second, outer);
  EXPECT_EQ(b.e.scopes.find_in_innermost("x"), outer);
  b.e.enter_scope(60, 70);
  EXPECT_EQ(b.e.scopes.find_in_innermost("x"), nullptr);  // only the innermost scope
  EXPECT_EQ(b.e.scopes.find_variable("x")->second, outer);
}

TEST(Scopes, RegistersComeFromTheScopesFrame) {
  Body b(CompileConfig{}, 1);
  // One parameter holds register 1, so the first local gets 2.
  EXPECT_EQ(b.declare("a", 1)->register_, Register{2});
  // A for loop's scope belongs to the loop frame, which opens after it: no register yet.
  b.e.enter_scope(10, 20, b.e.closures.size() + 1);
  Variable* v = b.declare("v", 11, VariableKind::ExpressionBinding);
  EXPECT_EQ(v->register_, Register{0});
  EXPECT_FALSE(v->initialized);
  // Initialised while the iterable is compiled, before the loop frame: from the innermost frame.
  auto r = b.e.closures.initialize_variable(*v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Register{3});
  EXPECT_TRUE(v->initialized);
  b.e.push_loop_frame();
  EXPECT_EQ(b.e.closures.fresh_register().value(), Register{1});  // loop frames count from 1
  auto again = b.e.closures.initialize_variable(*v);
  EXPECT_EQ(*again, Register{3});  // an allocated register is kept
  // Frames and scopes unwind in nesting order: loop frame, then the loop and body scopes, then the
  // function frame.
  ASSERT_TRUE(b.e.closures.pop().ok());
  b.e.exit_scope();
  b.e.exit_scope();
  ASSERT_TRUE(b.e.closures.pop().ok());
  // With no frame left, register allocation and popping fail, and declaring fails rather than
  // returning nullptr.
  EXPECT_FALSE(b.e.closures.fresh_register().ok());
  EXPECT_FALSE(b.e.closures.pop().ok());
  b.e.exit_scope();  // none open: nothing
  EXPECT_FALSE(b.e.declare_variable(name("z", 0), false, VariableKind::LetBinding).ok());
}

TEST(Scopes, ReadBeforeInitialisationIsAllowedOnlyAcrossAFunctionFrame) {
  Body b;
  Variable* x = b.declare("x", 4);
  b.take();
  // `first` from `find_variable` is the depth handed to the check; it is read from the lookup
  // rather than assumed.
  const std::uint64_t depth = b.e.scopes.find_variable("x")->first;
  // Reading an uninitialised variable in its own frame fails and reports the use site plus the
  // declaration.
  EXPECT_FALSE(b.e.check_variable_initialized(30, 31, *x, depth));
  EXPECT_EQ(b.take(), (Diagnostics{{30, 31, C::UninitializedVariable}, {4, 5, C::VariableDeclaredHere}}));

  b.e.push_loop_frame();
  // A loop frame in between does not excuse the read; its diagnostics are dropped by the `take()`
  // below.
  EXPECT_FALSE(b.e.check_variable_initialized(40, 41, *x, depth));
  b.e.push_function_frame(0);
  b.e.push_loop_frame();
  b.take();
  EXPECT_TRUE(b.e.check_variable_initialized(50, 51, *x, depth));  // a function lies between
  EXPECT_TRUE(b.take().empty());
  ASSERT_TRUE(b.e.closures.pop().ok());
  ASSERT_TRUE(b.e.closures.pop().ok());
  // Once the frames are popped, the read is back in the declaring frame and fails again.
  EXPECT_FALSE(b.e.check_variable_initialized(60, 61, *x, depth));

  ASSERT_TRUE(b.e.closures.initialize_variable(*x).ok());
  b.take();
  // After initialisation the same check passes and reports nothing.
  EXPECT_TRUE(b.e.check_variable_initialized(70, 71, *x, depth));
  EXPECT_TRUE(b.take().empty());
}

TEST(Scopes, ClosingReportsTagReferencesAndUnusedHintsInOrder) {
  Body b(with_tags());
  // `r` is mutable, `w` immutable and `m` a module binding, so each gets a different tag.
  Variable* read = b.declare("r", 1, VariableKind::LetBinding, true);
  Variable* written = b.declare("w", 3);
  Variable* exported = b.declare("m", 5, VariableKind::ModuleBinding);
  b.e.add_reference(*read, C::ReadLocal, 20, 21);
  b.e.add_reference(*written, C::WriteLocal, 22, 23);
  b.e.add_reference(*written, C::ReadWriteLocal, 24, 25);
  b.e.add_reference(*exported, C::ExportedLocal, 5, 6);
  b.take();
  b.e.exit_scope();
  // For each variable in declaration order: its tag at the declaration range, then its references
  // as added, then an unused hint if one applies. `w` has only write-side references and still
  // gets the hint, while the reads of `r` and the export of `m` count as uses.
  EXPECT_EQ(b.take(), (Diagnostics{{1, 2, C::LocalMutable},
                                   {20, 21, C::ReadLocal},
                                   {3, 4, C::LocalImmutable},
                                   {22, 23, C::WriteLocal},
                                   {24, 25, C::ReadWriteLocal},
                                   {3, 4, C::UnusedLocalVariable},
                                   {5, 6, C::LocalModule},
                                   {5, 6, C::ExportedLocal}}));
}

TEST(Scopes, UsedIsDecidedWhateverTheSwitches) {
  CompileConfig quiet;  // tags off by default
  Body b(quiet);
  Variable* read = b.declare("r", 1);
  b.declare("_u", 3);
  b.e.add_reference(*read, C::ReadLocal, 20, 21);
  // With tags off, references are not stored, yet the read still stops the unused hint at close.
  EXPECT_TRUE(read->references.empty());  // filtered at entry, still counted as a use
  b.take();
  b.e.exit_scope();
  EXPECT_EQ(b.take(), (Diagnostics{{3, 5, C::UnusedLocalVariable}}));  // no exemption for underscores

  CompileConfig no_hints;
  // With hints switched off, closing an unused variable reports nothing, since tags are also off
  // by default.
  no_hints.report_hints = 0;
  Body h(no_hints);
  h.declare("x", 1);
  h.take();
  h.e.exit_scope();
  EXPECT_TRUE(h.take().empty());
}

TEST(Scopes, UnusedHintAndTagByKind) {
  struct Case {
    VariableKind kind;
    bool is_mutable;
    C tag;
    std::optional<C> hint;
  };
  // Each kind and mutability picks a tag. `ItParameter` and the two destructured parameter kinds
  // never get an unused hint.
  const Case cases[] = {
      {VariableKind::LetBinding, false, C::LocalImmutable, C::UnusedLocalVariable},
      {VariableKind::LetFunction, false, C::LocalFunction, C::UnusedLocalFunction},
      {VariableKind::ConstBinding, false, C::LocalConst, C::UnusedLocalVariable},
      {VariableKind::ExpressionBinding, true, C::LocalMutable, C::UnusedLocalVariable},
      {VariableKind::NamedParameter, true, C::ParameterMutable, C::UnusedLocalVariable},
      {VariableKind::ItParameter, false, C::ParameterIt, std::nullopt},
      {VariableKind::RestParameter, false, C::ParameterImmutableRest, C::UnusedLocalVariable},
      {VariableKind::RestParameter, true, C::ParameterMutableRest, C::UnusedLocalVariable},
      {VariableKind::DestructuredParameter, false, C::ParameterPattern, std::nullopt},
      {VariableKind::DestructuredRestParameter, false, C::ParameterRestPattern, std::nullopt},
      {VariableKind::DestructuredParameterBinding, true, C::ParameterSubPatternMutable, C::UnusedLocalVariable},
      {VariableKind::DeclaredFunction, false, C::LocalFunction, C::UnusedLocalFunction},
      {VariableKind::ModuleBinding, false, C::LocalModule, C::UnusedLocalVariable},
  };
  for (const Case& c : cases) {
    Body b(with_tags());
    b.declare("n", 1, c.kind, c.is_mutable);
    b.take();
    b.e.exit_scope();
    Diagnostics expected{{1, 2, c.tag}};
    if (c.hint) expected.push_back({1, 2, *c.hint});
    // Streaming the kind names the failing case, since the loop shares one assertion.
    EXPECT_EQ(b.take(), expected) << int(c.kind);
  }
  // Rest parameters count as initialised when declared, whole destructured parameters do not.
  EXPECT_TRUE(initialized_at_declaration(VariableKind::RestParameter));
  EXPECT_FALSE(initialized_at_declaration(VariableKind::DestructuredParameter));
}

TEST(Scopes, EnterScopeTagsItsRange) {
  Body b(with_tags());
  b.e.enter_scope(3, 9);
  // The body scope's own tag is still queued, so it comes before the new scope's tag. The depth of
  // 1 reflects the single function frame.
  EXPECT_EQ(b.take(), (Diagnostics{{0, 100, C::Scope}, {3, 9, C::Scope}}));
  EXPECT_EQ(b.e.scopes.innermost().closure_depth, 1u);
}

// The linear search the lookup replaces: innermost scope outwards, first equal name in a scope.
TEST(Scopes, IndexedLookupAgreesWithLinearSearch) {
  // A fixed seed keeps the 20000-step walk the same on every run. The pool mixes one-letter names
  // with `it` and `ab`, which share bytes with them.
  std::mt19937 random(11);
  const std::vector<std::string> pool{"a", "b", "c", "d", "e", "f", "it", "ab"};
  Body b;
  std::vector<std::vector<Variable*>> model{{}};
  for (int step = 0; step < 20000; ++step) {
    // Values 0 and 1 open or close a scope (the body scope never closes), 2 to 5 declare, and 6 to
    // 9 look up.
    const int what = static_cast<int>(random() % 10);
    const std::string& text = pool[random() % pool.size()];
    if (what == 0) {
      b.e.enter_scope(0, 0);
      model.emplace_back();
    } else if (what == 1 && model.size() > 1) {
      b.e.exit_scope();
      model.pop_back();
    } else if (what < 6) {
      Variable* v = b.declare(text, static_cast<std::uint64_t>(step));
      bool duplicate = false;
      // In the model, a name is a duplicate only if the innermost scope already holds it; outer
      // scopes just shadow.
      for (Variable* w : model.back()) duplicate = duplicate || w->name == text;
      ASSERT_EQ(v == nullptr, duplicate);
      if (v) model.back().push_back(v);
    } else {
      Variable* expected = nullptr;
      // The outward search stops at the first scope with a match, as `find_variable` must.
      for (auto scope = model.rbegin(); scope != model.rend() && !expected; ++scope)
        for (Variable* w : *scope)
          if (w->name == text) {
            expected = w;
            break;
          }
      auto found = b.e.scopes.find_variable(text);
      ASSERT_EQ(found ? found->second : nullptr, expected) << step;
      Variable* local = nullptr;
      // Rejected duplicates mean each scope has at most one match, so keeping the last one found
      // is the same as keeping the only one.
      for (Variable* w : model.back())
        if (w->name == text) local = w;
      ASSERT_EQ(b.e.scopes.find_in_innermost(text), local);
    }
  }
}

// Names the lexer numbered, names past the numbers a token holds and names found by their text
// alone must bind alike: each source compiles to the same code, constants and diagnostics
// whatever the emitter is handed.
TEST(Scopes, NamesBindAlikeWithOrWithoutTheLexersNumbers) {
  const std::vector<std::string> sources{
      // shadowing, a duplicate in one scope (the first wins), a read before its declaration
      "let a = 1; { let a = a + 1; let b = a; let b = 2; print(b); } print(a, c); let c = 3;",
      // closures read across frames; a name used first as a global, then declared
      "fn f(x, y) { let z = x; fn g() { z + y + w } g() } let w = f(1, 2); let mut n = 0; n += w;",
      // patterns, loops and match bindings; a keyword turned name and a field of the same text
      "let (p, q) = (1, 2); for i in 0..p { let (type: t) = (type: q); print(t.type, i); }\n"
      "match p { case (k: v) { v } case v { v } }",
      // names inside interpolations, a module and its exports, a name beyond ASCII
      "mod m { pub let inner = 1; pub fn h() { inner } } let \xc3\xa9t\xc3\xa9 = m; print(\"${\xc3\xa9t\xc3\xa9} $(m.h)\");",
  };
  // Each run changes only `name_numbers`; the reference run uses `NameTable::token_number_limit`.
  const auto run = [](const std::string& source, std::optional<std::uint32_t> numbers) {
    test::CompileOptions options;
    options.name_numbers = numbers;
    return test::compile_source(source, test::tags_without_source_map(), options);
  };
  for (const std::string& source : sources) {
    const test::Compiled expected = run(source, NameTable::token_number_limit);
    ASSERT_TRUE(expected.ok) << expected.failure;
    // An empty optional runs without a table; 0, 1 and 3 give a token fewer numbers than the names
    // it holds.
    for (const std::optional<std::uint32_t> numbers : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0},
                                                       std::optional<std::uint32_t>{1}, std::optional<std::uint32_t>{3}}) {
      const test::Compiled compiled = run(source, numbers);
      // The label shows which setting failed.
      const std::string which = numbers ? std::to_string(*numbers) + " numbers" : "no table";
      ASSERT_TRUE(compiled.ok) << which << ": " << compiled.failure;
      EXPECT_EQ(compiled.listing, expected.listing) << which << ": " << source;
      EXPECT_EQ(compiled.constants, expected.constants) << which << ": " << source;
      EXPECT_EQ(compiled.diagnostics, expected.diagnostics) << which << ": " << source;
    }
  }
}

// Closing a scope visits and destroys its variables in one pass; a visit that throws (memory
// running out while the scope's diagnostics are stored) must still leave every element destroyed
// exactly once, with the stack ending before the scope.
TEST(StableStack, ConsumingDestroysEachElementOnceEvenWhenAVisitThrows) {
  std::vector<int> destroyed(150, 0);
  struct Counted {
    std::vector<int>* destroyed;
    std::size_t id;
    // Each destruction adds to the element's own counter, so a double or missing destruction shows
    // as a count other than 1.
    ~Counted() { ++(*destroyed)[id]; }
  };
  std::vector<std::size_t> visited;
  {
    StableStack<Counted> stack;
    for (std::size_t id = 0; id < destroyed.size(); ++id) stack.emplace_back(&destroyed, id);
    // Consuming from 120 visits 120..149 in stack order and destroys them, leaving 120 elements.
    stack.consume_from(120, [&](Counted& element) { visited.push_back(element.id); });
    EXPECT_EQ(stack.size(), 120u);
    // The visit throws at id 70: ids 10..69 were visited, and the elements from 10 up are still
    // all destroyed by the time the exception leaves.
    EXPECT_THROW(stack.consume_from(10, [&](Counted& element) {
      if (element.id == 70) throw std::bad_alloc();  // in the second block
      visited.push_back(element.id);
    }),
                 std::bad_alloc);
    EXPECT_EQ(stack.size(), 10u);
    // Only the 10 elements below the consumed start survive the throw.
    for (std::size_t id = 0; id < destroyed.size(); ++id) EXPECT_EQ(destroyed[id], id < 10 ? 0 : 1) << id;
  }
  // The stack's destructor then destroys the remaining 10, so every counter ends at exactly 1.
  for (std::size_t id = 0; id < destroyed.size(); ++id) EXPECT_EQ(destroyed[id], 1) << id;
  // Visits are expected in order: 120..149 from the first call, then 10..69 before the throw.
  std::vector<std::size_t> expected;
  for (std::size_t id = 120; id < 150; ++id) expected.push_back(id);
  for (std::size_t id = 10; id < 70; ++id) expected.push_back(id);
  EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace ostrel
