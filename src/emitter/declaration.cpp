// The declaration pre-pass of statement lists and patterns, and module exports.
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

bool is_plain_let_function(const Statement::BindStatement& bind) {
  const auto* name = bind.pattern->get_if<Pattern::BindPattern>();
  return name != nullptr && !name->mut_token && bind.value != nullptr && bind.value->is<Expression::FnExpr>();
}

// A name whose declaration may be exported: declared now (when it is an identifier and no
// duplicate), then handed to declare_pub.
Result<bool> declare_named(Emitter& e, TokenRef name, VariableKind kind, TokenRef pub, ModuleExportsData* exports) {
  OSTREL_TOKEN(token, name);
  OSTREL_TRY_ASSIGN(Variable* const variable, e.declare_variable(*token, false, kind));
  if (variable == nullptr) return false;
  OSTREL_TRY(e.declare_pub(exports, pub, variable->name));
  return true;
}

Status declare_optional(Emitter& e, Expression* expression) {
  if (expression == nullptr) return done();
  return e.declare_expression(*expression);
}

OSTREL_NOINLINE Status declare_statement(Emitter& e, Statement& statement, ModuleExportsData* exports) {
  using S = Statement;
  switch (statement.node.index()) {
    case statement_index<S::ExpressionStatement>:
      return declare_optional(e, statement.get_if<S::ExpressionStatement>()->expression);
    case statement_index<S::BlockExpressionStatement>:
      return declare_optional(e, statement.get_if<S::BlockExpressionStatement>()->expression);
    case statement_index<S::ModStatement>: {
      // The module body is pre-declared when the module itself is compiled.
      const auto& mod = *statement.get_if<S::ModStatement>();
      OSTREL_TRY(declare_named(e, mod.name, VariableKind::ModuleBinding, mod.pub, exports));
      return done();
    }
    case statement_index<S::BindStatement>: {
      auto& bind = *statement.get_if<S::BindStatement>();
      const VariableKind kind = is_plain_let_function(bind) ? VariableKind::LetFunction : VariableKind::LetBinding;
      OSTREL_TRY(e.declare_pattern(*bind.pattern, kind, bind.pub, exports));
      return declare_optional(e, bind.value);
    }
    case statement_index<S::RebindStatement>: {
      auto& rebind = *statement.get_if<S::RebindStatement>();
      OSTREL_TRY(e.declare_pattern(*rebind.pattern, std::nullopt, TokenRef{}, nullptr));
      return declare_optional(e, rebind.value);
    }
    case statement_index<S::ConstStatement>: {
      auto& constant = *statement.get_if<S::ConstStatement>();
      OSTREL_TRY_ASSIGN(const bool declared,
                        declare_named(e, constant.name, VariableKind::ConstBinding, constant.pub, exports));
      if (!declared) return done();
      return declare_optional(e, constant.value);
    }
    case statement_index<S::AssignStatement>: {
      auto& assign = *statement.get_if<S::AssignStatement>();
      OSTREL_TRY(declare_optional(e, assign.target));
      return declare_optional(e, assign.value);
    }
    case statement_index<S::FnStatement>: {
      // The body is pre-declared when the function itself is compiled.
      const auto& fn = *statement.get_if<S::FnStatement>();
      OSTREL_TRY(declare_named(e, fn.name, VariableKind::DeclaredFunction, fn.pub, exports));
      return done();
    }
    case statement_index<S::ReturnStatement>:
      return declare_optional(e, statement.get_if<S::ReturnStatement>()->value);
    case statement_index<S::BreakStatement>:
      return declare_optional(e, statement.get_if<S::BreakStatement>()->value);
    default:  // empty, continue, unknown
      return done();
  }
}

// The patterns a record or array pattern element holds.
template <class Element>
Pattern* element_pattern(const Element& element) {
  return std::visit(
      [](const auto& alternative) -> Pattern* {
        if constexpr (requires { alternative.element; }) {
          return alternative.element;
        } else {
          return alternative.value;
        }
      },
      element);
}

