// Pattern lowering. With target 0 a pattern destructures its value (let, rebinding, parameters);
// otherwise it also computes into the target whether the value matches, binding as it goes.
#include <bit>
#include <limits>
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using P = Pattern;

// The comparison a relation pattern writes: the binary operator table restricted to `==` .. `<=`.
constexpr std::optional<BinaryOp> relation_op_code(Operator op) {
  // Relation patterns take only `==` .. `<=`. Without this filter, an arithmetic operator token
  // would get its three-register instruction from the shared binary table; filtered out, it
  // reaches the unreachable report in emit_relation_test instead.
  if (!is_relation(op)) return std::nullopt;
  return binary_op_code(op);
}
// These pin each relation to its instruction at build time, so a reordered operator table stops
// compilation rather than silently changing what `<`, `!=`, `Matches` or `NotMatches` test.
static_assert(relation_op_code(Operator::Equal) == OpCode::Eq);
static_assert(relation_op_code(Operator::NotEqual) == OpCode::Neq);
static_assert(relation_op_code(Operator::Matches) == OpCode::Aeq);
static_assert(relation_op_code(Operator::NotMatches) == OpCode::Naeq);
static_assert(relation_op_code(Operator::Greater) == OpCode::Gt);
static_assert(relation_op_code(Operator::GreaterEqual) == OpCode::Gte);
static_assert(relation_op_code(Operator::Less) == OpCode::Lt);
static_assert(relation_op_code(Operator::LessEqual) == OpCode::Lte);
static_assert(!relation_op_code(Operator::Plus) && !relation_op_code(Operator::Assign));

// The message of the internal failure returned when an array pattern holds a second spread after
// its first.
const char* const unreachable_message = "internal error: entered unreachable code";

// Strips any depth of parentheses, so `((x))` yields the BindPattern `x`. emit_pattern and
// emit_not rely on this to see the real node kind.
Pattern& unparenthesized(Pattern& pattern) {
  Pattern* inner = &pattern;
  while (auto* parenthesized = inner->get_if<P::ParenthesizedPattern>()) inner = parenthesized->inner;
  return *inner;
}

// True only for the keyword `nil` written as a literal. A literal pattern whose token is missing
// counts as not nil.
bool is_nil_literal(const Pattern& pattern) {
  const auto* literal = pattern.get_if<P::LiteralPattern>();
  return literal != nullptr && literal->literal && literal->literal.kind().is_keyword(Keyword::Nil);
}

// The number of closures between the current function and the one that owns a variable. With 3
// closures open and the variable found at depth 1, the distance is 2.
OpParam frame_distance(const Emitter& e, std::uint64_t depth) {
  return OpParam{static_cast<std::int32_t>(e.closures.size() - depth)};
}

// Stores `value` (0: nil) into a variable found at closure depth `depth`.
void write_variable(Emitter& e, const Variable& variable, std::uint64_t depth, Register value, ByteRange range) {
  // A depth equal to the closure count means the variable lives in the current function's frame,
  // so a plain register Assign is enough. A shallower depth belongs to an enclosing function and
  // needs SetUpvalue with the frame distance.
  if (e.closures.size() == depth) {
    e.write_instruction(range, OpCode::Assign, variable.register_, value);
  } else {
    e.write_instruction(range, OpCode::SetUpvalue, value, frame_distance(e, depth), variable.register_);
  }
}

// Pushes a diagnostic that spans the whole range.
void report(Emitter& e, DiagnosticCode code, ByteRange range) { e.collector.push(code, range.start, range.end); }

// A part that can fail to match, where nothing may fail.
void report_refutable(Emitter& e, ByteRange range) {
  // Used only while destructuring (target 0), on a part that could only succeed or fail. The
  // literal, relation and range parts then write no instructions at all.
  report(e, DiagnosticCode::UnnecessaryIrrefutablePattern, range);
}

// Anything matches: true, when a result is wanted.
OSTREL_NOINLINE Status emit_always_matches(Emitter& e, const Pattern& pattern, Register target) {
  // While destructuring (target 0) nothing is written, so `_` and an empty pattern cost no
  // instruction.
  if (target.value != 0) e.write_instruction(pattern.range(), OpCode::Constant, target, e.boolean_param(true));
  return done();
}

// `Same` (or `Nsame`) of the value and a literal or constant; nil is register 0.
OSTREL_NOINLINE Status emit_identity_test(Emitter& e, Pattern& operand, ByteRange range, BinaryOp op, Register target,
                                          Register value) {
  // Nil needs no constant: register 0 is nil, so `nil` is compared with it directly.
  if (is_nil_literal(operand)) {
    e.write_instruction(range, op, target, Register{0}, value);
    return done();
  }
  // Any other literal, or a constant read from its variable, is loaded into a fresh register
  // first. The Constant that emit_literal_constant returns is not needed for an identity test.
  Register literal;
  OSTREL_TRY_SET(literal, e.closures.fresh_register());
  OSTREL_TRY(e.emit_literal_constant(operand, literal));
  e.write_instruction(range, op, target, literal, value);
  return done();
}

// Literals and constants compare by identity; they cannot be destructured.
OSTREL_NOINLINE Status emit_literal_test(Emitter& e, Pattern& pattern, Register target, Register value) {
  // Destructuring against a literal can neither bind nor test anything. Only the diagnostic
  // remains, and `value` is left unused.
  if (target.value == 0) {
    report_refutable(e, pattern.range());
    return done();
  }
  return emit_identity_test(e, pattern, pattern.range(), OpCode::Same, target, value);
}

