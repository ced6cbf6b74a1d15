// Expression lowering: record and array literals, interpolated strings.
//
// Records and arrays are built in two passes: every element value is computed first, in source
// order, so that the building instructions (`Record`/`Array`, one per element, `Freeze`) form one
// uninterrupted run. The values wait on the emitter's register stack, not on the call stack: a
// literal can hold a million elements and literals nest as deep as the parser allows.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using E = Expression;
using Named = NamedElement<Expression>;
using InterpolatedName = InterpolatedNameElement<Expression, Expression>;
using OmitKey = OmitKeyElement<Expression>;
using Unnamed = UnnamedElement<Expression>;
using Spread = SpreadElement<Expression>;

// The value list of a literal: pass 2 reads it back with a cursor that advances exactly as pass 1
// appended, so running past its end means the two passes disagree.
struct ValueCursor {
  std::span<const Register> values;
  std::size_t at = 0;

  Result<Register> next() {
    if (at >= values.size()) return failure("Record or array value list is shorter than its elements");
    return values[at++];
  }
};

// Field and FieldIndex (name or ordinal, value), FieldDyn (key, value), each with an optional form.
using FixedKeyFieldOp = OpFor<OpParam, Register>;
using ComputedKeyFieldOp = OpFor<Register, Register>;

// `?:` instead of `:` asks for the optional form of a field instruction.
template <class Op>
Op field_op(Op plain, Op optional, TokenRef separator) {
  return separator && separator.kind().is_operator(Operator::QuestionColon) ? optional : plain;
}

// ---- Records.

// The key expression (only for a computed key) and the value of one element, in the order pass 1
// computes them.
struct FieldSources {
  Expression* key = nullptr;
  Expression* value = nullptr;
};

FieldSources field_sources(ExpressionField& field) {
  return std::visit(Overloaded{
                        [](Named& named) { return FieldSources{nullptr, named.value}; },
                        [](InterpolatedName& computed) { return FieldSources{computed.key, computed.value}; },
                        [](OmitKey& omitted) { return FieldSources{nullptr, omitted.value}; },
                        [](Unnamed& unnamed) { return FieldSources{nullptr, unnamed.value}; },
                        [](Spread& spread) { return FieldSources{nullptr, spread.value}; },
                    },
                    field);
}

// The token an omitted key takes its name from: a variable's name, an access's field, or the
// literal index of an index access; null for any other value.
Result<const Token*> omitted_key_token(const Expression& value) {
  if (const auto* variable = value.get_if<E::VariableExpr>()) return token_of(variable->name);
  if (const auto* access = value.get_if<E::FieldAccessExpr>()) return token_of(access->name);
  if (const auto* index = value.get_if<E::IndexAccessExpr>()) {
    if (const auto* literal = index->index->get_if<E::LiteralExpr>()) return token_of(literal->token);
  }
  return static_cast<const Token*>(nullptr);
}

// Whether the token an element's range starts at is there (the range reads it).
bool has_first_token(const ExpressionField& field) {
  if (const auto* named = std::get_if<Named>(&field)) return static_cast<bool>(named->key);
  if (const auto* omitted = std::get_if<OmitKey>(&field)) return static_cast<bool>(omitted->op);
  if (const auto* spread = std::get_if<Spread>(&field)) return static_cast<bool>(spread->dots);
  return true;
}
bool has_first_token(const ArrayElement& element) {
  const auto* spread = std::get_if<Spread>(&element);
  return spread == nullptr || static_cast<bool>(spread->dots);
}

// The element's range with its comma: the range of its instructions.
template <class Element>
Result<ByteRange> element_range(const ListItem<Element>& item) {
  if (!has_first_token(item.item)) return null_token_failure();
  return range_of(item);
}

