// The declaration pre-pass of expressions and the static checks: names bound by `is`, the
// syntactic tags editors use, and warnings and hints on legal but suspicious literals.
//
// The walk recurses on the tree's height, so every function that recurses is kept out of line
// with a small frame; the tags of control-flow constructs, which do not recurse, live in cold
// functions of their own.
#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using E = Expression;

void push_over(Emitter& e, DiagnosticCode code, ByteRange range) { e.collector.push(code, range.start, range.end); }

// A diagnostic over a token the tree guarantees.
Status push_over(Emitter& e, DiagnosticCode code, TokenRef ref) {
  // OSTREL_TOKEN binds `token` from the reference and is this overload's only way to fail, which
  // is why it returns a Status and the range overload above does not.
  OSTREL_TOKEN(token, ref);
  e.collector.push(code, token->start, token->end);
  return done();
}

// Both string forms count. It is shared by the callee check, which stops walking at such a callee,
// and by the access check, which reports and walks on.
bool is_literal_or_interpolated(const Expression& expression) {
  return expression.is<E::LiteralExpr>() || expression.is<E::InterpolatedStringExpr>();
}

// A record written with braces keeps its parentheses without a hint.
bool is_braced_record(const Expression& expression) {
  // Both delimiters must be present and be braces. A record delimited any other way, or with a
  // missing token, gives false, so parentheses around it are still reported.
  const auto* record = expression.get_if<E::RecordExpr>();
  return record != nullptr && record->open && record->open.kind().is_operator(Operator::LBrace) && record->close &&
         record->close.kind().is_operator(Operator::RBrace);
}

// The kinds whose parentheses are reported as unnecessary; string calls, slices, operators,
// control flow, `is` and functions are left alone.
bool parentheses_unnecessary_around(const Expression& inner) {
  // This test must come before the list below, because that list accepts every RecordExpr and
  // would otherwise report `({a: 1})` too.
  if (is_braced_record(inner)) return false;
  return inner.is<E::LiteralExpr>() || inner.is<E::InterpolatedStringExpr>() || inner.is<E::VariableExpr>() ||
         inner.is<E::ParenthesizedExpr>() || inner.is<E::RecordExpr>() || inner.is<E::ArrayExpr>() ||
         inner.is<E::CallExpr>() || inner.is<E::ExtensionCallExpr>() || inner.is<E::FieldAccessExpr>() ||
         inner.is<E::IndexAccessExpr>() || inner.is<E::AssertNonNilExpr>();
}

// A null pointer is an omitted bound, for example the start of `..5` in a range or a slice. There
// is nothing to declare, so it succeeds.
Status declare_optional(Emitter& e, Expression* expression) {
  if (expression == nullptr) return done();
  return e.declare_expression(*expression);
}

// The hint spans from the opening parenthesis's start to the closing one's end. For `(x)` it is
// reported; for `(a + b)` it is not. In both cases the inner expression is still declared.
OSTREL_NOINLINE Status declare_parenthesized(Emitter& e, E::ParenthesizedExpr& node) {
  if (parentheses_unnecessary_around(*node.inner)) {
    OSTREL_TOKEN(open, node.open);
    OSTREL_TOKEN(close, node.close);
    e.collector.push(DiagnosticCode::UnnecessaryParentheses, open->start, close->end);
  }
  return e.declare_expression(*node.inner);
}

// A called expression. Parentheses around a name (or around further parentheses) make the callee
// an expression rather than a name, which compiles differently, so they are not reported; the
// walk starts inside them.
OSTREL_NOINLINE Status declare_callee(Emitter& e, Expression& callee) {
  // Only a directly parenthesized callee is looked through here. The inner expression goes
  // straight to declare_expression, so this pair never reaches declare_parenthesized and its hint.
  if (const auto* parenthesized = callee.get_if<E::ParenthesizedExpr>()) {
    Expression& inner = *parenthesized->inner;
    if (inner.is<E::VariableExpr>() || inner.is<E::ParenthesizedExpr>()) return e.declare_expression(inner);
  }
  // A literal callee gets its diagnostic and the walk ends there; nothing inside it is declared.
  if (is_literal_or_interpolated(callee)) {
    push_over(e, DiagnosticCode::LiteralNotCallable, callee.range());
    return done();
  }
  return e.declare_expression(callee);
}