// An absent `kind` means a rebinding of an existing variable, which must be initialized and
// mutable. A present `kind` means a declaration (let or parameter), which initializes the variable
// first. Either way the value is stored into the variable found by name.
OSTREL_NOINLINE Status emit_bind(Emitter& e, const P::BindPattern& bind, const Pattern& pattern, Register target,
                                 Register value, std::optional<VariableKind> kind) {
  OSTREL_TOKEN(name, bind.name);
  const auto* identifier = name->kind.get_if<TokenKind::Identifier>();
  // A name token that is no identifier binds nothing and writes no test result.
  if (identifier == nullptr) return done();
  const ByteRange range = pattern.range();
  // A binding always matches, so true is written before the lookup. An undefined or immutable
  // variable therefore still leaves the test result set.
  if (target.value != 0) e.write_instruction(range, OpCode::Constant, target, e.boolean_param(true));
  auto found = e.scopes.find_variable(*identifier);
  if (!found) {
    e.collector.push(DiagnosticCode::UndefinedVariableAssignment, name->start, name->end);
    return done();
  }
  const auto [depth, variable] = *found;
  if (!kind) {
    // The write is recorded as a reference before any check, so even a rejected assignment counts
    // as a use. When check_variable_initialized returns false, the store is skipped.
    e.add_reference(*variable, DiagnosticCode::WriteLocal, name->start, name->end);
    if (!e.check_variable_initialized(name->start, name->end, *variable, depth)) return done();
    if (!variable->mutable_) {
      e.collector.push(DiagnosticCode::ImmutableVariableAssignment, name->start, name->end);
      variable->put_decl_ref(e.collector);
      return done();
    }
  } else {
    // The variable is marked initialized before the store. A failure here propagates out of
    // emit_pattern.
    OSTREL_TRY(e.closures.initialize_variable(*variable));
  }
  write_variable(e, *variable, depth, value, range);
  return done();
}

// A pattern such as `< 3` matches when the value has the operand's type and the comparison holds.
// The comparison runs only after the type guard, so a mismatch leaves target false.
OSTREL_NOINLINE Status emit_relation_test(Emitter& e, P::RelationPattern& relation, const Pattern& pattern,
                                          Register target, Register value) {
  if (target.value == 0) {
    report_refutable(e, pattern.range());
    return done();
  }
  OSTREL_TOKEN(op_token, relation.op);
  const std::optional<Operator> op = op_token->kind.as_operator();
  // An operator token outside `==` .. `<=`, or a token that is no operator, yields no code. It is
  // reported as unreachable, and nothing is written into target.
  const std::optional<BinaryOp> code = op ? relation_op_code(*op) : std::nullopt;
  if (!code) {
    e.unreachable(relation.op.range(), relation.operand->range());
    return done();
  }
  // The operand register is filled before the guard: with its constant for a literal, or by
  // reading its variable for a constant pattern.
  Register operand;
  OSTREL_TRY_SET(operand, e.closures.fresh_register());
  std::optional<Constant> literal;
  OSTREL_TRY_SET(literal, e.emit_literal_constant(*relation.operand, operand));
  // A constant pattern has no compile-time value, so its type is compared with the value's type at
  // run time. A literal's known type selects a single type test instead.
  if (!literal) {
    OSTREL_TRY(e.emit_constant_guard(target, pattern, value, operand));
  } else {
    const ConstantTag tag = constant_tag(*literal);
    // Nil and the booleans have no order. `< true` is reported but `== true` is not, since only
    // operators with the Comparison property order their operands.
    const bool not_ordered = tag == ConstantTag::Nil || tag == ConstantTag::True || tag == ConstantTag::False;
    if (not_ordered && has_property(*op, OperatorProperty::Comparison))
      report(e, DiagnosticCode::NonNumberOrStringInComparison, relation.operand->range());
    e.emit_literal_guard(target, pattern, value, std::move(*literal));
  }
  const ByteRange range = pattern.range();
  // The comparison runs only when the guard left true in target, and then overwrites it; otherwise
  // target keeps the guard's false. For `>= 10`, Gte never runs on a value that failed IsNumber.
  e.write_instruction(range, OpCode::If, target);
  e.write_instruction(range, *code, target, value, operand);
  e.op_0(range.start, range.end, OpCode::IfEnd);
  return done();
}

// Only literal bounds are checked. A constant, or a literal pattern without a token, passes. A
// literal must be an ordinal, a number or `inf`, so a string, a boolean or nil is reported.
bool is_number_bound(const Pattern& bound) {
  const auto* literal = bound.get_if<P::LiteralPattern>();
  if (literal == nullptr || !literal->literal) return true;  // constants are not checked
  const TokenKind& kind = literal->literal.kind();
  return kind.is<TokenKind::Ordinal>() || kind.is<TokenKind::Number>() || kind.is_keyword(Keyword::Inf);
}