// Writes one field; false when the field cannot be named, which ends the record.
OSTREL_NOINLINE Result<bool> write_record_field(Emitter& e, ListItem<ExpressionField>& item, ValueCursor& cursor) {
  ByteRange range;
  OSTREL_TRY_SET(range, element_range(item));
  return std::visit(
      Overloaded{
          [&](Named& named) -> Result<bool> {
            OSTREL_TOKEN(key, named.key);
            Register value;
            OSTREL_TRY_SET(value, cursor.next());
            if (const auto* ordinal = key->kind.get_if<TokenKind::Ordinal>()) {
              e.collector.push(DiagnosticCode::RecordFieldOrdinalName, key->start, key->end);
              e.write_instruction(range, field_op<FixedKeyFieldOp>(OpCode::FieldIndex, OpCode::FieldOptIndex, named.op), OpParam{ordinal->value}, value);
              return true;
            }
            const std::optional<OpParam> k = e.tagged_field_key(*key);
            if (!k) {
              e.unreachable(named.key.range(), named.key.range());
              return false;
            }
            e.write_instruction(range, field_op<FixedKeyFieldOp>(OpCode::Field, OpCode::FieldOpt, named.op), *k, value);
            return true;
          },
          [&](InterpolatedName& computed) -> Result<bool> {
            Register key;
            OSTREL_TRY_SET(key, cursor.next());
            Register value;
            OSTREL_TRY_SET(value, cursor.next());
            e.write_instruction(range, field_op<ComputedKeyFieldOp>(OpCode::FieldDyn, OpCode::FieldOptDyn, computed.op), key, value);
            return true;
          },
          [&](OmitKey& omitted) -> Result<bool> {
            OSTREL_TOKEN(separator, omitted.op);
            Register value;
            OSTREL_TRY_SET(value, cursor.next());
            const Token* source = nullptr;
            OSTREL_TRY_SET(source, omitted_key_token(*omitted.value));
            const auto key = source != nullptr ? e.field_key(*source) : std::nullopt;
            if (!key) {
              const ByteRange bad = omitted.value->range();
              e.collector.push(DiagnosticCode::BadOmitKeyRecordExpression, bad.start, bad.end);
              return false;
            }
            e.collector.push(DiagnosticCode::OmitNamedRecordField, separator->start, separator->end);
            e.collector.push(DiagnosticCode::OmitNamedRecordFieldName, source->start, source->end);
            e.write_instruction(range, field_op<FixedKeyFieldOp>(OpCode::Field, OpCode::FieldOpt, omitted.op), key->param, value);
            return true;
          },
          [&](Unnamed& unnamed) -> Result<bool> {
            // The ordinal is the value's place in the list: a computed key before it holds two.
            const std::size_t ordinal = cursor.at;
            Register value;
            OSTREL_TRY_SET(value, cursor.next());
            OSTREL_TRY_ASSIGN(const OpParam index, count_param(ordinal));
            e.write_instruction(range, OpCode::FieldIndex, index, value);
            const auto first = static_cast<std::uint16_t>(DiagnosticCode::UnnamedRecordField0);
            const DiagnosticCode tag = ordinal < 10 ? static_cast<DiagnosticCode>(first + ordinal)
                                                    : DiagnosticCode::UnnamedRecordFieldN;
            const std::uint64_t at = unnamed.value->range().start;
            e.collector.push(tag, at, at);
            return true;
          },
          [&](Spread&) -> Result<bool> {
            Register value;
            OSTREL_TRY_SET(value, cursor.next());
            e.write_instruction(range, OpCode::Spread, value);
            return true;
          },
      },
      item.item);
}

OSTREL_NOINLINE Status write_record(Emitter& e, E::RecordExpr& node, std::span<const Register> values, Register target) {
  OSTREL_TOKEN(open, node.open);
  OSTREL_TOKEN(close, node.close);
  e.write_instruction(open->start, open->end, OpCode::Record, target);
  ValueCursor cursor{values};
  for (ListItem<ExpressionField>& item : node.items) {
    bool written = false;
    OSTREL_TRY_SET(written, write_record_field(e, item, cursor));
    // The error just reported withholds the bytes; the half-built record is left as it is.
    if (!written) return done();
  }
  e.write_instruction(close->start, close->end, OpCode::Freeze);
  return done();
}

// ---- Arrays.

// A bound written as a literal that is no number.
OSTREL_NOINLINE Status check_range_bound(Emitter& e, const Expression& bound) {
  const auto* literal = bound.get_if<E::LiteralExpr>();
  if (literal == nullptr) return done();
  OSTREL_TOKEN(token, literal->token);
  const TokenKind& kind = token->kind;
  if (!kind.is<TokenKind::Ordinal>() && !kind.is<TokenKind::Number>() && !kind.is_keyword(Keyword::Inf))
    e.collector.push(DiagnosticCode::NonNumberInRange, token->start, token->end);
  return done();
}

