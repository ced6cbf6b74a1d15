// The declaration pre-pass of statement lists and patterns, and module exports.
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

// True only for a bare name without `mut` whose value is an `fn` expression: `let f = fn ...`
// qualifies, while `let mut f = fn ...` or a destructuring pattern falls back to LetBinding in
// declare_bind.
bool is_plain_let_function(const Statement::BindStatement& bind) {
  const auto* name = bind.pattern->get_if<Pattern::BindPattern>();
  return name != nullptr && !name->mut_token && bind.value != nullptr && bind.value->is<Expression::FnExpr>();
}

// A name whose declaration may be exported: declared now (when it is an identifier and no
// duplicate), then handed to declare_pub.
Result<bool> declare_named(Emitter& e, TokenRef name, VariableKind kind, TokenRef pub, ModuleExportsData* exports) {
  // A null variable from declare_variable means nothing was declared; the false result skips
  // declare_pub, and declare_const then also skips its value.
  OSTREL_TOKEN(token, name);
  OSTREL_TRY_ASSIGN(Variable* const variable, e.declare_variable(*token, false, kind));
  if (variable == nullptr) return false;
  OSTREL_TRY(e.declare_pub(exports, pub, variable->name));
  return true;
}

// An absent value, target or tail is no error: it simply has nothing to pre-declare.
Status declare_optional(Emitter& e, Expression* expression) {
  if (expression == nullptr) return done();
  return e.declare_expression(*expression);
}

// What a handler of the statement pre-pass needs besides its node.
struct DeclareStatementContext {
  // The handlers below are captureless lambdas, so visit_node hands them the emitter and the
  // exports target through this context.
  Emitter& e;
  ModuleExportsData* exports;
};

OSTREL_NOINLINE Status declare_bind(Emitter& e, Statement::BindStatement& node, ModuleExportsData* exports) {
  // The kind is decided before the pattern is declared, so the bound name is recorded as
  // LetFunction from the start.
  const VariableKind kind = is_plain_let_function(node) ? VariableKind::LetFunction : VariableKind::LetBinding;
  // The pattern's names are declared before the value expression's own pre-pass runs.
  OSTREL_TRY(e.declare_pattern(*node.pattern, kind, node.pub, exports));
  return declare_optional(e, node.value);
}

OSTREL_NOINLINE Status declare_const(Emitter& e, Statement::ConstStatement& node, ModuleExportsData* exports) {
  // When the name was not declared, the value is left out of the pre-pass too.
  OSTREL_TRY_ASSIGN(const bool declared, declare_named(e, node.name, VariableKind::ConstBinding, node.pub, exports));
  if (!declared) return done();
  return declare_optional(e, node.value);
}

OSTREL_NOINLINE Status declare_statement(Emitter& e, Statement& statement, ModuleExportsData* exports) {
  using S = Statement;
  using C = DeclareStatementContext;
  C context{e, exports};
  return visit_node(
      Overloaded{
          [](S::EmptyStatement&, C&) { return done(); },
          [](S::ExpressionStatement& node, C& c) { return declare_optional(c.e, node.expression); },
          [](S::BlockExpressionStatement& node, C& c) { return declare_optional(c.e, node.expression); },
          [](S::ModStatement& node, C& c) -> Status {
            // The module body is pre-declared when the module itself is compiled.
            OSTREL_TRY(declare_named(c.e, node.name, VariableKind::ModuleBinding, node.pub, c.exports));
            // Only the module's name is declared in the enclosing scope here.
            return done();
          },
          [](S::BindStatement& node, C& c) { return declare_bind(c.e, node, c.exports); },
          [](S::RebindStatement& node, C& c) -> Status {
            // With no kind, declare_bound_name declares nothing, so a rebind adds no names; the
            // walk still runs, so redundant parentheses in its pattern are still reported.
            OSTREL_TRY(c.e.declare_pattern(*node.pattern, std::nullopt, TokenRef{}, nullptr));
            return declare_optional(c.e, node.value);
          },
          [](S::ConstStatement& node, C& c) { return declare_const(c.e, node, c.exports); },
          [](S::AssignStatement& node, C& c) -> Status {
            // The target is pre-declared before the value, the same order in which both appear.
            OSTREL_TRY(declare_optional(c.e, node.target));
            return declare_optional(c.e, node.value);
          },
          [](S::FnStatement& node, C& c) -> Status {
            // The body is pre-declared when the function itself is compiled.
            OSTREL_TRY(declare_named(c.e, node.name, VariableKind::DeclaredFunction, node.pub, c.exports));
            return done();
          },
          [](S::ReturnStatement& node, C& c) { return declare_optional(c.e, node.value); },
          [](S::BreakStatement& node, C& c) { return declare_optional(c.e, node.value); },
          [](S::ContinueStatement&, C&) { return done(); },
          [](S::Unknown&, C&) { return done(); },
      },
      statement, context);
}

