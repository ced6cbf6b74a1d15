// Statement lowering.
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using S = Statement;

// The identifier of a declaration's name token; null for the keywords the parser keeps there
// (each already reported).
Result<const TokenKind::Identifier*> identifier_of(TokenRef ref) {
  OSTREL_TOKEN(token, ref);
  return token->kind.get_if<TokenKind::Identifier>();
}

OSTREL_NOINLINE Status emit_bind(Emitter& e, S::BindStatement& bind, LoopContext loop) {
  if (const auto* pattern = bind.pattern->get_if<Pattern::BindPattern>()) {
    OSTREL_TRY_ASSIGN(const auto name, identifier_of(pattern->name));
    if (!name) return done();
    auto found = e.scopes.find_variable(*name);
    if (!found) return done();
    // Straight into the variable's register.
    Register target;
    OSTREL_TRY_SET(target, e.closures.initialize_variable(*found->second));
    return e.emit_expression(*bind.value, target, loop);
  }
  Register value;
  OSTREL_TRY_SET(value, e.emit_expression_reg(*bind.value, loop));
  return e.emit_pattern(Register{0}, *bind.pattern, value, VariableKind::LetBinding);
}

// The pattern assigns existing variables.
OSTREL_NOINLINE Status emit_rebind(Emitter& e, S::RebindStatement& rebind, LoopContext loop) {
  Register value;
  OSTREL_TRY_SET(value, e.emit_expression_reg(*rebind.value, loop));
  return e.emit_pattern(Register{0}, *rebind.pattern, value, std::nullopt);
}

OSTREL_NOINLINE Status emit_const(Emitter& e, S::ConstStatement& constant, LoopContext loop) {
  OSTREL_TRY_ASSIGN(const auto name, identifier_of(constant.name));
  if (!name) return done();
  auto found = e.scopes.find_variable(*name);
  if (!found) return done();
  Register target;
  OSTREL_TRY_SET(target, e.closures.initialize_variable(*found->second));
  return e.emit_expression(*constant.value, target, loop);
}

OSTREL_NOINLINE Status emit_fn(Emitter& e, S::FnStatement& fn) {
  OSTREL_TRY_ASSIGN(const auto name, identifier_of(fn.name));
  if (!name) return done();
  Variable* const variable = e.scopes.find_in_innermost(*name);
  if (variable == nullptr) return done();
  Register target;
  OSTREL_TRY_SET(target, e.closures.initialize_variable(*variable));
  auto* body = fn.body != nullptr ? fn.body->get_if<Expression::BlockExpr>() : nullptr;
  if (body == nullptr) return done();
  OSTREL_TOKEN(close, body->close);
  const ByteRange name_range = fn.name.range();
  return e.emit_fn_like(target, name_range, ByteRange{name_range.end, close->start}, fn.parameters, body->statements,
                        body->value);
}

OSTREL_NOINLINE Status emit_mod(Emitter& e, S::ModStatement& mod, LoopContext loop) {
  OSTREL_TRY_ASSIGN(const auto name, identifier_of(mod.name));
  if (!name) return done();
  auto found = e.scopes.find_variable(*name);
  auto* body = mod.body != nullptr ? mod.body->get_if<Expression::BlockExpr>() : nullptr;
  if (!found || body == nullptr || body->value != nullptr) return done();
  Register target;
  OSTREL_TRY_SET(target, e.closures.initialize_variable(*found->second));
  const ByteRange body_range = mod.body->range();
  e.enter_scope(body_range.start, body_range.end);
  ModuleExportsData exports{mod.name, {}};
  OSTREL_TRY(e.declare_block(body->statements, nullptr, &exports));
  // The module value and its fields come before the code that fills the exported registers.
  OSTREL_TRY(ModuleExportsData::commit(std::move(exports), e, name->text(), target));
  OSTREL_TRY(e.emit_block(body->statements, nullptr, body_range.end, Register{0}, loop));
  e.exit_scope();
  return done();
}