// Parts are declared in source order; the text pieces hold no expressions.
OSTREL_NOINLINE Status declare_interpolated_string(Emitter& e, E::InterpolatedStringExpr& node) {
  for (Expression* part : node.parts) OSTREL_TRY(e.declare_expression(*part));
  return done();
}

// A computed key is declared before its value, the same order in which emit_record computes them.
Status declare_record_field(Emitter& e, ExpressionField& field) {
  return std::visit(Overloaded{
                        [&](NamedElement<Expression>& named) { return e.declare_expression(*named.value); },
                        [&](InterpolatedNameElement<Expression, Expression>& named) -> Status {
                          OSTREL_TRY(e.declare_expression(*named.key));
                          return e.declare_expression(*named.value);
                        },
                        [&](OmitKeyElement<Expression>& omitted) { return e.declare_expression(*omitted.value); },
                        [&](UnnamedElement<Expression>& unnamed) { return e.declare_expression(*unnamed.value); },
                        [&](SpreadElement<Expression>& spread) { return e.declare_expression(*spread.value); },
                    },
                    field);
}

OSTREL_NOINLINE Status declare_record(Emitter& e, E::RecordExpr& node) {
  for (ListItem<ExpressionField>& item : node.items) OSTREL_TRY(declare_record_field(e, item.item));
  return done();
}

// A plain element holds either an expression or a range. A range's bounds are optional, so they go
// through declare_optional.
Status declare_array_element(Emitter& e, ArrayElement& element) {
  return std::visit(Overloaded{
                        [&](PlainElement<Iterable>& plain) {
                          return std::visit(Overloaded{
                                                [&](Expression* expression) { return e.declare_expression(*expression); },
                                                [&](Range& range) -> Status {
                                                  OSTREL_TRY(declare_optional(e, range.start));
                                                  return declare_optional(e, range.end);
                                                },
                                            },
                                            *plain.element);
                        },
                        [&](SpreadElement<Expression>& spread) { return e.declare_expression(*spread.value); },
                    },
                    element);
}

OSTREL_NOINLINE Status declare_array(Emitter& e, E::ArrayExpr& node) {
  for (ListItem<ArrayElement>& item : node.items) OSTREL_TRY(declare_array_element(e, item.item));
  return done();
}

// The string argument is walked like any expression. Only the callee gets the callable check.
OSTREL_NOINLINE Status declare_string_call(Emitter& e, E::StringCallExpr& node) {
  OSTREL_TRY(declare_callee(e, *node.callee));
  return e.declare_expression(*node.argument);
}

// The receiver is declared here, before declare_call. It is not among `node.arguments`, so
// declare_call only uses it for the tag range and does not walk it a second time.
OSTREL_NOINLINE Status declare_extension_call(Emitter& e, E::ExtensionCallExpr& node) {
  OSTREL_TRY(e.declare_expression(*node.receiver));
  return e.declare_call(node.receiver, node.open, node.close, node.callee, node.arguments);
}

// The object of a field or index access; a literal has nothing to look into.
OSTREL_NOINLINE Status declare_accessed(Emitter& e, Expression& object) {
  // The walk continues after the diagnostic. Field and index access come here; slice access
  // declares its object directly, so a sliced literal is not reported.
  if (is_literal_or_interpolated(object)) push_over(e, DiagnosticCode::LiteralNotIndexable, object.range());
  return e.declare_expression(object);
}

// The object is declared before the index, in source order.
OSTREL_NOINLINE Status declare_index_access(Emitter& e, E::IndexAccessExpr& node) {
  OSTREL_TRY(declare_accessed(e, *node.object));
  return e.declare_expression(*node.index);
}