// Patterns that are already a single unit; parentheses around an and, or, not, relation or range
// pattern are not reported.
bool parentheses_unnecessary_around(const Pattern& inner) {
  using P = Pattern;
  return inner.is<P::ParenthesizedPattern>() || inner.is<P::LiteralPattern>() || inner.is<P::ConstantPattern>() ||
         inner.is<P::DiscardPattern>() || inner.is<P::BindPattern>() || inner.is<P::RecordPattern>() ||
         inner.is<P::ArrayPattern>();
}

}  // namespace

// Statements are pre-declared in order, then the tail; the first failing status stops the walk.
Status Emitter::declare_block(List<Statement*> statements, Expression* tail, ModuleExportsData* exports) {
  for (Statement* statement : statements) OSTREL_TRY(declare_statement(*this, *statement, exports));
  return declare_optional(*this, tail);
}

// Outside a module (no exports target) a `pub` only draws UnexpectedPub and the declaration itself
// stands; inside one, a name not found in the innermost scope is a hard failure rather than a
// diagnostic.
Status Emitter::declare_marked_pub(ModuleExportsData* exports, TokenRef pub, std::string_view name) {
  const ByteRange pub_range = pub.range();
  if (exports == nullptr) {
    collector.push(DiagnosticCode::UnexpectedPub, pub_range.start, pub_range.end);
    return done();
  }
  Variable* const variable = scopes.find_in_innermost(name);
  if (variable == nullptr) {
    Text message("Variable '");
    message += name;
    message += "' not found in current scope when declaring pub";
    return failure(message);
  }
  OSTREL_TOKEN(module_name, exports->module_name);
  // The exported variable is marked as referenced at the module's name.
  add_reference(*variable, DiagnosticCode::ExportedLocal, module_name->start, module_name->end);
  // The export is only recorded here; its Field instruction is written later by
  // ModuleExportsData::commit, after the Module instruction and before Freeze.
  DeferredEmit action;
  action.kind = DeferredEmit::Kind::Export;
  action.range = pub_range;
  action.name = variable->name;
  action.value = variable->register_;
  exports->exports.push_back(action);
  return done();
}

namespace {

// What a handler of declare_pattern needs besides its node.
struct DeclarePatternContext {
  Emitter& e;
  std::optional<VariableKind> kind;
  TokenRef pub;
  ModuleExportsData* exports;
};

// Shared by record and array patterns; element_pattern gives the pattern inside each item, and
// every element is declared with the same kind, pub and exports.
template <class Items>
OSTREL_NOINLINE Status declare_elements(const DeclarePatternContext& c, Items& items) {
  for (auto& item : items) OSTREL_TRY(c.e.declare_pattern(*element_pattern(item.item), c.kind, c.pub, c.exports));
  return done();
}

// Left before right, both in the current scope with the same kind, for and-patterns and
// or-patterns alike.
OSTREL_NOINLINE Status declare_both(const DeclarePatternContext& c, Pattern& left, Pattern& right) {
  OSTREL_TRY(c.e.declare_pattern(left, c.kind, c.pub, c.exports));
  return c.e.declare_pattern(right, c.kind, c.pub, c.exports);
}

OSTREL_NOINLINE Status declare_parenthesized(const DeclarePatternContext& c, Pattern::ParenthesizedPattern& node) {
  // The diagnostic spans from the opening to the closing parenthesis, and the inner pattern is
  // still declared.
  if (parentheses_unnecessary_around(*node.inner)) {
    OSTREL_TOKEN(open, node.open);
    OSTREL_TOKEN(close, node.close);
    c.e.collector.push(DiagnosticCode::UnnecessaryParentheses, open->start, close->end);
  }
  return c.e.declare_pattern(*node.inner, c.kind, c.pub, c.exports);
}

}  // namespace

