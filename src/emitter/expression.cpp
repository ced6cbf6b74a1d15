// Expression lowering: literals, variables and globals, accesses, operators, `is` tests.
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using E = Expression;
// SliceDyn and SliceExclusiveDyn: dst, object, start, end.
using SliceOp = OpFor<Register, Register, Register, Register>;

std::optional<double> numeric_literal_value(const Expression& expression) {
  const auto* literal = expression.get_if<E::LiteralExpr>();
  // A literal node without a token gives no value. So does a literal whose kind is not numeric,
  // such as a string, `nil` or `true`, because numeric_token_value returns nullopt for those.
  if (literal == nullptr || !literal->token) return std::nullopt;
  return numeric_token_value(literal->token.kind());
}

// `-` or `+` directly before a numeric literal: the signed value.
std::optional<double> signed_literal_value(const E::PrefixExpr& prefix) {
  if (!prefix.op) return std::nullopt;
  // Only unary `-` and `+` fold. `!` and `not` return nullopt here and are compiled as operators.
  const bool minus = prefix.op.kind().is_operator(Operator::Minus);
  if (!minus && !prefix.op.kind().is_operator(Operator::Plus)) return std::nullopt;
  const auto value = numeric_literal_value(*prefix.operand);
  if (!value) return std::nullopt;
  // Minus flips the sign bit. So `-0` folds to -0.0 and `-inf` folds to negative infinity.
  return minus ? flip_sign(*value) : *value;
}

// Register 0 discards what is written to it, yet the callers here keep an intermediate in the
// returned register (the object of an access, the left side of a short circuit). So when the
// caller passes 0, a fresh register is taken for that intermediate.
Result<Register> target_or_fresh(Emitter& e, Register target) {
  if (target.value != 0) return target;
  return e.closures.fresh_register();
}

OSTREL_NOINLINE Status emit_literal(Emitter& e, const E::LiteralExpr& literal, Register target) {
  OSTREL_TOKEN(token, literal.token);
  prefetch_ahead(token, token_lookahead_bytes);
  const TokenKind& kind = token->kind;
  // Numbers are read without numeric_token_value: its optional came back through the stack, and
  // reading it whole waited on the two narrower stores that made it. The kinds are tested most
  // frequent first; they exclude each other, so the order decides nothing else.
  if (const auto* ordinal = kind.get_if<TokenKind::Ordinal>()) {
    e.op_ordinal(token->start, token->end, target, ordinal->value);
  } else if (const auto* string = kind.get_if<TokenKind::PlainString>()) {
    e.op_string(token->start, token->end, target, string->value().view());
  } else if (const auto* number = kind.get_if<TokenKind::Number>()) {
    e.op_number(token->start, token->end, target, number->value());
  } else if (kind.is_keyword(Keyword::Nil)) {
    // `nil` is a copy of register 0, which reads as nil.
    e.op_2(token->start, token->end, OpCode::Assign, target, Register{0});
  } else if (kind.is_keyword(Keyword::True) || kind.is_keyword(Keyword::False)) {
    // Both boolean keywords share one op, and the flag is whether the keyword is `true`.
    e.op_bool(token->start, token->end, target, kind.is_keyword(Keyword::True));
  } else if (const auto value = numeric_token_value(kind)) {
    e.op_number(token->start, token->end, target, *value);
  } else {
    // Any other literal kind is reported as unreachable. The status is still done, and nothing is
    // written to the target.
    e.unreachable(literal.token.range(), literal.token.range());
  }
  return done();
}

// `global.name` and `global.0`: a read of the global of that name; the object is not compiled.
OSTREL_NOINLINE void emit_global_field(Emitter& e, const Token& field, Register target) {
  // Each `global.` field read is reported as a global variable use, over the field token only.
  e.collector.push(DiagnosticCode::GlobalVariable, field.start, field.end);
  if (const auto* identifier = field.kind.get_if<TokenKind::Identifier>()) {
    e.op_2(field.start, field.end, OpCode::GetGlobal, target, e.name_param(*identifier));
    return;
  }
  // An ordinal field becomes its decimal text, so `global.0` reads the global named "0". The kind
  // is known to be Ordinal here because emit_field_access rejects every other non-identifier kind
  // first.
  Text decimal;
  decimal += std::to_string(field.kind.get<TokenKind::Ordinal>().value);
  e.op_global(field.start, field.end, target, std::move(decimal));
}