OSTREL_NOINLINE Status emit_return(Emitter& e, S::ReturnStatement& ret, ByteRange range, LoopContext loop) {
  Register value{0};
  if (ret.value != nullptr) {
    OSTREL_TRY_ASSIGN(value, e.emit_expression_reg(*ret.value, loop));
  }
  e.op_1(range.start, range.end, OpCode::Return, value);
  return done();
}

// Outside loops: reported from the keyword to the end of the `;`, and the value is not compiled.
OSTREL_NOINLINE Result<bool> emit_break(Emitter& e, S::BreakStatement& brk, ByteRange range, LoopContext loop) {
  OSTREL_TOKEN(keyword, brk.keyword);
  if (!loop) {
    OSTREL_TOKEN(semicolon, brk.semicolon);
    e.collector.push(DiagnosticCode::UnexpectedBreak, keyword->start, semicolon->end);
    return false;
  }
  // The loop's result register belongs to the frame just outside the loop body.
  if (brk.value != nullptr) {
    Register value;
    OSTREL_TRY_SET(value, e.emit_expression_reg(*brk.value, loop));
    e.op_3(range.start, range.end, OpCode::SetUpvalue, value, OpParam{1}, *loop);
  } else if (loop->value != 0) {
    e.op_3(range.start, range.end, OpCode::SetUpvalue, Register{0}, OpParam{1}, *loop);
  }
  e.op_0(keyword->start, keyword->end, OpCode::Break);
  return true;
}

OSTREL_NOINLINE Result<bool> emit_continue(Emitter& e, S::ContinueStatement& cont, LoopContext loop) {
  OSTREL_TOKEN(keyword, cont.keyword);
  if (!loop) {
    OSTREL_TOKEN(semicolon, cont.semicolon);
    e.collector.push(DiagnosticCode::UnexpectedContinue, keyword->start, semicolon->end);
    return false;
  }
  e.op_0(keyword->start, keyword->end, OpCode::Continue);
  return true;
}

// Where an assignment's value goes: the register t, and the store that writes it back after.
struct AssignTarget {
  Register value;
  std::optional<DeferredEmit> store;
  bool stop = false;  // the target is reported or meaningless: the value is not compiled
  // The target is a variable of this frame, written directly.
  bool local = false;
};

OpParam ordinal_param(const Token& field) {
  return OpParam{field.kind.get<TokenKind::Ordinal>().value};
}

// Both fill the caller's target in place: one returned by value was written field by field and
// copied out in wider loads, which waited on those stores.
Status resolve_variable_target(Emitter& e, const Token& token, bool compound, ByteRange range, AssignTarget& target) {
  const auto* identifier = token.kind.get_if<TokenKind::Identifier>();
  if (identifier == nullptr) {
    if (token.kind.is_keyword(Keyword::Global))
      e.collector.push(DiagnosticCode::MisuseOfGlobalKeyword, token.start, token.end);
    target.stop = true;
    return done();
  }
  auto found = e.scopes.find_variable(*identifier);
  if (!found) {
    e.collector.push(DiagnosticCode::UndefinedVariableAssignment, token.start, token.end);
    return done();
  }
  const auto [depth, variable] = *found;
  e.add_reference(*variable, compound ? DiagnosticCode::ReadWriteLocal : DiagnosticCode::WriteLocal, token.start,
                  token.end);
  // The outcome does not change the write: an assignment does not initialize.
  (void)e.check_variable_initialized(token.start, token.end, *variable, depth);
  if (!variable->mutable_) {
    e.collector.push(DiagnosticCode::ImmutableVariableAssignment, token.start, token.end);
    variable->put_decl_ref(e.collector);
    return done();
  }
  if (e.closures.size() == depth) {
    target.value = variable->register_;
    target.local = true;
    return done();
  }
  OSTREL_TRY_ASSIGN(target.value, e.closures.fresh_register());
  const OpParam distance{static_cast<std::int32_t>(e.closures.size() - depth)};
  e.op_3(range.start, range.end, OpCode::GetUpvalue, target.value, distance, variable->register_);
  DeferredEmit& store = target.store.emplace();
  store.kind = DeferredEmit::Kind::UpvalueStore;
  store.range = range;
  store.value = target.value;
  store.param = distance;
  store.key = variable->register_;
  return done();
}