OSTREL_NOINLINE Status emit_range_test(Emitter& e, P::RangePattern& node, const Pattern& pattern, Register target,
                                       Register value) {
  if (target.value == 0) {
    report_refutable(e, pattern.range());
    return done();
  }
  // Non-number bounds are only reported. Lowering goes on, and the run-time guard decides.
  for (const Pattern* bound : {node.lower, node.upper})
    if (!is_number_bound(*bound)) report(e, DiagnosticCode::NonNumberInRange, bound->range());
  // Both registers first hold the bounds and are then overwritten with the two half-tests, so no
  // further registers are needed.
  Register low;
  OSTREL_TRY_SET(low, e.closures.fresh_register());
  Register high;
  OSTREL_TRY_SET(high, e.closures.fresh_register());
  // The value must be a number before any comparison. The bounds are loaded only inside the If, so
  // a non-number skips loading them too.
  e.emit_literal_guard(target, pattern, value, NumberConstant{});
  const ByteRange range = pattern.range();
  e.write_instruction(range, OpCode::If, target);
  OSTREL_TRY(e.emit_literal_constant(*node.lower, low));
  OSTREL_TRY(e.emit_literal_constant(*node.upper, high));
  // `..<` excludes the upper bound. For `1..<5` and the value 5: low becomes 1 <= 5, true; high
  // becomes 5 > 5, false; target is false. For `1..5`, high is 5 >= 5 and target is true.
  const bool exclusive = node.op && node.op.kind().is_operator(Operator::DotDotLess);
  e.write_instruction(range, OpCode::Lte, low, low, value);
  e.write_instruction(range, exclusive ? BinaryOp{OpCode::Gt} : BinaryOp{OpCode::Gte}, high, high, value);
  e.write_instruction(range, OpCode::And, target, low, high);
  e.op_0(range.start, range.end, OpCode::IfEnd);
  return done();
}

// `and` and `or`: both sides always run (and bind); in a test their results are combined.
OSTREL_NOINLINE Status emit_both_sides(Emitter& e, Pattern& left, TokenRef op, Pattern& right, Register target,
                                       Register value, std::optional<VariableKind> kind) {
  // When destructuring, both sides simply run one after the other with target 0, and nothing is
  // combined.
  if (target.value == 0) {
    OSTREL_TRY(e.emit_pattern(target, left, value, kind));
    return e.emit_pattern(target, right, value, kind);
  }
  // The right side's register is taken before either side is lowered. The left side writes
  // straight into target, and target is then combined in place with the right side's result.
  Register right_result;
  OSTREL_TRY_SET(right_result, e.closures.fresh_register());
  OSTREL_TRY(e.emit_pattern(target, left, value, kind));
  OSTREL_TRY(e.emit_pattern(right_result, right, value, kind));
  OSTREL_TOKEN(op_token, op);
  // Any operator token other than the keyword `and` combines with Or.
  const BinaryOp combine = op_token->kind.is_keyword(Keyword::And) ? BinaryOp{OpCode::And} : BinaryOp{OpCode::Or};
  e.write_instruction(op.range(), combine, target, target, right_result);
  return done();
}

OSTREL_NOINLINE Status emit_not(Emitter& e, P::NotPattern& node, const Pattern& pattern, Register target,
                                Register value, std::optional<VariableKind> kind) {
  // The `not` token is checked before the mode split, so a missing token fails in both modes.
  OSTREL_TOKEN(not_token, node.op);
  if (target.value == 0) {
    // Destructuring a `not` is reported at its token, yet its operand is still destructured, so
    // its names still get bound.
    report_refutable(e, node.op.range());
    return e.emit_pattern(target, *node.operand, value, kind);
  }
  Pattern& inner = unparenthesized(*node.operand);
  // A negated literal or constant becomes one Nsame over the whole pattern range, instead of a
  // Same followed by Not. Parentheses are looked through, so `not (nil)` also compares with
  // register 0.
  if (inner.is<P::LiteralPattern>() || inner.is<P::ConstantPattern>())
    return emit_identity_test(e, inner, pattern.range(), OpCode::Nsame, target, value);
  // Any other operand is tested into target, and Not then inverts target in place. The operand's
  // bindings happen whatever the result.
  OSTREL_TRY(e.emit_pattern(target, inner, value, kind));
  e.op_2(not_token->start, not_token->end, OpCode::Not, target, target);
  return done();
}

// ---- Arrays.

struct ArrayLowering {
  Register value;
  Register tested;        // the array's result: the target in a test, else a register of its own
  Register element_test;  // each element's result; 0 when destructuring
  // Absent for a rebinding and present for a declaration; it is passed on unchanged to every
  // element.
  std::optional<VariableKind> kind;
};

// One element read at `index` (negative: from the end) and matched.
OSTREL_NOINLINE Status emit_array_element(Emitter& e, const ArrayLowering& array, const ListItem<PatternElement>& item,
                                          Pattern& element, OpParam index) {
  const ByteRange range = range_of(item);
  Register slot;
  // Each element gets its own slot register, which the element pattern then destructures or tests.
  OSTREL_TRY_SET(slot, e.closures.fresh_register());
  e.write_instruction(range, OpCode::GetIndex, slot, array.value, index);
  OSTREL_TRY(e.emit_pattern(array.element_test, element, slot, array.kind));
  // In a test, the array's result accumulates with And. One failing element fails the whole array,
  // while later elements still run and bind.
  if (array.element_test.value != 0)
    e.write_instruction(range, OpCode::And, array.tested, array.tested, array.element_test);
  return done();
}