OSTREL_NOINLINE Status emit_field_access(Emitter& e, E::FieldAccessExpr& access, Register target,
                                         LoopContext loop) {
  OSTREL_TOKEN(field, access.name);
  const auto* identifier = field->kind.get_if<TokenKind::Identifier>();
  const auto* ordinal = field->kind.get_if<TokenKind::Ordinal>();
  // This check comes before the global branch, which depends on the field being an identifier or
  // an ordinal.
  if (identifier == nullptr && ordinal == nullptr)
    return failure("internal error: entered unreachable code: Expected identifier token");
  if (is_global_expression(*access.object)) {
    emit_global_field(e, *field, target);
    return done();
  }
  Register object;
  // When the caller gives a target, the object is built in the target itself, so no extra register
  // is taken. Get or GetIndex then writes the field into that same register.
  OSTREL_TRY_SET(object, target_or_fresh(e, target));
  OSTREL_TRY(e.emit_expression(*access.object, object, loop));
  if (identifier != nullptr) {
    e.op_3(field->start, field->end, OpCode::Get, target, object, e.name_param(*identifier));
  } else {
    // A numeric field such as `.2` uses GetIndex, with the number as an immediate rather than a
    // name constant.
    e.op_3(field->start, field->end, OpCode::GetIndex, target, object, OpParam{ordinal->value});
  }
  return done();
}

OSTREL_NOINLINE Status emit_index_access(Emitter& e, E::IndexAccessExpr& access, Register target, LoopContext loop) {
  OSTREL_TOKEN(open, access.open);
  OSTREL_TOKEN(close, access.close);
  // `global[expr]` looks up a global by a computed key. The diagnostic spans the index expression,
  // and the `global` object is never compiled.
  if (is_global_expression(*access.object)) {
    const ByteRange index_range = access.index->range();
    e.collector.push(DiagnosticCode::GlobalDynamicAccess, index_range.start, index_range.end);
    Register key;
    OSTREL_TRY_SET(key, e.emit_expression_reg(*access.index, loop));
    e.op_2(open->start, close->end, OpCode::GetGlobalDyn, target, key);
    return done();
  }
  Register object;
  OSTREL_TRY_SET(object, target_or_fresh(e, target));
  // The object is compiled before the key, so its side effects run first. The key gets a register
  // of its own because the object's register must stay intact until GetDyn.
  OSTREL_TRY(e.emit_expression(*access.object, object, loop));
  Register key;
  OSTREL_TRY_SET(key, e.emit_expression_reg(*access.index, loop));
  e.op_3(open->start, close->end, OpCode::GetDyn, target, object, key);
  return done();
}

Result<Register> emit_slice_bound(Emitter& e, Expression* bound, LoopContext loop) {
  // An omitted bound is register 0, which reads as nil. For example, `a[..3]` passes nil as its
  // start.
  if (bound == nullptr) return Register{0};
  if (const auto* literal = bound->get_if<E::LiteralExpr>()) {
    OSTREL_TOKEN(token, literal->token);
    const TokenKind& kind = token->kind;
    // Only a bare literal is checked, so `-1` (a prefix expression) is never warned about. A
    // literal like `"a"` or `nan` is warned about but still compiled.
    if (!kind.is<TokenKind::Ordinal>() && !kind.is<TokenKind::Number>() && !kind.is_keyword(Keyword::Inf))
      e.collector.push(DiagnosticCode::NonNumberInRange, token->start, token->end);
  }
  return e.emit_expression_reg(*bound, loop);
}