OSTREL_NOINLINE Status declare_slice_access(Emitter& e, E::SliceAccessExpr& node) {
  OSTREL_TRY(e.declare_expression(*node.object));
  OSTREL_TRY(declare_optional(e, node.start));
  return declare_optional(e, node.end);
}

const E::LiteralExpr* as_literal(const Expression& expression) { return expression.get_if<E::LiteralExpr>(); }

// The operand is declared first and then checked as a left operand (`right` false), so the `in`
// rule never applies to a prefix. For example, `not 1` gives NonBooleanInLogical over `1`.
OSTREL_NOINLINE Status declare_prefix(Emitter& e, E::PrefixExpr& node) {
  OSTREL_TRY(e.declare_expression(*node.operand));
  if (const auto* literal = as_literal(*node.operand)) return e.check_static_operator_usage(node.op, literal->token, false);
  return done();
}

// Both operands can warn independently. In `1 + true`, the left operand passes and the right gives
// NonNumberInArithmetic over `true`. In `x in 5`, the right literal gives NonCompoundIn.
OSTREL_NOINLINE Status declare_infix(Emitter& e, E::InfixExpr& node) {
  OSTREL_TRY(e.declare_expression(*node.left));
  OSTREL_TRY(e.declare_expression(*node.right));
  if (const auto* literal = as_literal(*node.left)) OSTREL_TRY(e.check_static_operator_usage(node.op, literal->token, false));
  if (const auto* literal = as_literal(*node.right)) return e.check_static_operator_usage(node.op, literal->token, true);
  return done();
}

// The operand is declared before the pattern, and the pattern's names are bound as
// ExpressionBinding variables.
OSTREL_NOINLINE Status declare_is(Emitter& e, E::IsExpr& node) {
  OSTREL_TRY(e.declare_expression(*node.operand));
  return e.declare_pattern(*node.pattern, VariableKind::ExpressionBinding, TokenRef{}, nullptr);
}

// ---- Control-flow constructs: their parts are declared when they are compiled; here they only
// record their tags.

[[gnu::cold]] OSTREL_NOINLINE Status tag_loop(Emitter& e, const E::LoopExpr& node, const Expression& whole) {
  // With report_tags off, none of the tag functions push anything, except tag_conditional's hint.
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::LoopExpression, whole.range());
  return push_over(e, DiagnosticCode::KeywordLoop, node.keyword);
}

[[gnu::cold]] OSTREL_NOINLINE Status tag_while(Emitter& e, const E::WhileExpr& node, const Expression& whole) {
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::WhileExpression, whole.range());
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordWhile, node.keyword));
  // The else keyword is tagged only when an else block exists.
  if (node.else_block != nullptr) return push_over(e, DiagnosticCode::KeywordElse, node.else_block->else_token);
  return done();
}

[[gnu::cold]] OSTREL_NOINLINE Status tag_for_in(Emitter& e, const E::ForInExpr& node, const Expression& whole) {
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::ForExpression, whole.range());
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordFor, node.keyword));
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordIn, node.in_token));
  if (node.else_block != nullptr) return push_over(e, DiagnosticCode::KeywordElse, node.else_block->else_token);
  return done();
}

// One tag for the whole chain; every `if` and `else` along it gets its keyword reference. The
// nested `if`s are never walked again, so a chain costs its length once.
[[gnu::cold]] OSTREL_NOINLINE Status tag_if_chain(Emitter& e, const E::IfExpr& node, const Expression& whole) {
  // Trace for `if a {} else if b {} else {}`: one IfExpression over the whole, then KeywordIf (a),
  // KeywordElse, KeywordIf (b) taken from the else body, and KeywordElse. The final body is no
  // IfExpr, so the loop breaks. A chain with no else never enters the loop.
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::IfExpression, whole.range());
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordIf, node.keyword));
  for (const ElseBlock* branch = node.else_block; branch != nullptr;) {
    OSTREL_TRY(push_over(e, DiagnosticCode::KeywordElse, branch->else_token));
    const auto* next = branch->body != nullptr ? branch->body->get_if<E::IfExpr>() : nullptr;
    if (next == nullptr) break;
    OSTREL_TRY(push_over(e, DiagnosticCode::KeywordIf, next->keyword));
    branch = next->else_block;
  }
  return done();
}

