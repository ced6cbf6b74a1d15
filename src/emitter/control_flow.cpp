// Expression lowering: blocks, loops, `if`, the conditional, `match` and `fn` expressions.
//
// The bytecode has no jumps: control flow is nested blocks (If .. Else .. IfEnd, Loop .. LoopEnd).
// A loop body is a register frame of its own, so the code around it is reached through upvalues,
// and the loop head's register count is inserted behind the head once the body is written.
#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using E = Expression;

constexpr ByteRange at(std::uint64_t offset) { return ByteRange{offset, offset}; }

// The body of a loop, `fn` or match case is a block by construction of the parser.
E::BlockExpr* block_of(Expression* body) { return body != nullptr ? body->get_if<E::BlockExpr>() : nullptr; }

// A literal other than `true` or `false` as a condition is almost certainly a mistake.
Status check_literal_condition(Emitter& e, const Expression& condition) {
  const auto* literal = condition.get_if<E::LiteralExpr>();
  if (literal == nullptr) return done();
  OSTREL_TOKEN(token, literal->token);
  if (!token->kind.is_keyword(Keyword::True) && !token->kind.is_keyword(Keyword::False))
    e.collector.push(DiagnosticCode::NonBooleanInLogical, token->start, token->end);
  return done();
}

// LoopFor, LoopRange and LoopRangeExclusive: register count, then the iterable's two registers.
using IterationOp = OpFor<OpParam, Register, Register>;

// The operands a loop head gets once its body is complete.
struct LoopHead {
  InstructionHead head;
  // A `for` loop's op; a plain Loop without one.
  std::optional<IterationOp> iteration;
  Register first;
  Register second;
};

// The statements of the body (fn statements first), its tail into register 0 (a loop's value
// comes only from break), LoopEnd, the head's operands; then the loop's scope and frame close.
OSTREL_NOINLINE Status emit_loop_body(Emitter& e, E::BlockExpr& body, const Expression& whole_body,
                                      const LoopHead& head, Register result) {
  const std::uint64_t end = whole_body.range().end;
  OSTREL_TRY(e.emit_block(body.statements, body.value, end, Register{0}, LoopContext{result}));
  e.op_0(end, end, OpCode::LoopEnd);
  const std::uint64_t register_count = e.closures.back().register_count;
  if (head.iteration) {
    OSTREL_TRY(e.insert_loop_operands(head.head, *head.iteration, register_count, head.first, head.second));
  } else {
    OSTREL_TRY(e.insert_loop_operands(head.head, OpCode::Loop, register_count));
  }
  e.exit_scope();
  return e.closures.pop();
}

// After a while or for loop with a result register: a loop that ended without a break value
// takes its else block's value, or nil.
OSTREL_NOINLINE Status emit_loop_else(Emitter& e, const ElseBlock* else_block, Register result, ByteRange keyword) {
  if (result.value == 0) return done();
  e.write_instruction(keyword, OpCode::IfNotInit, result);
  if (else_block != nullptr) {
    // A break or continue in the else block belongs to no loop.
    OSTREL_TRY(e.emit_expression(*else_block->body, result, std::nullopt));
  } else {
    e.write_instruction(keyword, OpCode::Assign, result, Register{0});
  }
  e.write_instruction(keyword, OpCode::IfEnd);
  return done();
}

// Where a while or for loop leaves its value: the target, or a register of the enclosing frame
// when only the else block needs one, or nowhere.
Result<Register> loop_result(Emitter& e, Register target, const ElseBlock* else_block) {
  if (target.value != 0) return target;
  if (else_block != nullptr) return e.closures.fresh_register();
  return Register{0};
}

}  // namespace

OSTREL_NOINLINE Status emit_block_expression(Emitter& e, E::BlockExpr& block, const Expression& whole,
                                             Register target, LoopContext loop) {
  const ByteRange range = whole.range();
  e.enter_scope(range.start, range.end);
  OSTREL_TRY(e.declare_block(block.statements, block.value, nullptr));
  OSTREL_TRY(e.emit_block(block.statements, block.value, range.end, target, loop));
  e.exit_scope();
  return done();
}

OSTREL_NOINLINE Status emit_loop(Emitter& e, E::LoopExpr& node, Register target, LoopContext) {
  E::BlockExpr* body = block_of(node.body);
  if (body == nullptr) return done();
  OSTREL_TOKEN(keyword, node.keyword);
  e.push_loop_frame();
  const ByteRange body_range = node.body->range();
  e.enter_scope(body_range.start, body_range.end);
  LoopHead head;
  head.head = e.op_head(keyword->start, keyword->end, OpCode::Loop);
  OSTREL_TRY(e.declare_block(body->statements, body->value, nullptr));
  return emit_loop_body(e, *body, *node.body, head, target);
}