// The rest between `before` leading and `after` trailing elements.
OSTREL_NOINLINE Status emit_array_rest(Emitter& e, const ArrayLowering& array, const ListItem<PatternElement>& item,
                                       std::size_t before, std::size_t after) {
  // Only the spread item is passed here, so the std::get finds its alternative. A bare `..` (an
  // empty pattern) skips the slice entirely.
  const auto& spread = std::get<SpreadElement<Pattern>>(item.item);
  if (spread.value->is<P::EmptyPattern>()) return done();
  Register rest;
  OSTREL_TRY_SET(rest, e.closures.fresh_register());
  const ByteRange range = range_of(item.item);
  OpParam from;
  OSTREL_TRY_SET(from, count_param(before));
  OpParam to;  // ~after: the last element that still belongs to the rest, counted from the end
  // count_param can fail, which ends the lowering. For `[a, b, ..r, c]`, before is 2 and after is
  // 1, so from is 2 and to is -2. On `[1, 2, 3, 4, 5]` the rest is then `[3, 4]`.
  OSTREL_TRY_SET(to, count_param(after + 1));
  to.value = -to.value;
  // The ends that are cut choose the instruction. Both ends use the four-operand form op_4 writes;
  // only leading elements use SliceEnd with `from`; only trailing elements use SliceStart with
  // `to`. A lone `[..r]` takes the whole array with Assign.
  if (before > 0 && after > 0) {
    e.op_4(range.start, range.end, rest, array.value, from, to);
  } else if (before > 0) {
    e.write_instruction(range, OpCode::SliceEnd, rest, array.value, from);
  } else if (after > 0) {
    e.write_instruction(range, OpCode::SliceStart, rest, array.value, to);
  } else {
    e.write_instruction(range, OpCode::Assign, rest, array.value);
  }
  // The rest is then matched like any other element, with the same And accumulation in a test.
  OSTREL_TRY(e.emit_pattern(array.element_test, *spread.value, rest, array.kind));
  if (array.element_test.value != 0)
    e.write_instruction(range_of(item), OpCode::And, array.tested, array.tested, array.element_test);
  return done();
}

OSTREL_NOINLINE Status emit_array_length_test(Emitter& e, ByteRange range, Register target, Register value,
                                              std::size_t expected, bool at_least) {
  // The length is read only while target is still true, so a non-array or a failed element skips
  // the Length.
  e.write_instruction(range, OpCode::If, target);
  Register length;
  OSTREL_TRY_SET(length, e.closures.fresh_register());
  e.write_instruction(range, OpCode::Length, length, value);
  Register count;
  OSTREL_TRY_SET(count, e.closures.fresh_register());
  e.write_instruction(range, OpCode::Constant, count, e.number_param(static_cast<double>(expected)));
  // With a spread the array must hold at least the fixed elements; without one it must hold
  // exactly that many. `[a, ..r, b]` needs length >= 2, and `[a, b]` needs length == 2.
  e.write_instruction(range, at_least ? BinaryOp{OpCode::Gte} : BinaryOp{OpCode::Eq}, target, length, count);
  e.op_0(range.start, range.end, OpCode::IfEnd);
  return done();
}

// Elements are read first, inside the IsArray branch, and the length is checked afterwards. A
// non-array resets every binding through the Else branch.
OSTREL_NOINLINE Status emit_array_pattern(Emitter& e, P::ArrayPattern& node, Pattern& pattern, Register target,
                                          Register value, std::optional<VariableKind> kind) {
  const std::size_t count = node.items.size();
  std::size_t spread = 0;
  while (spread < count && !std::holds_alternative<SpreadElement<Pattern>>(node.items[spread].item)) ++spread;
  // spread is the index of the first spread item, or count when there is none.
  const bool has_spread = spread < count;
  // after counts the items behind the spread: `[a, ..r, b, c]` has count 4, spread 1 and after 2.
  const std::size_t after = has_spread ? count - spread - 1 : 0;
  const ByteRange range = pattern.range();
  const bool test = target.value != 0;

  // In a test, the IsArray result goes straight into target. Destructuring still needs a register
  // of its own to branch on, since a non-array must reset the bindings.
  ArrayLowering array{value, target, Register{0}, kind};
  if (!test) OSTREL_TRY_SET(array.tested, e.closures.fresh_register());
  e.write_instruction(range, OpCode::IsArray, array.tested, value);
  e.write_instruction(range, OpCode::If, array.tested);
  // Per-element results are only needed in a test. Destructuring leaves element_test at 0, so the
  // elements only bind.
  if (test) OSTREL_TRY_SET(array.element_test, e.closures.fresh_register());
  // Leading elements before the spread, or all elements when there is none, are read at 0, 1, and
  // so on.
  for (std::size_t i = 0; i < spread; ++i) {
    OpParam index;
    OSTREL_TRY_SET(index, count_param(i));
    OSTREL_TRY(emit_array_element(e, array, node.items[i], *std::get<PlainElement<Pattern>>(node.items[i].item).element,
                                  index));
  }
  if (has_spread) {
    // Trailing elements from the last one, at -1, -2, ...
    for (std::size_t i = count - 1; i > spread; --i) {
      // A second spread among the trailing items has no index from the end, so it stops lowering
      // with an internal failure.
      const auto* plain = std::get_if<PlainElement<Pattern>>(&node.items[i].item);
      if (plain == nullptr) return failure(unreachable_message);
      OpParam index;
      // For count 4, the last item (i 3) is read at -1 and the one before it at -2.
      OSTREL_TRY_SET(index, count_param(count - i));
      index.value = -index.value;
      OSTREL_TRY(emit_array_element(e, array, node.items[i], *plain->element, index));
    }
    // The rest is sliced only after the trailing elements have been read, with the leading and
    // trailing counts as its bounds.
    OSTREL_TRY(emit_array_rest(e, array, node.items[spread], spread, after));
  }
  e.op_0(range.start, range.end, OpCode::Else);
  // When the value is no array, every name the pattern would bind is written nil, so no binding
  // keeps an earlier value.
  OSTREL_TRY(e.emit_failed_pattern(pattern, kind));
  e.op_0(range.start, range.end, OpCode::IfEnd);
  const std::size_t fixed = spread + after;
  // In a test, the length is checked unless the pattern is a lone `[..r]`, which matches any
  // length. `[]` (no spread, fixed 0) still checks length == 0.
  if (test && (!has_spread || fixed > 0)) return emit_array_length_test(e, range, target, value, fixed, has_spread);
  return done();
}