[[gnu::cold]] OSTREL_NOINLINE Status tag_conditional(Emitter& e, const E::ConditionalExpr& node,
                                                     const Expression& whole) {
  const ByteRange range = whole.range();
  // This hint is pushed before the report_tags test, so it appears even when tags are off.
  push_over(e, DiagnosticCode::PreferIfExpression, range);
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::IfExpression, range);
  // The `?` and `:` tokens are tagged as the if and else keywords, matching the IfExpression tag
  // over the whole.
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordIf, node.question));
  return push_over(e, DiagnosticCode::KeywordElse, node.colon);
}

[[gnu::cold]] OSTREL_NOINLINE Status tag_match(Emitter& e, const E::MatchExpr& node, const Expression& whole) {
  if (!e.compile_config.report_tags) return done();
  push_over(e, DiagnosticCode::MatchExpression, whole.range());
  OSTREL_TRY(push_over(e, DiagnosticCode::KeywordMatch, node.keyword));
  for (const MatchCase& branch : node.cases) {
    OSTREL_TRY(push_over(e, DiagnosticCode::KeywordCase, branch.case_token));
    // A case gets KeywordIf only when it has a guard, and the tag goes on its `if` token.
    if (branch.guard != nullptr) OSTREL_TRY(push_over(e, DiagnosticCode::KeywordIf, branch.if_token));
  }
  return done();
}

// The tag references of a call: where it is, what is called, where its arguments start, are
// separated and end.
[[gnu::cold]] OSTREL_NOINLINE Status tag_call(Emitter& e, const Expression* receiver, TokenRef open, TokenRef close,
                                              const Callable& callee, List<ListItem<Argument>> arguments) {
  // The close token is required because every call tag ends at it. A type-keyword callee that
  // holds no token fails before range_of reads it.
  OSTREL_TOKEN(close_token, close);
  if (const auto* name = std::get_if<TokenRef>(&callee); name != nullptr && !*name) return null_token_failure();
  const ByteRange callee_range = range_of(callee);
  // For an extension call, the call tag starts at the receiver rather than the callee, and the
  // receiver itself is tagged as the extension argument.
  if (receiver != nullptr) {
    const ByteRange receiver_range = receiver->range();
    e.collector.push(DiagnosticCode::ExtensionCall, receiver_range.start, close_token->end);
    push_over(e, DiagnosticCode::ArgumentExtension, receiver_range);
  } else {
    e.collector.push(DiagnosticCode::FunctionCall, callee_range.start, close_token->end);
  }
  push_over(e, DiagnosticCode::Callable, callee_range);
  OSTREL_TRY(push_over(e, DiagnosticCode::ArgumentStart, open));
  for (const ListItem<Argument>& item : arguments) {
    if (const auto* spread = std::get_if<SpreadElement<Expression>>(&item.item))
      OSTREL_TRY(push_over(e, DiagnosticCode::ArgumentSpread, spread->dots));
    // Only items followed by a comma get ArgumentComma, so a final item without a trailing comma
    // gets none.
    if (item.comma) push_over(e, DiagnosticCode::ArgumentComma, item.comma.range());
  }
  e.collector.push(DiagnosticCode::ArgumentEnd, close_token->start, close_token->end);
  return done();
}

// The literal classes the operator rules test. Other covers any literal token that is none of the
// four.
enum class LiteralClass : std::uint8_t { Numeric, Boolean, String, Nil, Other };