OSTREL_NOINLINE Status emit_while(Emitter& e, E::WhileExpr& node, Register target, LoopContext) {
  E::BlockExpr* body = block_of(node.body);
  if (body == nullptr) return done();
  OSTREL_TOKEN(keyword, node.keyword);
  const ByteRange keyword_range{keyword->start, keyword->end};
  if (target.value != 0) e.write_instruction(keyword_range, OpCode::Uninit, target);
  Register result;
  OSTREL_TRY_SET(result, loop_result(e, target, node.else_block));
  e.push_loop_frame();
  e.enter_scope(keyword->end, node.body->range().end);
  Register condition;
  OSTREL_TRY_SET(condition, e.closures.fresh_register());
  OSTREL_TRY(check_literal_condition(e, *node.condition));
  OSTREL_TRY(e.declare_expression(*node.condition));
  OSTREL_TRY(e.declare_block(body->statements, body->value, nullptr));
  LoopHead head;
  head.head = e.op_head(keyword->start, keyword->end, OpCode::Loop);
  OSTREL_TRY(e.emit_expression(*node.condition, condition, LoopContext{result}));
  const ByteRange condition_range = node.condition->range();
  e.write_instruction(condition_range, OpCode::IfNot, condition);
  e.write_instruction(condition_range, OpCode::Break);
  e.write_instruction(condition_range, OpCode::IfEnd);
  OSTREL_TRY(emit_loop_body(e, *body, *node.body, head, result));
  return emit_loop_else(e, node.else_block, result, keyword_range);
}

OSTREL_NOINLINE Status emit_for_in(Emitter& e, E::ForInExpr& node, Register target, LoopContext) {
  E::BlockExpr* body = block_of(node.body);
  if (body == nullptr) return done();
  OSTREL_TOKEN(keyword, node.keyword);
  const ByteRange keyword_range{keyword->start, keyword->end};
  // The scope belongs to the loop frame, which does not exist yet: the pattern's names get their
  // registers there when they are bound.
  const std::uint64_t loop_depth = e.closures.size() + 1;
  e.enter_scope(keyword->end, node.body->range().end, loop_depth);
  OSTREL_TRY(e.declare_pattern(*node.pattern, VariableKind::ExpressionBinding, TokenRef{}, nullptr));

  // The iterable runs in the enclosing frame, and so do the names its `is` tests bind; the loop
  // variables stay visible to it (and uninitialized).
  e.scopes.set_innermost_depth(e.closures.size());
  LoopHead head;
  if (auto* range = std::get_if<Range>(node.iterable)) {
    OSTREL_TRY(e.declare_expression(*range->start));
    OSTREL_TRY(e.declare_expression(*range->end));
    OSTREL_TRY_SET(head.first, e.emit_expression_reg(*range->start, std::nullopt));
    OSTREL_TRY_SET(head.second, e.emit_expression_reg(*range->end, std::nullopt));
    head.iteration = range->exclusive() ? IterationOp{OpCode::LoopRangeExclusive} : IterationOp{OpCode::LoopRange};
  } else {
    Expression& iterable = *std::get<Expression*>(*node.iterable);
    OSTREL_TRY(e.declare_expression(iterable));
    OSTREL_TRY_SET(head.first, e.emit_expression_reg(iterable, std::nullopt));
    head.iteration = IterationOp{OpCode::LoopFor};
  }
  e.scopes.set_innermost_depth(loop_depth);

  Register result;
  OSTREL_TRY_SET(result, loop_result(e, target, node.else_block));
  e.push_loop_frame();
  Register value;
  OSTREL_TRY_SET(value, e.closures.fresh_register());
  OSTREL_TRY(e.declare_block(body->statements, body->value, nullptr));
  if (target.value != 0) e.write_instruction(keyword_range, OpCode::Uninit, target);
  head.head = e.op_head(keyword->start, keyword->end, head.iteration->code());
  // Every turn binds the loop variables from the loop value.
  OSTREL_TRY(e.emit_pattern(Register{0}, *node.pattern, value, VariableKind::ExpressionBinding));
  OSTREL_TRY(emit_loop_body(e, *body, *node.body, head, result));
  return emit_loop_else(e, node.else_block, result, keyword_range);
}

OSTREL_NOINLINE Status emit_if(Emitter& e, E::IfExpr& node, const Expression& whole, Register target,
                               LoopContext loop) {
  OSTREL_TOKEN(keyword, node.keyword);
  const std::uint64_t end = whole.range().end;
  // Names bound by an `is` in the condition live in this scope, so both branches see them.
  e.enter_scope(keyword->end, end);
  OSTREL_TRY(check_literal_condition(e, *node.condition));
  OSTREL_TRY(e.declare_expression(*node.condition));
  Register condition;
  OSTREL_TRY_SET(condition, e.emit_expression_reg(*node.condition, loop));
  e.op_1(keyword->start, keyword->end, OpCode::If, condition);
  OSTREL_TRY(e.emit_expression(*node.then_block, target, loop));
  if (node.else_block != nullptr) {
    OSTREL_TOKEN(else_token, node.else_block->else_token);
    e.op_0(else_token->start, else_token->end, OpCode::Else);
    OSTREL_TRY(e.emit_expression(*node.else_block->body, target, loop));
  } else if (target.value != 0) {
    e.op_0(keyword->start, keyword->end, OpCode::Else);
    e.op_2(keyword->start, keyword->end, OpCode::Assign, target, Register{0});
  }
  e.write_instruction(at(end), OpCode::IfEnd);
  e.exit_scope();
  return done();
}