OSTREL_NOINLINE Status Emitter::declare_bound_name(Pattern::BindPattern& node, std::optional<VariableKind> kind,
                                                   TokenRef pub, ModuleExportsData* exports) {
  // No kind means the pattern rebinds existing names, so nothing new is declared.
  if (!kind) return done();
  OSTREL_TOKEN(name, node.name);
  // The variable is mutable exactly when the pattern has a `mut` token.
  OSTREL_TRY_ASSIGN(Variable* const variable, declare_variable(*name, static_cast<bool>(node.mut_token), *kind));
  if (variable != nullptr) OSTREL_TRY(declare_pub(exports, pub, variable->name));
  return done();
}

OSTREL_NOINLINE Status Emitter::declare_inner_pattern(Pattern& pattern, std::optional<VariableKind> kind, TokenRef pub,
                                                      ModuleExportsData* exports) {
  // Patterns nest without bound, so each level first checks the stack floor and fails instead of
  // recursing further.
  if (!stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  using P = Pattern;
  using C = DeclarePatternContext;
  C context{*this, kind, pub, exports};
  return visit_node(
      Overloaded{
          [](P::ParenthesizedPattern& node, C& c) { return declare_parenthesized(c, node); },
          [](P::BindPattern& node, C& c) { return c.e.declare_bound_name(node, c.kind, c.pub, c.exports); },
          [](P::RecordPattern& node, C& c) { return declare_elements(c, node.items); },
          [](P::ArrayPattern& node, C& c) { return declare_elements(c, node.items); },
          [](P::AndPattern& node, C& c) { return declare_both(c, *node.left, *node.right); },
          [](P::OrPattern& node, C& c) { return declare_both(c, *node.left, *node.right); },
          [](P::NotPattern& node, C& c) { return c.e.declare_pattern(*node.operand, c.kind, c.pub, c.exports); },
          // Literals, constants, relations, ranges, discards, empty and unknown patterns bind nothing.
          [](P::LiteralPattern&, C&) { return done(); },
          [](P::ConstantPattern&, C&) { return done(); },
          [](P::RelationPattern&, C&) { return done(); },
          [](P::RangePattern&, C&) { return done(); },
          [](P::DiscardPattern&, C&) { return done(); },
          [](P::EmptyPattern&, C&) { return done(); },
          [](P::Unknown&, C&) { return done(); },
      },
      pattern, context);
}

// Each kind turns into one instruction over its stored operands: an export writes a Field of the
// name's string parameter from the variable's register, and each store passes the value first,
// then its object or upvalue, then the parameter or key.
Status DeferredEmit::run(Emitter& e) const {
  switch (kind) {
    case Kind::Export:
      e.op_2(range.start, range.end, OpCode::Field, e.string_param(name), value);
      break;
    case Kind::UpvalueStore:
      e.op_3(range.start, range.end, OpCode::SetUpvalue, value, param, key);
      break;
    case Kind::FieldStore:
      e.op_3(range.start, range.end, OpCode::Set, value, object, param);
      break;
    case Kind::OrdinalFieldStore:
      e.op_3(range.start, range.end, OpCode::SetIndex, value, object, param);
      break;
    case Kind::IndexStore:
      e.op_3(range.start, range.end, OpCode::SetDyn, value, object, key);
      break;
  }
  return done();
}

// Writes Module into the target with the module name as a string parameter, then each recorded
// action in the order it was recorded, then Freeze, all at the module name's range; if an action
// fails, Freeze is not written.
Status ModuleExportsData::commit(ModuleExportsData data, Emitter& e, std::string_view name, Register target) {
  const OpParam k = e.string_param(name);
  OSTREL_TOKEN(module_name, data.module_name);
  e.op_2(module_name->start, module_name->end, OpCode::Module, target, k);
  for (const DeferredEmit& action : data.exports) OSTREL_TRY(action.run(e));
  e.op_0(module_name->start, module_name->end, OpCode::Freeze);
  return done();
}

}  // namespace ostrel