OSTREL_NOINLINE Status emit_slice_access(Emitter& e, E::SliceAccessExpr& access, Register target, LoopContext loop) {
  OSTREL_TOKEN(open, access.open);
  OSTREL_TOKEN(close, access.close);
  Register object;
  // The object, the start and the end are compiled in that order, each into its own register.
  OSTREL_TRY_SET(object, e.emit_expression_reg(*access.object, loop));
  Register start;
  OSTREL_TRY_SET(start, emit_slice_bound(e, access.start, loop));
  Register end;
  OSTREL_TRY_SET(end, emit_slice_bound(e, access.end, loop));
  // Only `..<` selects the exclusive form. Any other operator, or a missing one, gives SliceDyn.
  const bool exclusive = access.op && access.op.kind().is_operator(Operator::DotDotLess);
  e.write_instruction(open->start, close->end,
                      exclusive ? SliceOp{OpCode::SliceExclusiveDyn} : SliceOp{OpCode::SliceDyn}, target, object,
                      start, end);
  return done();
}

OSTREL_NOINLINE Status emit_assert_non_nil(Emitter& e, E::AssertNonNilExpr& assert, Register target,
                                           LoopContext loop) {
  OSTREL_TOKEN(bang, assert.bang);
  Register value;
  // The operand lands in the target (or in a fresh register when the target is 0), and
  // AssertNonNil checks that register in place. No copy is made.
  OSTREL_TRY_SET(value, target_or_fresh(e, target));
  OSTREL_TRY(e.emit_expression(*assert.operand, value, loop));
  e.op_1(bang->start, bang->end, OpCode::AssertNonNil, value);
  return done();
}

OSTREL_NOINLINE Status emit_prefix(Emitter& e, E::PrefixExpr& prefix, const Expression& whole, Register target,
                                   LoopContext loop) {
  // `-3` or `+2.5` becomes one number constant spanning the whole expression, and no operand code
  // is emitted.
  if (const auto folded = signed_literal_value(prefix)) {
    const ByteRange range = whole.range();
    e.op_number(range.start, range.end, target, *folded);
    return done();
  }
  OSTREL_TOKEN(op, prefix.op);
  Register operand;
  OSTREL_TRY_SET(operand, e.emit_expression_reg(*prefix.operand, loop));
  // Not is the default, and it is kept for both `!` and `not`.
  OpFor<Register, Register> code = OpCode::Not;
  if (op->kind.is_operator(Operator::Plus)) {
    code = OpCode::Pos;
  } else if (op->kind.is_operator(Operator::Minus)) {
    code = OpCode::Neg;
  } else if (op->kind.is_keyword(Keyword::Not)) {
    // `not` compiles exactly like `!`, with an added suggestion to use the operator.
    e.collector.push(DiagnosticCode::PreferLogicalOperatorNot, op->start, op->end);
  } else if (!op->kind.is_operator(Operator::Bang)) {
    // An unknown operator is reported, and nothing is written to the target.
    e.unreachable(prefix.op.range(), prefix.op.range());
    return done();
  }
  e.op_2(op->start, op->end, code, target, operand);
  return done();
}

// `&&`, `||`, `??` and their keyword forms: the left value decides whether the right one runs.
OSTREL_NOINLINE Status emit_short_circuit(Emitter& e, E::InfixExpr& infix, const Token& op, Operator base, Register target,
                          LoopContext loop) {
  Register result;
  // Both sides write into the same register, so whichever side supplies the value, it ends up in
  // the result.
  OSTREL_TRY_SET(result, target_or_fresh(e, target));
  OSTREL_TRY(e.emit_expression(*infix.left, result, loop));
  // The op picked for the base operator tests the left value now held in `result`. The right
  // side's code that follows, up to IfEnd, is the part it decides on.
  e.op_1(op.start, op.end, *short_circuit_op_code(base), result);
  OSTREL_TRY(e.emit_expression(*infix.right, result, loop));
  // Only the bases for which short_circuit_converts holds turn the right value to a boolean. The
  // keyword forms arrive with the `&&` and `||` bases, so they convert exactly as those do.
  if (short_circuit_converts(base)) e.op_2(op.start, op.end, OpCode::ToBoolean, result, result);
  e.op_0(op.start, op.end, OpCode::IfEnd);
  return done();
}

