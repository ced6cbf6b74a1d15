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
  return std::visit(
      Overloaded{
          [&](S::EmptyStatement&) { return done(); },
          [&](S::ExpressionStatement& node) { return declare_optional(e, node.expression); },
          [&](S::BlockExpressionStatement& node) { return declare_optional(e, node.expression); },
          [&](S::ModStatement& node) -> Status {
            // The module body is pre-declared when the module itself is compiled.
            OSTREL_TRY(declare_named(e, node.name, VariableKind::ModuleBinding, node.pub, exports));
            return done();
          },
          [&](S::BindStatement& node) -> Status {
            const VariableKind kind =
                is_plain_let_function(node) ? VariableKind::LetFunction : VariableKind::LetBinding;
            OSTREL_TRY(e.declare_pattern(*node.pattern, kind, node.pub, exports));
            return declare_optional(e, node.value);
          },
          [&](S::RebindStatement& node) -> Status {
            OSTREL_TRY(e.declare_pattern(*node.pattern, std::nullopt, TokenRef{}, nullptr));
            return declare_optional(e, node.value);
          },
          [&](S::ConstStatement& node) -> Status {
            OSTREL_TRY_ASSIGN(const bool declared,
                              declare_named(e, node.name, VariableKind::ConstBinding, node.pub, exports));
            if (!declared) return done();
            return declare_optional(e, node.value);
          },
          [&](S::AssignStatement& node) -> Status {
            OSTREL_TRY(declare_optional(e, node.target));
            return declare_optional(e, node.value);
          },
          [&](S::FnStatement& node) -> Status {
            // The body is pre-declared when the function itself is compiled.
            OSTREL_TRY(declare_named(e, node.name, VariableKind::DeclaredFunction, node.pub, exports));
            return done();
          },
          [&](S::ReturnStatement& node) { return declare_optional(e, node.value); },
          [&](S::BreakStatement& node) { return declare_optional(e, node.value); },
          [&](S::ContinueStatement&) { return done(); },
          [&](S::Unknown&) { return done(); },
      },
      statement.node);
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
  Emitter& e = *this;
  const auto each_element = [&](auto& items) -> Status {
    for (auto& item : items) OSTREL_TRY(e.declare_pattern(*element_pattern(item.item), kind, pub, exports));
    return done();
  };
  const auto both_sides = [&](Pattern& left, Pattern& right) -> Status {
    OSTREL_TRY(e.declare_pattern(left, kind, pub, exports));
    return e.declare_pattern(right, kind, pub, exports);
  };
  const auto binds_nothing = [](auto&) { return done(); };
  return std::visit(
      Overloaded{
          [&](P::ParenthesizedPattern& node) -> Status {
            if (parentheses_unnecessary_around(*node.inner)) {
              OSTREL_TOKEN(open, node.open);
              OSTREL_TOKEN(close, node.close);
              e.collector.push(DiagnosticCode::UnnecessaryParentheses, open->start, close->end);
            }
            return e.declare_pattern(*node.inner, kind, pub, exports);
          },
          [&](P::BindPattern& node) -> Status {
            if (!kind) return done();
            OSTREL_TOKEN(name, node.name);
            OSTREL_TRY_ASSIGN(Variable* const variable,
                              e.declare_variable(*name, static_cast<bool>(node.mut_token), *kind));
            if (variable != nullptr) OSTREL_TRY(e.declare_pub(exports, pub, variable->name));
            return done();
          },
          [&](P::RecordPattern& node) { return each_element(node.items); },
          [&](P::ArrayPattern& node) { return each_element(node.items); },
          [&](P::AndPattern& node) { return both_sides(*node.left, *node.right); },
          [&](P::OrPattern& node) { return both_sides(*node.left, *node.right); },
          [&](P::NotPattern& node) { return e.declare_pattern(*node.operand, kind, pub, exports); },
          // Literals, constants, relations, ranges, discards, empty and unknown patterns bind nothing.
          [&](P::LiteralPattern& node) { return binds_nothing(node); },
          [&](P::ConstantPattern& node) { return binds_nothing(node); },
          [&](P::RelationPattern& node) { return binds_nothing(node); },
          [&](P::RangePattern& node) { return binds_nothing(node); },
          [&](P::DiscardPattern& node) { return binds_nothing(node); },
          [&](P::EmptyPattern& node) { return binds_nothing(node); },
          [&](P::Unknown& node) { return binds_nothing(node); },
      },
      pattern.node);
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