// ---- Records.

struct RecordLowering {
  Register target;
  Register value;
  Register element_test;   // each field's result; 0 when destructuring
  Register expected_size;  // exact-size mode (a test without a rest); 0 otherwise
  std::optional<VariableKind> kind;
  bool keep_keys = false;  // the rest is bound: the keys before it are collected for Omit
  // The key operands of the fields matched so far, in order; they are handed to Omit when the rest
  // is reached.
  Vector<OpParam> keys;

  // A nonzero target marks test mode, as for every pattern.
  bool test() const noexcept { return target.value != 0; }
};

// A field read by name (constant `key`) and matched; `separator` is `:` or `?:`.
OSTREL_NOINLINE Status emit_record_field(Emitter& e, RecordLowering& record, ByteRange range, TokenRef separator_ref,
                                         OpParam key, Pattern& value_pattern) {
  OSTREL_TOKEN(separator_token, separator_ref);
  const Token& separator = *separator_token;
  // `?:` marks an optional field and `:` a required one.
  const bool optional = separator.kind.is_operator(Operator::QuestionColon);
  // Only exact-size mode adjusts the count. `{a: x, b?: y}` starts at 2, and for a value lacking
  // `b` it is expected to hold 1 key.
  if (record.expected_size.value != 0 && optional) {
    // An absent optional field lowers the expected size by one.
    Register has;
    OSTREL_TRY_SET(has, e.closures.fresh_register());
    e.write_instruction(range, OpCode::Has, has, record.value, key);
    e.write_instruction(range, OpCode::Not, has, has);
    e.write_instruction(range, OpCode::Sub, record.expected_size, record.expected_size, has);
  }
  // Only a required field in a test is guarded by Has, so a missing key fails the field and resets
  // its bindings. An optional field is read and matched without a guard.
  const bool guarded = record.test() && separator.kind.is_operator(Operator::Colon);
  if (guarded) {
    e.write_instruction(range, OpCode::Has, record.element_test, record.value, key);
    e.write_instruction(range, OpCode::If, record.element_test);
  }
  Register field;
  OSTREL_TRY_SET(field, e.closures.fresh_register());
  e.write_instruction(range, OpCode::Get, field, record.value, key);
  OSTREL_TRY(e.emit_pattern(record.element_test, value_pattern, field, record.kind));
  // Keys are collected at compile time, so every field before the rest is omitted from it, whether
  // or not it matched.
  if (record.keep_keys) record.keys.push_back(key);
  if (guarded) {
    e.op_0(range.start, range.end, OpCode::Else);
    OSTREL_TRY(e.emit_failed_pattern(value_pattern, record.kind));
    e.op_0(range.start, range.end, OpCode::IfEnd);
  }
  // The field's result is folded into the record's result with And.
  if (record.test()) e.write_instruction(range, OpCode::And, record.target, record.target, record.element_test);
  return done();
}

// Positions 0 to 9 map onto consecutive diagnostic codes starting at UnnamedRecordField0; position
// 3, for example, gives UnnamedRecordField0 + 3. Every later position shares UnnamedRecordFieldN.
// The cast depends on those ten codes being numbered consecutively.
DiagnosticCode positional_field_tag(std::size_t position) {
  if (position >= 10) return DiagnosticCode::UnnamedRecordFieldN;
  return static_cast<DiagnosticCode>(static_cast<std::uint16_t>(DiagnosticCode::UnnamedRecordField0) + position);
}

OSTREL_NOINLINE Status emit_positional_field(Emitter& e, RecordLowering& record, ByteRange range,
                                             std::size_t position, Pattern& value_pattern) {
  Register field;
  OSTREL_TRY_SET(field, e.closures.fresh_register());
  const std::uint64_t start = value_pattern.range().start;
  // The tag is zero-width and sits at the start of the value pattern.
  e.collector.push(positional_field_tag(position), start, start);
  OpParam index;
  OSTREL_TRY_SET(index, count_param(position));
  // Unlike a named field, a positional field is always guarded in a test, here with HasIndex, and
  // it never adjusts expected_size.
  if (record.test()) {
    e.write_instruction(range, OpCode::HasIndex, record.element_test, record.value, index);
    e.write_instruction(range, OpCode::If, record.element_test);
  }
  e.write_instruction(range, OpCode::GetIndex, field, record.value, index);
  OSTREL_TRY(e.emit_pattern(record.element_test, value_pattern, field, record.kind));
  // For Omit, a positional field's key is its position as an ordinal constant.
  if (record.keep_keys)
    record.keys.push_back(e.constant_param(OrdinalConstant{static_cast<std::uint32_t>(position)}));
  if (record.test()) {
    e.op_0(range.start, range.end, OpCode::Else);
    OSTREL_TRY(e.emit_failed_pattern(value_pattern, record.kind));
    e.op_0(range.start, range.end, OpCode::IfEnd);
    e.write_instruction(range, OpCode::And, record.target, record.target, record.element_test);
  }
  return done();
}