// Both bounds inclusive, when both are integer literals. `..< INT_MIN` has no inclusive end.
struct StaticRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

std::optional<StaticRange> static_range(const Range& range) {
  const auto first = integer_literal(*range.start);
  const auto end = integer_literal(*range.end);
  if (!first || !end) return std::nullopt;
  if (!range.exclusive()) return StaticRange{*first, *end};
  if (*end == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return StaticRange{*first, *end - 1};
}

// The expressions pass 1 computes for one array element: none for a static range, both bounds
// for a dynamic one. The bounds are checked here, before anything is computed.
struct ElementSources {
  Expression* first = nullptr;
  Expression* second = nullptr;
};

OSTREL_NOINLINE Result<ElementSources> array_element_sources(Emitter& e, ListItem<ArrayElement>& item) {
  Expression* value = nullptr;
  Range* range = nullptr;
  std::visit(Overloaded{
                 [&](PlainElement<Iterable>& plain) {
                   std::visit(Overloaded{
                                  [&](Expression* expression) { value = expression; },
                                  [&](Range& bounds) { range = &bounds; },
                              },
                              *plain.element);
                 },
                 [&](Spread& spread) { value = spread.value; },
             },
             item.item);
  if (value != nullptr) return ElementSources{value, nullptr};
  OSTREL_TRY(check_range_bound(e, *range->start));
  OSTREL_TRY(check_range_bound(e, *range->end));
  if (static_range(*range)) return ElementSources{};
  return ElementSources{range->start, range->end};
}

OSTREL_NOINLINE Status write_array_element(Emitter& e, ListItem<ArrayElement>& item, ValueCursor& cursor) {
  ByteRange range;
  OSTREL_TRY_SET(range, element_range(item));
  const Range* bounds = nullptr;
  OpFor<Register> op = OpCode::Item;
  std::visit(Overloaded{
                 [&](PlainElement<Iterable>& plain) {
                   std::visit(Overloaded{
                                  [](Expression*) {},
                                  [&](Range& r) { bounds = &r; },
                              },
                              *plain.element);
                 },
                 [&](Spread&) { op = OpCode::Spread; },
             },
             item.item);
  if (bounds == nullptr) {
    Register value;
    OSTREL_TRY_SET(value, cursor.next());
    e.write_instruction(range, op, value);
    return done();
  }
  if (const auto fixed = static_range(*bounds)) {
    e.write_instruction(range, OpCode::ItemRange, OpParam{fixed->first}, OpParam{fixed->last});
    return done();
  }
  Register start;
  OSTREL_TRY_SET(start, cursor.next());
  Register end;
  OSTREL_TRY_SET(end, cursor.next());
  using RangeOp = OpFor<Register, Register>;
  e.write_instruction(range, bounds->exclusive() ? RangeOp{OpCode::ItemRangeExclusiveDyn} : RangeOp{OpCode::ItemRangeDyn},
                      start, end);
  return done();
}

OSTREL_NOINLINE Status write_array(Emitter& e, E::ArrayExpr& node, std::span<const Register> values, Register target) {
  OSTREL_TOKEN(open, node.open);
  OSTREL_TOKEN(close, node.close);
  e.write_instruction(open->start, open->end, OpCode::Array, target);
  ValueCursor cursor{values};
  for (ListItem<ArrayElement>& item : node.items) OSTREL_TRY(write_array_element(e, item, cursor));
  e.write_instruction(close->start, close->end, OpCode::Freeze);
  return done();
}

// ---- Interpolated strings.

// A text of the string in a register of its own.
OSTREL_NOINLINE Result<Register> emit_text_piece(Emitter& e, std::string_view text, ByteRange range) {
  Register result;
  OSTREL_TRY_SET(result, e.closures.fresh_register());
  e.op_string(range.start, range.end, result, text);
  return result;
}

// One piece is formatted into the target; more are joined, each formatted one through a register
// of its own, after every piece is computed. A piece is a value and its format (none for a text).
OSTREL_NOINLINE Status join_pieces(Emitter& e, const StackRun<Register>& values,
                                   const StackRun<std::string_view>& formats, ByteRange range, Register target) {
  if (values.empty()) {
    e.op_string(range.start, range.end, target, "");
    return done();
  }
  if (values.size() == 1) {
    e.op_format(range.start, range.end, target, values[0], formats[0]);
    return done();
  }
  // Above the pieces on the same stack: they are read by index, as the pushes may move it, and
  // counted before (a run reaches to the top of its stack).
  const std::size_t count = values.size();
  StackRun<Register> joined(e.register_stack);
  for (std::size_t i = 0; i < count; ++i) {
    if (formats[i].empty()) {
      joined.push_back(values[i]);
      continue;
    }
    Register formatted;
    OSTREL_TRY_SET(formatted, e.closures.fresh_register());
    e.op_format(range.start, range.end, formatted, values[i], formats[i]);
    joined.push_back(formatted);
  }
  e.op_variadic(range.start, range.end, target, joined.view());
  return done();
}

}  // namespace