Status resolve_target(Emitter& e, Expression& expression, bool compound, ByteRange range, LoopContext loop,
                      AssignTarget& target) {
  using E = Expression;
  if (auto* variable = expression.get_if<E::VariableExpr>()) {
    OSTREL_TOKEN(token, variable->name);
    return resolve_variable_target(e, *token, compound, range, target);
  }
  auto* field = expression.get_if<E::FieldAccessExpr>();
  auto* index = expression.get_if<E::IndexAccessExpr>();
  const bool object_is_global = (field != nullptr && is_global_expression(*field->object)) ||
                                (index != nullptr && is_global_expression(*index->object));
  if ((field == nullptr && index == nullptr) || object_is_global) {
    const ByteRange target_range = expression.range();
    e.collector.push(DiagnosticCode::UnassignableExpression, target_range.start, target_range.end);
    target.stop = true;
    return done();
  }
  DeferredEmit& store = target.store.emplace();
  store.range = range;
  if (field != nullptr) {
    OSTREL_TRY_ASSIGN(store.object, e.emit_expression_reg(*field->object, loop));
    OSTREL_TRY_ASSIGN(target.value, e.closures.fresh_register());
    OSTREL_TOKEN(name, field->name);
    if (const auto* identifier = name->kind.get_if<TokenKind::Identifier>()) {
      store.kind = DeferredEmit::Kind::FieldStore;
      store.param = e.name_param(*identifier);
      if (compound) e.op_3(range.start, range.end, OpCode::Get, target.value, store.object, store.param);
    } else if (name->kind.is<TokenKind::Ordinal>()) {
      store.kind = DeferredEmit::Kind::OrdinalFieldStore;
      store.param = ordinal_param(*name);
      if (compound) e.op_3(range.start, range.end, OpCode::GetIndex, target.value, store.object, store.param);
    } else {
      return failure("internal error: entered unreachable code: Expected identifier token");
    }
  } else {
    OSTREL_TRY_ASSIGN(store.object, e.emit_expression_reg(*index->object, loop));
    OSTREL_TRY_ASSIGN(store.key, e.emit_expression_reg(*index->index, loop));
    OSTREL_TRY_ASSIGN(target.value, e.closures.fresh_register());
    store.kind = DeferredEmit::Kind::IndexStore;
    if (compound) e.op_3(range.start, range.end, OpCode::GetDyn, target.value, store.object, store.key);
  }
  store.value = target.value;
  return done();
}