// The rest: the value without the keys matched before it.
OSTREL_NOINLINE Status emit_record_rest(Emitter& e, RecordLowering& record, ByteRange range, ByteRange spread_range,
                                        Pattern& rest_pattern) {
  // keep_keys is set only when the pattern ends in a named spread, and it is cleared here, so only
  // the first spread reached builds a rest. A trailing `..`, or a spread when the last item is no
  // spread, binds nothing.
  if (!record.keep_keys) return done();
  record.keep_keys = false;
  Register rest;
  OSTREL_TRY_SET(rest, e.closures.fresh_register());
  // The keys are moved into the Omit instruction, and the vector is reset afterwards, so it is
  // left empty rather than moved-from.
  e.op_omit(spread_range.start, spread_range.end, rest, record.value, std::move(record.keys));
  record.keys = {};
  OSTREL_TRY(e.emit_pattern(record.element_test, rest_pattern, rest, record.kind));
  if (record.test()) e.write_instruction(range, OpCode::And, record.target, record.target, record.element_test);
  return done();
}

// The key constant of a named field, after its tag.
OSTREL_NOINLINE Result<OpParam> named_field_key(Emitter& e, const NamedElement<Pattern>& named) {
  OSTREL_TOKEN(key, named.key);
  // tagged_field_key yields nothing for a key that is no identifier, and that case becomes an
  // internal failure.
  const std::optional<OpParam> k = e.tagged_field_key(*key);
  if (!k) return failure("internal error: entered unreachable code: Expected identifier token");
  return *k;
}

// The key constant of a field written without a key: the name it binds. None when the value is no
// name (the parser reported it), and the element is left out.
OSTREL_NOINLINE Result<std::optional<OpParam>> omitted_field_key(Emitter& e, const OmitKeyElement<Pattern>& omitted) {
  const auto* bind = omitted.value->get_if<P::BindPattern>();
  if (bind == nullptr) return std::optional<OpParam>{};
  OSTREL_TOKEN(name, bind->name);
  const auto* identifier = name->kind.get_if<TokenKind::Identifier>();
  if (identifier == nullptr) return std::optional<OpParam>{};
  OSTREL_TOKEN(separator, omitted.op);
  e.collector.push(DiagnosticCode::OmitNamedRecordField, separator->start, separator->end);
  e.collector.push(DiagnosticCode::OmitNamedRecordFieldName, name->start, name->end);
  // The bound name doubles as the key, so the field read is the one named like the variable.
  return std::optional<OpParam>{e.name_param(*identifier)};
}

OSTREL_NOINLINE Status emit_record_element(Emitter& e, RecordLowering& record, ListItem<PatternField>& item,
                                           std::size_t position) {
  struct Element {
    Emitter& e;
    RecordLowering& record;
    ListItem<PatternField>& item;
    std::size_t position;
  } const c{e, record, item, position};
  return std::visit(
      Overloaded{
          [&c](NamedElement<Pattern>& named) -> Status {
            OpParam key;
            OSTREL_TRY_SET(key, named_field_key(c.e, named));
            return emit_record_field(c.e, c.record, range_of(c.item), named.op, key, *named.value);
          },
          [&c](OmitKeyElement<Pattern>& omitted) -> Status {
            std::optional<OpParam> key;
            OSTREL_TRY_SET(key, omitted_field_key(c.e, omitted));
            if (!key) return done();
            return emit_record_field(c.e, c.record, range_of(c.item), omitted.op, *key, *omitted.value);
          },
          [](InterpolatedNameElement<Pattern, Pattern>&) { return done(); },
          [&c](UnnamedElement<Pattern>& unnamed) {
            return emit_positional_field(c.e, c.record, range_of(c.item), c.position, *unnamed.value);
          },
          [&c](SpreadElement<Pattern>& spread) {
            // The rest is built only when emit_record_rest finds keep_keys set.
            return emit_record_rest(c.e, c.record, range_of(c.item), range_of(c.item.item), *spread.value);
          },
      },
      item.item);
}

// In a test, IsRecord fills target and each field's result is And-ed into it. Without a trailing
// spread, the key count must also equal the number of elements, less any absent optional fields.
OSTREL_NOINLINE Status emit_record_pattern(Emitter& e, P::RecordPattern& node, const Pattern& pattern,
                                           Register target, Register value, std::optional<VariableKind> kind) {
  const std::size_t count = node.items.size();
  const ByteRange range = pattern.range();
  // Destructuring `{}` can test nothing, so it is reported and emits nothing, not even IsRecord.
  if (target.value == 0 && count == 0) {
    report_refutable(e, range);
    return done();
  }
  // Only a spread in the last position counts as the rest for the size check and for key
  // collection.
  const auto* last = count > 0 ? std::get_if<SpreadElement<Pattern>>(&node.items.back().item) : nullptr;
  RecordLowering record;
  record.target = target;
  record.value = value;
  record.kind = kind;
  record.keep_keys = last != nullptr && !last->value->is<P::EmptyPattern>();
  if (record.test()) {
    // No If wraps the fields. Each field's guard and result are And-ed onto the target that
    // IsRecord started.
    e.write_instruction(range, OpCode::IsRecord, target, value);
    OSTREL_TRY_SET(record.element_test, e.closures.fresh_register());
    if (last == nullptr) {
      OSTREL_TRY_SET(record.expected_size, e.closures.fresh_register());
      // Exact-size mode starts the expected count at the number of elements, so `{a: x, b?: y}`
      // begins at 2.
      e.write_instruction(range, OpCode::Constant, record.expected_size, e.number_param(static_cast<double>(count)));
    }
  }
  for (std::size_t i = 0; i < count; ++i) OSTREL_TRY(emit_record_element(e, record, node.items[i], i));
  // Destructuring, and patterns that end in a spread, skip the size check.
  if (record.expected_size.value == 0) return done();
  // The length is compared only while target is still true.
  e.write_instruction(range, OpCode::If, target);
  Register length;
  OSTREL_TRY_SET(length, e.closures.fresh_register());
  e.write_instruction(range, OpCode::Length, length, value);
  e.write_instruction(range, OpCode::Eq, target, length, record.expected_size);
  e.op_0(range.start, range.end, OpCode::IfEnd);
  return done();
}