OSTREL_NOINLINE Status emit_membership(Emitter& e, E::InfixExpr& infix, const Token& op, bool negated, Register target,
                       LoopContext loop) {
  ByteRange range{op.start, op.end};
  Register item;
  OSTREL_TRY_SET(item, e.emit_expression_reg(*infix.left, loop));
  // `x in global` compiles to InGlobal without evaluating `global`. Its range is widened to the
  // end of the right operand.
  if (is_global_expression(*infix.right)) {
    range.end = infix.right->range().end;
    e.op_2(range.start, range.end, OpCode::InGlobal, target, item);
  } else {
    Register container;
    OSTREL_TRY_SET(container, e.emit_expression_reg(*infix.right, loop));
    e.op_3(range.start, range.end, OpCode::In, target, item, container);
  }
  // `not in` is `in` followed by a Not of the target onto itself.
  if (negated) e.op_2(range.start, range.end, OpCode::Not, target, target);
  return done();
}

OSTREL_NOINLINE Status emit_infix(Emitter& e, E::InfixExpr& infix, Register target, LoopContext loop) {
  OSTREL_TOKEN(op, infix.op);
  if (const auto keyword = op->kind.as_keyword()) {
    switch (*keyword) {
      // The keywords `and` and `or` warn, then lower exactly as `&&` and `||`. Any other keyword
      // falls through to the unreachable report.
      case Keyword::And:
        e.collector.push(DiagnosticCode::PreferLogicalOperatorAnd, op->start, op->end);
        return emit_short_circuit(e, infix, *op, Operator::AndAnd, target, loop);
      case Keyword::Or:
        e.collector.push(DiagnosticCode::PreferLogicalOperatorOr, op->start, op->end);
        return emit_short_circuit(e, infix, *op, Operator::OrOr, target, loop);
      case Keyword::In:
        return emit_membership(e, infix, *op, false, target, loop);
      case Keyword::NotIn:
        return emit_membership(e, infix, *op, true, target, loop);
      default:
        break;
    }
  } else if (const auto symbol = op->kind.as_operator()) {
    // An operator in the binary table compiles its left operand and then its right operand, each
    // into its own register, and then emits one three-register op.
    if (const auto code = binary_op_code(*symbol)) {
      Register left;
      OSTREL_TRY_SET(left, e.emit_expression_reg(*infix.left, loop));
      Register right;
      OSTREL_TRY_SET(right, e.emit_expression_reg(*infix.right, loop));
      e.op_3(op->start, op->end, *code, target, left, right);
      return done();
    }
    if (short_circuit_op_code(*symbol)) return emit_short_circuit(e, infix, *op, *symbol, target, loop);
  }
  e.unreachable(infix.op.range(), infix.op.range());
  return done();
}

OSTREL_NOINLINE Status emit_is(Emitter& e, E::IsExpr& test, Register target, LoopContext loop) {
  Register value;
  // The pattern is matched against the operand's register and writes its result to the target. Any
  // names it binds are declared as expression bindings.
  OSTREL_TRY_SET(value, e.emit_expression_reg(*test.operand, loop));
  return e.emit_pattern(target, *test.pattern, value, VariableKind::ExpressionBinding);
}

// What read_in_place gives for a name it does not read. A plain register rather than an optional:
// the optional went through the stack and was read back whole, which waited on its two stores.
constexpr Register not_in_place{UINT32_MAX};

// A variable of the innermost scope is read where it lives: its register, or 0 when the read is
// refused. not_in_place for any other name, and for a name of another frame (bound by the
// iterable of the for loop whose scope is innermost).
Register read_in_place(Emitter& e, const Token& token, NameId id) {
  Variable* const local = e.scopes.find_in_innermost(id);
  if (local == nullptr) return not_in_place;
  // A variable whose closure_depth is below the current frame count lives in an enclosing frame.
  // Reading it needs GetUpvalue, so it is left to the general read.
  if (local->closure_depth < e.closures.size()) return not_in_place;
  e.add_reference(*local, DiagnosticCode::ReadLocal, token.start, token.end);
  // A read the initialization check refuses yields register 0, so the caller sees nil. The
  // reference has already been recorded on the line before.
  if (!e.check_variable_initialized(token.start, token.end, *local, e.closures.size())) return Register{0};
  return local->register_;
}