LiteralClass literal_class(const TokenKind& kind) {
  // The nan and inf keywords count as numbers alongside ordinal and number tokens, so `inf - 1`
  // gives no warning.
  if (kind.is<TokenKind::Ordinal>() || kind.is<TokenKind::Number>() || kind.is_keyword(Keyword::Nan) ||
      kind.is_keyword(Keyword::Inf))
    return LiteralClass::Numeric;
  if (kind.is_keyword(Keyword::True) || kind.is_keyword(Keyword::False)) return LiteralClass::Boolean;
  if (kind.is<TokenKind::PlainString>()) return LiteralClass::String;
  if (kind.is_keyword(Keyword::Nil)) return LiteralClass::Nil;
  return LiteralClass::Other;
}

// Whether a literal operand earns a warning, and which (the first rule whose operator matches
// decides). Not an optional: one made on the stack by narrow stores and read back whole stalled.
bool operator_usage_warning(const TokenKind& op, LiteralClass literal, bool right, DiagnosticCode& code) {
  const bool boolean = literal == LiteralClass::Boolean;
  const bool numeric = literal == LiteralClass::Numeric;
  const auto warn = [&code](DiagnosticCode found) {
    code = found;
    return true;
  };
  // Keyword operators are decided first. With a literal on the right, `in` and `not in` warn
  // whatever the literal's class; on the left they fall through to the and/or/not test and return
  // false. Any other keyword never warns.
  if (const auto keyword = op.as_keyword()) {
    if (right && (*keyword == Keyword::In || *keyword == Keyword::NotIn)) return warn(DiagnosticCode::NonCompoundIn);
    if (*keyword == Keyword::And || *keyword == Keyword::Or || *keyword == Keyword::Not) {
      if (!boolean) return warn(DiagnosticCode::NonBooleanInLogical);
    }
    return false;
  }
  const auto symbol = op.as_operator();
  if (!symbol) return false;
  // Properties are tested in this order, so an operator with several properties is judged only by
  // the first one it has. Comparison also accepts strings: `"a" < 1` passes on both sides, while
  // `true < 1` warns over `true`.
  if (has_property(*symbol, OperatorProperty::Arithmetic)) {
    if (!numeric) return warn(DiagnosticCode::NonNumberInArithmetic);
  } else if (has_property(*symbol, OperatorProperty::Logical)) {
    if (!boolean) return warn(DiagnosticCode::NonBooleanInLogical);
  } else if (has_property(*symbol, OperatorProperty::Comparison)) {
    if (!numeric && literal != LiteralClass::String) return warn(DiagnosticCode::NonNumberOrStringInComparison);
  }
  return false;
}

}  // namespace

namespace {

// What a handler of the pre-pass needs besides its node.
struct DeclareContext {
  // `whole` is the expression being visited. Tag functions use its range for the tag that spans
  // the entire construct.
  Emitter& e;
  const Expression& whole;
};

}  // namespace