bool parentheses_unnecessary_around(const Pattern& inner) {
  using P = Pattern;
  return inner.is<P::ParenthesizedPattern>() || inner.is<P::LiteralPattern>() || inner.is<P::ConstantPattern>() ||
         inner.is<P::DiscardPattern>() || inner.is<P::BindPattern>() || inner.is<P::RecordPattern>() ||
         inner.is<P::ArrayPattern>();
}

}  // namespace

Status Emitter::declare_block(List<Statement*> statements, Expression* tail, ModuleExportsData* exports) {
  for (Statement* statement : statements) OSTREL_TRY(declare_statement(*this, *statement, exports));
  return declare_optional(*this, tail);
}

Status Emitter::declare_pub(ModuleExportsData* exports, TokenRef pub, std::string_view name) {
  if (!pub) return done();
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
  add_reference(*variable, DiagnosticCode::ExportedLocal, module_name->start, module_name->end);
  DeferredEmit action;
  action.kind = DeferredEmit::Kind::Export;
  action.range = pub_range;
  action.name = variable->name;
  action.value = variable->register_;
  exports->exports.push_back(action);
  return done();
}

OSTREL_NOINLINE Status Emitter::declare_pattern(Pattern& pattern, std::optional<VariableKind> kind, TokenRef pub,
                                                ModuleExportsData* exports) {
  using P = Pattern;
  if (auto* parenthesized = pattern.get_if<P::ParenthesizedPattern>()) {
    if (parentheses_unnecessary_around(*parenthesized->inner)) {
      OSTREL_TOKEN(open, parenthesized->open);
      OSTREL_TOKEN(close, parenthesized->close);
      collector.push(DiagnosticCode::UnnecessaryParentheses, open->start, close->end);
    }
    return declare_pattern(*parenthesized->inner, kind, pub, exports);
  }
  if (auto* bind = pattern.get_if<P::BindPattern>()) {
    if (!kind) return done();
    OSTREL_TOKEN(name, bind->name);
    OSTREL_TRY_ASSIGN(Variable* const variable, declare_variable(*name, static_cast<bool>(bind->mut_token), *kind));
    if (variable != nullptr) OSTREL_TRY(declare_pub(exports, pub, variable->name));
    return done();
  }
  if (auto* record = pattern.get_if<P::RecordPattern>()) {
    for (auto& item : record->items) OSTREL_TRY(declare_pattern(*element_pattern(item.item), kind, pub, exports));
    return done();
  }
  if (auto* array = pattern.get_if<P::ArrayPattern>()) {
    for (auto& item : array->items) OSTREL_TRY(declare_pattern(*element_pattern(item.item), kind, pub, exports));
    return done();
  }
  if (auto* both = pattern.get_if<P::AndPattern>()) {
    OSTREL_TRY(declare_pattern(*both->left, kind, pub, exports));
    return declare_pattern(*both->right, kind, pub, exports);
  }
  if (auto* either = pattern.get_if<P::OrPattern>()) {
    OSTREL_TRY(declare_pattern(*either->left, kind, pub, exports));
    return declare_pattern(*either->right, kind, pub, exports);
  }
  if (auto* negated = pattern.get_if<P::NotPattern>()) return declare_pattern(*negated->operand, kind, pub, exports);
  return done();  // literals, constants, relations, ranges, discards, empty and unknown bind nothing
}

Status DeferredEmit::run(Emitter& e) const {
  switch (kind) {
    case Kind::Export:
      e.op_2(range.start, range.end, OpCode::Field, e.constant_param(StringConstant{name}), value);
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

Status ModuleExportsData::commit(ModuleExportsData data, Emitter& e, std::string_view name, Register target) {
  const OpParam k = e.constant_param(StringConstant{name});
  OSTREL_TOKEN(module_name, data.module_name);
  e.op_2(module_name->start, module_name->end, OpCode::Module, target, k);
  for (const DeferredEmit& action : data.exports) OSTREL_TRY(action.run(e));
  e.op_0(module_name->start, module_name->end, OpCode::Freeze);
  return done();
}

}  // namespace ostrel