// Its diagnostics came from the tree walk; its value is nil.
OSTREL_NOINLINE Status emit_unknown(Emitter& e, const Expression& whole, Register target) {
  // The node's own range is used because an Unknown alternative carries no token of its own.
  e.write_instruction(whole.range(), OpCode::Assign, target, Register{0});
  return done();
}

}  // namespace

std::optional<double> numeric_token_value(const TokenKind& kind) noexcept {
  constexpr std::uint64_t quiet_nan_bits = 0x7FF8000000000000ULL;
  // Ordinals become doubles, and Number tokens give their stored value.
  if (const auto* ordinal = kind.get_if<TokenKind::Ordinal>()) return static_cast<double>(ordinal->value);
  if (const auto* number = kind.get_if<TokenKind::Number>()) return number->value();
  if (kind.is_keyword(Keyword::Nan)) return std::bit_cast<double>(quiet_nan_bits);
  if (kind.is_keyword(Keyword::Inf)) return std::numeric_limits<double>::infinity();
  return std::nullopt;
}

double flip_sign(double value) noexcept {
  constexpr std::uint64_t sign_bit = 0x8000000000000000ULL;
  // XOR with the sign bit negates any value, including zero and NaN. For example, 1.5 gives -1.5
  // and 0.0 gives -0.0.
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ sign_bit);
}

bool is_global_expression(const Expression& expression) noexcept {
  const auto* variable = expression.get_if<E::VariableExpr>();
  // Only a variable node whose name token is the `global` keyword counts. A missing name counts as
  // not global.
  return variable != nullptr && variable->name && variable->name.kind().is_keyword(Keyword::Global);
}