OSTREL_NOINLINE Status Emitter::declare_inner_expression(Expression& expression) {
  // The check runs at every level before recursing, so a tree deeper than the stack allows ends
  // the walk with a failure instead of overflowing the stack.
  if (!stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  using C = DeclareContext;
  // The handlers capture nothing and receive the context as an argument of the visit: the visitor
  // object lives in this frame at every level of the tree, and captures would make it large.
  C context{*this, expression};
  // Each alternative of the expression variant has a handler. Literals, variables, blocks,
  // functions and Unknown have nothing to declare and succeed at once.
  return visit_node(
      Overloaded{
          [](E::LiteralExpr&, C&) { return done(); },
          [](E::InterpolatedStringExpr& node, C& c) { return declare_interpolated_string(c.e, node); },
          [](E::VariableExpr&, C&) { return done(); },
          [](E::ParenthesizedExpr& node, C& c) { return declare_parenthesized(c.e, node); },
          [](E::RecordExpr& node, C& c) { return declare_record(c.e, node); },
          [](E::ArrayExpr& node, C& c) { return declare_array(c.e, node); },
          [](E::CallExpr& node, C& c) {
            // A plain call passes no receiver, so its tags start at the callee.
            return c.e.declare_call(nullptr, node.open, node.close, node.callee, node.arguments);
          },
          [](E::StringCallExpr& node, C& c) { return declare_string_call(c.e, node); },
          [](E::ExtensionCallExpr& node, C& c) { return declare_extension_call(c.e, node); },
          [](E::FieldAccessExpr& node, C& c) { return declare_accessed(c.e, *node.object); },
          [](E::IndexAccessExpr& node, C& c) { return declare_index_access(c.e, node); },
          [](E::SliceAccessExpr& node, C& c) { return declare_slice_access(c.e, node); },
          [](E::AssertNonNilExpr& node, C& c) { return c.e.declare_expression(*node.operand); },
          [](E::PrefixExpr& node, C& c) { return declare_prefix(c.e, node); },
          [](E::InfixExpr& node, C& c) { return declare_infix(c.e, node); },
          [](E::IsExpr& node, C& c) { return declare_is(c.e, node); },
          // Blocks and function bodies are pre-declared when they are compiled.
          [](E::BlockExpr&, C&) { return done(); },
          [](E::LoopExpr& node, C& c) { return tag_loop(c.e, node, c.whole); },
          [](E::WhileExpr& node, C& c) { return tag_while(c.e, node, c.whole); },
          [](E::ForInExpr& node, C& c) { return tag_for_in(c.e, node, c.whole); },
          [](E::IfExpr& node, C& c) { return tag_if_chain(c.e, node, c.whole); },
          [](E::ConditionalExpr& node, C& c) { return tag_conditional(c.e, node, c.whole); },
          [](E::MatchExpr& node, C& c) { return tag_match(c.e, node, c.whole); },
          [](E::FnExpr&, C&) { return done(); },
          [](E::Unknown&, C&) { return done(); },
      },
      expression, context);
}

OSTREL_NOINLINE Status Emitter::declare_call(Expression* receiver, TokenRef open, TokenRef close, Callable& callee,
                                             List<ListItem<Argument>> arguments) {
  // Tags come first and only when report_tags is on. Then the callee is checked, but only an
  // expression callee; the type-keyword form has nothing to walk. Then each argument is declared
  // in source order.
  if (compile_config.report_tags) OSTREL_TRY(tag_call(*this, receiver, open, close, callee, arguments));
  if (Expression* const* expression = std::get_if<Expression*>(&callee)) OSTREL_TRY(declare_callee(*this, **expression));
  for (ListItem<Argument>& item : arguments) {
    // Plain and spread arguments are declared alike, through the expression they carry.
    Expression* const value = std::visit(Overloaded{
                                             [](PlainElement<Expression>& plain) { return plain.element; },
                                             [](SpreadElement<Expression>& spread) { return spread.value; },
                                         },
                                         item.item);
    OSTREL_TRY(declare_expression(*value));
  }
  return done();
}

Status Emitter::check_static_operator_usage(TokenRef op, TokenRef literal, bool right) {
  OSTREL_TOKEN(op_token, op);
  OSTREL_TOKEN(literal_token, literal);
  // `code` is only read when operator_usage_warning returns true, and it is always set on that
  // path. The diagnostic covers the literal token alone, not the operator.
  DiagnosticCode code{};
  if (operator_usage_warning(op_token->kind, literal_class(literal_token->kind), right, code))
    collector.push(code, literal_token->start, literal_token->end);
  return done();
}

void Emitter::unreachable(ByteRange first, ByteRange last) {
  // The error spans from the start of `first` to the end of `last`. For example,
  // emit_interpolated_string passes the string token and its last part, so the whole literal is
  // covered.
  collector.push(DiagnosticCode::EmitterError, first.start, last.end);
}

}  // namespace ostrel