// Each of these keeps its element values on the emitter's stacks and holds one result at a time:
// they recurse once per nesting level of the literal.

OSTREL_NOINLINE Status emit_record(Emitter& e, E::RecordExpr& node, const Expression& whole, Register target,
                                   LoopContext loop) {
  if (node.open && node.open.kind().is_operator(Operator::LBrace) && node.close &&
      node.close.kind().is_operator(Operator::RBrace)) {
    const ByteRange range = whole.range();
    e.collector.push(DiagnosticCode::PreferParenthesesForRecordLiteral, range.start, range.end);
  }
  StackRun<Register> values(e.register_stack);
  for (ListItem<ExpressionField>& item : node.items) {
    const FieldSources sources = field_sources(item.item);
    Register value;
    if (sources.key != nullptr) {
      OSTREL_TRY_SET(value, e.emit_expression_reg(*sources.key, loop));
      values.push_back(value);
    }
    OSTREL_TRY_SET(value, e.emit_expression_reg(*sources.value, loop));
    values.push_back(value);
  }
  return write_record(e, node, values.view(), target);
}

OSTREL_NOINLINE Status emit_array(Emitter& e, E::ArrayExpr& node, Register target, LoopContext loop) {
  StackRun<Register> values(e.register_stack);
  for (ListItem<ArrayElement>& item : node.items) {
    ElementSources sources;
    OSTREL_TRY_SET(sources, array_element_sources(e, item));
    Register value;
    for (Expression* source : {sources.first, sources.second}) {
      if (source == nullptr) continue;
      OSTREL_TRY_SET(value, e.emit_expression_reg(*source, loop));
      values.push_back(value);
    }
  }
  return write_array(e, node, values.view(), target);
}

OSTREL_NOINLINE Status emit_interpolated_string(Emitter& e, E::InterpolatedStringExpr& node, Register target,
                                                LoopContext loop) {
  if (node.string == nullptr) return null_token_failure();
  const Token& token = *node.string;
  const ByteRange range{token.start, token.end};
  const auto* string = token.kind.get_if<TokenKind::InterpolatedString>();
  if (string == nullptr) {
    const ByteRange last = node.parts.empty() ? range : node.parts.back()->range();
    e.unreachable(range, last);
    return done();
  }
  StackRun<Register> values(e.register_stack);
  StackRun<std::string_view> formats(e.format_stack);
  std::size_t next = 0;
  for (std::size_t j = 0; j < string->parts().size(); ++j) {
    const StringPart& part = string->parts()[j];
    Register value;
    if (!part.text.empty()) {
      OSTREL_TRY_SET(value, emit_text_piece(e, part.text.view(), range));
      values.push_back(value);
      formats.push_back({});
    }
    // The last part is the trailing text only.
    if (j + 1 == string->parts().size() || next >= node.parts.size()) continue;
    OSTREL_TRY_SET(value, e.emit_expression_reg(*node.parts[next++], loop));
    values.push_back(value);
    formats.push_back(part.format);
  }
  return join_pieces(e, values, formats, range, target);
}

}  // namespace ostrel