std::optional<std::int32_t> integer_literal(const Expression& expression) noexcept {
  std::optional<double> value = numeric_literal_value(expression);
  // A prefix node replaces the value from numeric_literal_value, which was empty for it, with its
  // signed value. So `-5` gives -5, while `!5` gives nothing.
  if (const auto* prefix = expression.get_if<E::PrefixExpr>()) value = signed_literal_value(*prefix);
  if (!value) return std::nullopt;
  const double v = *value;
  if (v - std::trunc(v) != 0) return std::nullopt;  // NaN and the infinities fail here too
  // The bounds are the int32 limits. -2147483648 passes, 2147483648 fails, and -0.0 passes and
  // becomes 0.
  if (v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

namespace {

// What a handler of emit_expression needs besides its node.
struct EmitContext {
  Emitter& e;
  // `whole` is the full Expression node. Handlers that need the range of the entire node, such as
  // prefix folding and Unknown, read it here, because each handler's `node` is only the
  // alternative.
  Expression& whole;
  Register target;
  LoopContext loop;
};

}  // namespace

OSTREL_NOINLINE Status Emitter::emit_expression(Expression& expression, Register target, LoopContext loop) {
  // Each nested expression passes through here, so a deep tree ends in a stack-exhausted failure
  // instead of running out of stack.
  if (!stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  prefetch_ahead(&expression, node_lookahead_bytes);
  using C = EmitContext;
  // The handlers capture nothing and receive the context as an argument of the visit: the visitor
  // lives in this frame at every level of the tree, and captures would make it large.
  C context{*this, expression, target, loop};
  // Exactly one handler runs, chosen by the node's alternative. A parenthesized node recurses with
  // the same target and loop context.
  return visit_node(
      Overloaded{
          [](E::LiteralExpr& node, C& c) { return emit_literal(c.e, node, c.target); },
          [](E::InterpolatedStringExpr& node, C& c) { return emit_interpolated_string(c.e, node, c.target, c.loop); },
          [](E::VariableExpr& node, C& c) { return c.e.emit_var_read(node.name, c.target); },
          [](E::ParenthesizedExpr& node, C& c) { return c.e.emit_expression(*node.inner, c.target, c.loop); },
          [](E::RecordExpr& node, C& c) { return emit_record(c.e, node, c.whole, c.target, c.loop); },
          [](E::ArrayExpr& node, C& c) { return emit_array(c.e, node, c.target, c.loop); },
          [](E::CallExpr& node, C& c) { return emit_call_expression(c.e, node, c.target, c.loop); },
          [](E::StringCallExpr& node, C& c) { return emit_string_call(c.e, node, c.target, c.loop); },
          [](E::ExtensionCallExpr& node, C& c) { return emit_extension_call(c.e, node, c.target, c.loop); },
          [](E::FieldAccessExpr& node, C& c) { return emit_field_access(c.e, node, c.target, c.loop); },
          [](E::IndexAccessExpr& node, C& c) { return emit_index_access(c.e, node, c.target, c.loop); },
          [](E::SliceAccessExpr& node, C& c) { return emit_slice_access(c.e, node, c.target, c.loop); },
          [](E::AssertNonNilExpr& node, C& c) { return emit_assert_non_nil(c.e, node, c.target, c.loop); },
          [](E::PrefixExpr& node, C& c) { return emit_prefix(c.e, node, c.whole, c.target, c.loop); },
          [](E::InfixExpr& node, C& c) { return emit_infix(c.e, node, c.target, c.loop); },
          [](E::IsExpr& node, C& c) { return emit_is(c.e, node, c.target, c.loop); },
          [](E::BlockExpr& node, C& c) { return emit_block_expression(c.e, node, c.whole, c.target, c.loop); },
          [](E::LoopExpr& node, C& c) { return emit_loop(c.e, node, c.target, c.loop); },
          [](E::WhileExpr& node, C& c) { return emit_while(c.e, node, c.target, c.loop); },
          [](E::ForInExpr& node, C& c) { return emit_for_in(c.e, node, c.target, c.loop); },
          [](E::IfExpr& node, C& c) { return emit_if(c.e, node, c.whole, c.target, c.loop); },
          [](E::ConditionalExpr& node, C& c) { return emit_conditional(c.e, node, c.whole, c.target, c.loop); },
          [](E::MatchExpr& node, C& c) { return emit_match(c.e, node, c.target, c.loop); },
          [](E::FnExpr& node, C& c) { return emit_fn_expression(c.e, node, c.target); },
          [](E::Unknown&, C& c) { return emit_unknown(c.e, c.whole, c.target); },
      },
      expression, context);
}

namespace {

// The read of a name into a fresh register.
OSTREL_NOINLINE Result<Register> emit_name_read_reg(Emitter& e, const Token& token,
                                                    const TokenKind::Identifier& identifier, NameId id) {
  Register result;
  OSTREL_TRY_SET(result, e.closures.fresh_register());
  // This path reaches emit_name_read without going through emit_expression's check, so the stack
  // is checked here.
  if (!e.stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  OSTREL_TRY(e.emit_name_read(token, identifier.text(), id, result));
  return result;
}

// emit_expression_reg of an identifier: its name is looked up once, for the read in place and,
// failing that, for the read into a fresh register (apart, so that the read in place, about half
// of them, does not pay for that frame).
OSTREL_NOINLINE Result<Register> emit_identifier_reg(Emitter& e, const Token& token,
                                                     const TokenKind::Identifier& identifier) {
  // The interned id serves both attempts, so a name that cannot be read in place is not looked up
  // twice.
  const NameId id = e.scopes.intern(identifier);
  // A refused read returns register 0 here, and that 0 is still returned as is.
  if (const Register in_place = read_in_place(e, token, id); in_place != not_in_place) return in_place;
  return emit_name_read_reg(e, token, identifier, id);
}

}  // namespace

// The register returned may be a local variable's own register rather than a fresh copy. Literals
// and all other nodes get a fresh register.
OSTREL_NOINLINE Result<Register> Emitter::emit_expression_reg(Expression& expression, LoopContext loop) {
  Expression* e = &expression;
  while (auto* parenthesized = e->get_if<E::ParenthesizedExpr>()) e = parenthesized->inner;
  if (const auto* variable = e->get_if<E::VariableExpr>()) {
    if (!variable->name) return null_token_failure();
    const Token& token = *variable->name;
    // Only identifiers take the name path. A bare `global` falls through to emit_expression, which
    // reaches emit_var_read and its misuse diagnostic.
    if (const auto* identifier = token.kind.get_if<TokenKind::Identifier>())
      return emit_identifier_reg(*this, token, *identifier);
  }
  Register result;
  OSTREL_TRY_SET(result, closures.fresh_register());
  // A literal, the other common operand, goes straight to its lowering: it has nothing below it
  // for the dispatch's stack check and prefetch to serve.
  if (const auto* literal = e->get_if<E::LiteralExpr>()) {
    OSTREL_TRY(emit_literal(*this, *literal, result));
    return result;
  }
  OSTREL_TRY(emit_expression(*e, result, loop));
  return result;
}

OSTREL_NOINLINE Status Emitter::emit_var_read(TokenRef name, Register target) {
  OSTREL_TOKEN(token, name);
  // A bare `global` used as a value is reported, and nothing is written to the target.
  if (token->kind.is_keyword(Keyword::Global)) {
    collector.push(DiagnosticCode::MisuseOfGlobalKeyword, token->start, token->end);
    return done();
  }
  const auto* identifier = token->kind.get_if<TokenKind::Identifier>();
  if (identifier == nullptr) return done();  // a keyword the parser has reported
  return emit_name_read(*token, identifier->text(), scopes.intern(*identifier), target);
}

Status Emitter::emit_name_read(const Token& token, std::string_view text, NameId id, Register target) {
  if (auto found = scopes.find_variable(id)) {
    const auto [depth, variable] = *found;
    add_reference(*variable, DiagnosticCode::ReadLocal, token.start, token.end);
    // A read refused by the initialization check writes no instruction.
    if (!check_variable_initialized(token.start, token.end, *variable, depth)) return done();
    // A variable of the current frame is copied from its register. Otherwise GetUpvalue reaches
    // out by the number of frames between the two; for example, 3 open frames and a depth of 1
    // give distance 2.
    if (closures.size() == depth) {
      op_2(token.start, token.end, OpCode::Assign, target, variable->register_);
    } else {
      const OpParam distance{static_cast<std::int32_t>(closures.size() - depth)};
      op_3(token.start, token.end, OpCode::GetUpvalue, target, distance, variable->register_);
    }
    return done();
  }
  // A name that no scope declares is read as a global.
  emit_global_read(token, text, id, target);
  return done();
}

void Emitter::emit_global_read(const Token& token, std::string_view text, NameId id, Register target) {
  collector.push(DiagnosticCode::GlobalVariable, token.start, token.end);
  op_2(token.start, token.end, OpCode::GetGlobal, target, name_param(id, text));
  // The misleading-nil hint is checked after the read is emitted, from the name's text.
  hint_mislead_nil(text, token.start, token.end);
}

// This yields the name of a global that the expression denotes, or an empty optional when it
// denotes none. An empty optional is returned for an identifier declared in any scope, and for a
// field that to_field_name cannot name.
Result<std::optional<CowText>> Emitter::emit_global_access(const Expression& expression) {
  if (const auto* access = expression.get_if<E::FieldAccessExpr>()) {
    if (!is_global_expression(*access->object)) return std::optional<CowText>{};
    OSTREL_TOKEN(field, access->name);
    auto name = field->kind.to_field_name();
    if (!name) return std::optional<CowText>{};
    collector.push(DiagnosticCode::GlobalVariable, field->start, field->end);
    return std::optional<CowText>{std::move(name->text)};
  }
  if (const auto* variable = expression.get_if<E::VariableExpr>()) {
    OSTREL_TOKEN(token, variable->name);
    const auto* identifier = token->kind.get_if<TokenKind::Identifier>();
    // A declared variable shadows the global, so it is not a global access. No diagnostic is
    // raised for it.
    if (identifier == nullptr || scopes.find_variable(*identifier)) return std::optional<CowText>{};
    collector.push(DiagnosticCode::GlobalVariable, token->start, token->end);
    hint_mislead_nil(identifier->text(), token->start, token->end);
    return std::optional<CowText>{CowText(identifier->text())};
  }
  return std::optional<CowText>{};
}

void Emitter::hint_mislead_nil(std::string_view name, std::uint64_t start, std::uint64_t end) {
  // The scan stops at the first match, so each name raises at most one diagnostic.
  for (const std::string_view misleading : misleading_nil_names) {
    if (name == misleading) {
      collector.push(DiagnosticCode::MisleadingNilVariable, start, end);
      return;
    }
  }
}

}  // namespace ostrel