// A bound name back to nil; a rebinding never wrote an immutable variable.
OSTREL_NOINLINE Status reset_variable(Emitter& e, const P::BindPattern& bind, const Pattern& pattern,
                                      std::optional<VariableKind> kind) {
  // This repeats emit_bind's lookup. A name that is not an identifier, or is not found, is left
  // alone.
  OSTREL_TOKEN(name, bind.name);
  const auto* identifier = name->kind.get_if<TokenKind::Identifier>();
  if (identifier == nullptr) return done();
  auto found = e.scopes.find_variable(*identifier);
  if (!found) return done();
  const auto [depth, variable] = *found;
  // A rebinding of an immutable variable never wrote it, so it is not reset either. A declared
  // variable is always reset.
  if (!kind && !variable->mutable_) return done();
  write_variable(e, *variable, depth, Register{0}, pattern.range());
  return done();
}

// Both sides of `and` and `or` bound their names, so both sides are reset.
OSTREL_NOINLINE Status reset_both_sides(Emitter& e, Pattern& left, Pattern& right, std::optional<VariableKind> kind) {
  OSTREL_TRY(e.emit_failed_pattern(left, kind));
  return e.emit_failed_pattern(right, kind);
}

template <class Items>
OSTREL_NOINLINE Status reset_elements(Emitter& e, Items& items, std::optional<VariableKind> kind) {
  // Each array or record element, whether plain, named or spread, is reset through the pattern it
  // holds.
  for (auto& item : items) OSTREL_TRY(e.emit_failed_pattern(*element_pattern(item.item), kind));
  return done();
}

}  // namespace

OSTREL_NOINLINE Status Emitter::emit_pattern(Register target, Pattern& pattern, Register value,
                                             std::optional<VariableKind> kind) {
  // Each nested pattern re-enters here, so the recursion depth follows the pattern's nesting. Near
  // the stack floor, lowering stops with a failure instead of recursing further.
  if (!stack.has(stack_cost::later_floor)) return stack_exhausted_failure();
  // The handlers share one reference to these, so that the visitor (and this frame, paid at each
  // level of a nested pattern) stays small.
  struct Lowering {
    Emitter& e;
    Pattern& p;
    Register target;
    Register value;
    std::optional<VariableKind> kind;
  } const c{*this, unparenthesized(pattern), target, value, kind};
  // Dispatch is on the unparenthesized node, so wrapping parentheses add no extra frame.
  return visit_node(
      Overloaded{
          [&c](P::ParenthesizedPattern& node) { return c.e.emit_pattern(c.target, *node.inner, c.value, c.kind); },
          [&c](P::LiteralPattern&) { return emit_literal_test(c.e, c.p, c.target, c.value); },
          [&c](P::ConstantPattern&) { return emit_literal_test(c.e, c.p, c.target, c.value); },
          [&c](P::RelationPattern& node) { return emit_relation_test(c.e, node, c.p, c.target, c.value); },
          [&c](P::RangePattern& node) { return emit_range_test(c.e, node, c.p, c.target, c.value); },
          [&c](P::DiscardPattern&) { return emit_always_matches(c.e, c.p, c.target); },
          [&c](P::EmptyPattern&) { return emit_always_matches(c.e, c.p, c.target); },
          [&c](P::BindPattern& node) { return emit_bind(c.e, node, c.p, c.target, c.value, c.kind); },
          [&c](P::RecordPattern& node) { return emit_record_pattern(c.e, node, c.p, c.target, c.value, c.kind); },
          [&c](P::ArrayPattern& node) { return emit_array_pattern(c.e, node, c.p, c.target, c.value, c.kind); },
          [&c](P::AndPattern& node) {
            // `and` and `or` share one lowering; the operator token picks the combining
            // instruction.
            return emit_both_sides(c.e, *node.left, node.op, *node.right, c.target, c.value, c.kind);
          },
          [&c](P::OrPattern& node) {
            return emit_both_sides(c.e, *node.left, node.op, *node.right, c.target, c.value, c.kind);
          },
          [&c](P::NotPattern& node) { return emit_not(c.e, node, c.p, c.target, c.value, c.kind); },
          [](P::Unknown&) { return done(); },  // reported by the parser; the target is left unwritten
      },
      c.p);
}