OSTREL_NOINLINE Status emit_conditional(Emitter& e, E::ConditionalExpr& node, const Expression& whole,
                                        Register target, LoopContext loop) {
  OSTREL_TOKEN(question, node.question);
  OSTREL_TOKEN(colon, node.colon);
  const ByteRange range = whole.range();
  e.enter_scope(range.start, range.end);
  OSTREL_TRY(check_literal_condition(e, *node.condition));
  OSTREL_TRY(e.declare_expression(*node.condition));
  OSTREL_TRY(e.declare_expression(*node.then_expression));
  OSTREL_TRY(e.declare_expression(*node.else_expression));
  Register condition;
  OSTREL_TRY_SET(condition, e.emit_expression_reg(*node.condition, loop));
  e.op_1(question->start, question->end, OpCode::If, condition);
  OSTREL_TRY(e.emit_expression(*node.then_expression, target, loop));
  e.op_0(colon->start, colon->end, OpCode::Else);
  OSTREL_TRY(e.emit_expression(*node.else_expression, target, loop));
  e.write_instruction(at(range.end), OpCode::IfEnd);
  e.exit_scope();
  return done();
}

namespace {

// One case: IfNot done { test into done; [If done { guard into done }]; If done { body into T } }.
// Once a case has matched the flag stays true and every later case is skipped.
OSTREL_NOINLINE Status emit_match_case(Emitter& e, MatchCase& match_case, Register subject, Register matched,
                                       Register target, LoopContext loop) {
  E::BlockExpr* body = block_of(match_case.body);
  if (body == nullptr) return done();
  OSTREL_TOKEN(keyword, match_case.case_token);
  OSTREL_TOKEN(close, body->close);
  const ByteRange body_range = match_case.body->range();
  e.enter_scope(keyword->end, close->end);
  OSTREL_TRY(e.declare_pattern(*match_case.pattern, VariableKind::ExpressionBinding, TokenRef{}, nullptr));
  if (match_case.guard != nullptr) OSTREL_TRY(e.declare_expression(*match_case.guard));
  OSTREL_TRY(e.declare_block(body->statements, body->value, nullptr));
  e.op_1(keyword->start, keyword->end, OpCode::IfNot, matched);
  OSTREL_TRY(e.emit_pattern(matched, *match_case.pattern, subject, VariableKind::ExpressionBinding));
  if (match_case.guard != nullptr) {
    OSTREL_TOKEN(if_token, match_case.if_token);
    e.op_1(if_token->start, if_token->end, OpCode::If, matched);
    OSTREL_TRY(e.emit_expression(*match_case.guard, matched, loop));
    e.write_instruction(at(body_range.start), OpCode::IfEnd);
  }
  e.op_1(keyword->start, keyword->end, OpCode::If, matched);
  OSTREL_TRY(e.emit_block(body->statements, body->value, body_range.end, target, loop));
  e.write_instruction(at(body_range.end), OpCode::IfEnd);
  e.write_instruction(at(body_range.end), OpCode::IfEnd);
  e.exit_scope();
  return done();
}

}  // namespace

OSTREL_NOINLINE Status emit_match(Emitter& e, E::MatchExpr& node, Register target, LoopContext loop) {
  OSTREL_TOKEN(keyword, node.keyword);
  const ByteRange keyword_range{keyword->start, keyword->end};
  // The subject's `is` bindings and checks, like every other part of a control-flow expression.
  OSTREL_TRY(e.declare_expression(*node.subject));
  Register subject;
  OSTREL_TRY_SET(subject, e.emit_expression_reg(*node.subject, loop));
  Register matched;
  OSTREL_TRY_SET(matched, e.closures.fresh_register());
  e.op_bool(keyword->start, keyword->end, matched, false);
  // An unmatched match yields nil.
  if (target.value != 0) e.write_instruction(keyword_range, OpCode::Assign, target, Register{0});
  if (node.cases.empty()) {
    e.collector.push(DiagnosticCode::MatchExpressionHasNoCases, keyword->start, keyword->end);
    return done();
  }
  for (MatchCase& match_case : node.cases) OSTREL_TRY(emit_match_case(e, match_case, subject, matched, target, loop));
  return done();
}

OSTREL_NOINLINE Status emit_fn_expression(Emitter& e, E::FnExpr& node, Register target) {
  E::BlockExpr* body = block_of(node.body);
  if (body == nullptr) return done();
  OSTREL_TOKEN(keyword, node.keyword);
  OSTREL_TOKEN(close, body->close);
  return e.emit_fn_like(target, at(keyword->start), ByteRange{keyword->end, close->start}, node.parameters,
                        body->statements, body->value);
}

}  // namespace ostrel