OSTREL_NOINLINE Status emit_assignment(Emitter& e, S::AssignStatement& assign, ByteRange range, LoopContext loop) {
  OSTREL_TOKEN(op_token, assign.op);
  const std::optional<Operator> op = op_token->kind.as_operator();
  const bool compound = !op || *op != Operator::Assign;
  AssignTarget target;
  OSTREL_TRY(resolve_target(e, *assign.target, compound, range, loop, target));
  if (target.stop) return done();
  const Register t = target.value;
  const std::optional<Operator> base = op ? compound_base(*op) : std::nullopt;
  if (op && *op == Operator::Assign) {
    OSTREL_TRY(e.emit_expression(*assign.value, t, loop));
  } else if (const auto code = base ? binary_op_code(*base) : std::nullopt) {
    Register value;
    OSTREL_TRY_SET(value, e.emit_expression_reg(*assign.value, loop));
    e.op_3(range.start, range.end, *code, t, t, value);
  } else if (const auto opener = base ? short_circuit_op_code(*base) : std::nullopt) {
    e.op_1(range.start, range.end, *opener, t);
    if (target.local && t.value != 0) {
      // The value may read the variable after writing its target (an array, a match, `y && x`),
      // so it is computed apart and copied in once complete.
      Register value;
      OSTREL_TRY_SET(value, e.closures.fresh_register());
      OSTREL_TRY(e.emit_expression(*assign.value, value, loop));
      e.op_2(range.start, range.end, OpCode::Assign, t, value);
    } else {
      OSTREL_TRY(e.emit_expression(*assign.value, t, loop));
    }
    e.op_0(range.start, range.end, OpCode::IfEnd);
  } else {
    e.unreachable(assign.op.range(), assign.op.range());
    return done();
  }
  if (target.store) OSTREL_TRY(target.store->run(e));
  return done();
}

}  // namespace

namespace {

// What a handler of emit_statement needs besides its node.
struct StatementContext {
  Emitter& e;
  Statement& whole;
  LoopContext loop;
};

// A lambda kept out of line (the attribute goes where a lambda's declarator allows it).
#define OSTREL_NOINLINE_LAMBDA __attribute__((noinline))

// The statement does not end control flow.
Result<bool> continues(Status status) {
  if (!status.ok()) return std::move(status).failure();
  return false;
}

}  // namespace

OSTREL_NOINLINE Result<bool> Emitter::emit_statement(Statement& statement, LoopContext loop) {
  if (!stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  using C = StatementContext;
  // Captureless handlers with the context passed alongside keep this recursive frame small. The
  // handlers that hold a Status stay out of line: inlined together, their temporaries would not
  // share slots and the frame would double.
  C context{*this, statement, loop};
  return visit_node(
      Overloaded{
          [](S::EmptyStatement&, C&) -> Result<bool> { return false; },
          [](S::ExpressionStatement& node, C& c) OSTREL_NOINLINE_LAMBDA {
            return continues(c.e.emit_expression(*node.expression, Register{0}, c.loop));
          },
          [](S::BlockExpressionStatement& node, C& c) OSTREL_NOINLINE_LAMBDA {
            return continues(c.e.emit_expression(*node.expression, Register{0}, c.loop));
          },
          [](S::ModStatement& node, C& c) OSTREL_NOINLINE_LAMBDA { return continues(emit_mod(c.e, node, c.loop)); },
          [](S::BindStatement& node, C& c) OSTREL_NOINLINE_LAMBDA { return continues(emit_bind(c.e, node, c.loop)); },
          [](S::RebindStatement& node, C& c) OSTREL_NOINLINE_LAMBDA {
            return continues(emit_rebind(c.e, node, c.loop));
          },
          [](S::ConstStatement& node, C& c) OSTREL_NOINLINE_LAMBDA {
            return continues(emit_const(c.e, node, c.loop));
          },
          [](S::AssignStatement& node, C& c) OSTREL_NOINLINE_LAMBDA {
            return continues(emit_assignment(c.e, node, c.whole.range(), c.loop));
          },
          [](S::FnStatement& node, C& c) OSTREL_NOINLINE_LAMBDA { return continues(emit_fn(c.e, node)); },
          [](S::ReturnStatement& node, C& c) OSTREL_NOINLINE_LAMBDA -> Result<bool> {
            OSTREL_TRY(emit_return(c.e, node, c.whole.range(), c.loop));
            return true;
          },
          [](S::BreakStatement& node, C& c) { return emit_break(c.e, node, c.whole.range(), c.loop); },
          [](S::ContinueStatement& node, C& c) { return emit_continue(c.e, node, c.loop); },
          // Its diagnostics came from the tree walk.
          [](S::Unknown&, C&) -> Result<bool> { return false; },
      },
      statement, context);
}

}  // namespace ostrel