// Loads a literal or constant pattern's value into destination and returns the compile-time
// Constant when it is known. A constant pattern, another pattern kind, or an unreachable literal
// returns none; another kind writes nothing.
Result<std::optional<Constant>> Emitter::emit_literal_constant(Pattern& pattern, Register destination) {
  if (auto* constant = pattern.get_if<P::ConstantPattern>()) {
    // A constant is read from its variable at run time, so its value is unknown here.
    OSTREL_TRY(emit_var_read(constant->name, destination));
    return std::optional<Constant>{};
  }
  const auto* literal = pattern.get_if<P::LiteralPattern>();
  if (literal == nullptr) return std::optional<Constant>{};
  OSTREL_TOKEN(token, literal->literal);
  const ByteRange range = pattern.range();
  const TokenKind& kind = token->kind;
  Constant value;
  OpParam k;
  // Ordinals, numbers, `nan` and `inf` all become number constants. A leading `-` flips the sign
  // bit, so `-0` stays distinct from 0 and `-inf` is negative infinity.
  if (auto number = numeric_token_value(kind)) {
    if (literal->sign && literal->sign.kind().is_operator(Operator::Minus))
      number = flip_sign(*number);
    value = NumberConstant{*number};
    k = number_param(*number);
  } else if (const auto* string = kind.get_if<TokenKind::PlainString>()) {
    // A plain string's text becomes both the returned Constant and the operand constant.
    value = StringConstant{string->value().view()};
    k = string_param(string->value().view());
  } else if (kind.is_keyword(Keyword::True)) {
    value = TrueConstant{};
    k = boolean_param(true);
  } else if (kind.is_keyword(Keyword::False)) {
    value = FalseConstant{};
    k = boolean_param(false);
  } else if (kind.is_keyword(Keyword::Nil)) {
    // Nil needs no constant entry, since destination is assigned from register 0. A NilConstant is
    // still returned, so callers pick the nil guard.
    write_instruction(range, OpCode::Assign, destination, Register{0});
    return std::optional<Constant>{NilConstant{}};
  } else {
    const ByteRange sign = literal->sign ? literal->sign.range() : ByteRange{0, 0};
    unreachable(sign, literal->sign ? literal->literal.range() : sign);
    return std::optional<Constant>{};
  }
  write_instruction(range, OpCode::Constant, destination, k);
  return std::optional<Constant>{std::move(value)};
}

// Writes into target whether value has the literal's type. Callers run the real comparison only
// when this holds.
void Emitter::emit_literal_guard(Register target, const Pattern& pattern, Register value, Constant literal) {
  const ByteRange range = pattern.range();
  switch (constant_tag(literal)) {
    // Nil has one value, so identity with register 0 is the whole test.
    case ConstantTag::Nil:
      write_instruction(range, OpCode::Same, target, Register{0}, value);
      return;
    // Both booleans share IsBoolean, and the comparison that follows separates true from false;
    // ordinals and numbers likewise share IsNumber.
    case ConstantTag::True:
    case ConstantTag::False:
      write_instruction(range, OpCode::IsBoolean, target, value);
      return;
    case ConstantTag::Ordinal:
    case ConstantTag::Number:
      write_instruction(range, OpCode::IsNumber, target, value);
      return;
    case ConstantTag::String:
      write_instruction(range, OpCode::IsString, target, value);
      return;
  }
}

// A constant's type is unknown at compile time, so both types are read at run time and compared by
// identity, at the cost of two fresh registers.
Status Emitter::emit_constant_guard(Register target, const Pattern& pattern, Register value, Register constant) {
  const ByteRange range = pattern.range();
  Register constant_type;
  OSTREL_TRY_SET(constant_type, closures.fresh_register());
  write_instruction(range, OpCode::Type, constant_type, constant);
  Register value_type;
  OSTREL_TRY_SET(value_type, closures.fresh_register());
  write_instruction(range, OpCode::Type, value_type, value);
  write_instruction(range, OpCode::Same, target, constant_type, value_type);
  return done();
}

// Runs on the failure path of a pattern. Every name the pattern would bind is written nil,
// recursing through parentheses, `not`, `and`, `or` and elements, so a failed match leaves no
// partial binding.
OSTREL_NOINLINE Status Emitter::emit_failed_pattern(Pattern& pattern, std::optional<VariableKind> kind) {
  struct Reset {
    Emitter& e;
    Pattern& p;
    std::optional<VariableKind> kind;
  } const c{*this, pattern, kind};
  return visit_node(
      Overloaded{
          [&c](P::ParenthesizedPattern& node) { return c.e.emit_failed_pattern(*node.inner, c.kind); },
          [&c](P::BindPattern& node) { return reset_variable(c.e, node, c.p, c.kind); },
          [&c](P::NotPattern& node) { return c.e.emit_failed_pattern(*node.operand, c.kind); },
          [&c](P::AndPattern& node) { return reset_both_sides(c.e, *node.left, *node.right, c.kind); },
          [&c](P::OrPattern& node) { return reset_both_sides(c.e, *node.left, *node.right, c.kind); },
          [&c](P::RecordPattern& node) { return reset_elements(c.e, node.items, c.kind); },
          [&c](P::ArrayPattern& node) { return reset_elements(c.e, node.items, c.kind); },
          // The rest bind nothing.
          [](P::LiteralPattern&) { return done(); },
          [](P::ConstantPattern&) { return done(); },
          [](P::RelationPattern&) { return done(); },
          [](P::RangePattern&) { return done(); },
          [](P::DiscardPattern&) { return done(); },
          [](P::EmptyPattern&) { return done(); },
          [](P::Unknown&) { return done(); },
      },
      pattern);
}

}  // namespace ostrel
