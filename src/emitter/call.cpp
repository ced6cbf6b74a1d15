// Expression lowering: calls, extension calls and string calls.
//
// Arguments are computed into registers first, in source order; the call instruction then takes
// the list of registers and the places of the spread arguments in it. A callee known only by a
// global name is called by name without being compiled; any other callee is computed, and unless
// it is a plain variable or asserted non-nil the call is skipped (giving nil) when it is nil.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

using E = Expression;
using Plain = PlainElement<Expression>;
using Spread = SpreadElement<Expression>;

// Where the arguments of a call come from: an optional first argument (the receiver of an
// extension call) followed by the argument items, or the string after the callee of a string call.
struct CallArguments {
  Expression* first = nullptr;
  List<ListItem<Argument>> items;
  Expression* string = nullptr;
};

struct ArgumentList {
  explicit ArgumentList(Emitter& e) : registers(e.register_stack) {}
  StackRun<Register> registers;
  Vector<OpParam> spreads;  // the index of each spread argument's register in `registers`
};

OSTREL_NOINLINE Status build_arguments(Emitter& e, const CallArguments& source, ArgumentList& list,
                                       LoopContext loop) {
  Register value;
  if (source.first != nullptr) {
    OSTREL_TRY_SET(value, e.emit_expression_reg(*source.first, loop));
    list.registers.push_back(value);
  }
  for (ListItem<Argument>& item : source.items) {
    Expression* argument = std::visit(
        Overloaded{
            [](Plain& plain) { return plain.element; },
            [&](Spread& spread) {
              // The spread's register is the next one in the list.
              list.spreads.push_back(OpParam{static_cast<std::int32_t>(list.registers.size())});
              return spread.value;
            },
        },
        item.item);
    OSTREL_TRY_SET(value, e.emit_expression_reg(*argument, loop));
    list.registers.push_back(value);
  }
  return done();
}

// The interpolations of a string call: one record per interpolation holding the value at 0 and
// the format text, when there is one, at 1.
OSTREL_NOINLINE Status build_interpolation_records(Emitter& e, E::InterpolatedStringExpr& node,
                                                   const TokenKind::InterpolatedString& string, ArgumentList& list,
                                                   LoopContext loop) {
  const std::size_t count = std::min<std::size_t>(node.parts.size(), string.parts().size());
  for (std::size_t i = 0; i < count; ++i) {
    Expression& expression = *node.parts[i];
    Register record;
    OSTREL_TRY_SET(record, e.closures.fresh_register());
    Register value;
    OSTREL_TRY_SET(value, e.emit_expression_reg(expression, loop));
    const ByteRange range = expression.range();
    const std::string_view format = string.parts()[i].format;
    Register formatted;
    if (!format.empty()) {
      OSTREL_TRY_SET(formatted, e.closures.fresh_register());
      e.op_string(range.start, range.end, formatted, format);
    }
    e.write_instruction(range, OpCode::Record, record);
    e.write_instruction(range, OpCode::FieldIndex, OpParam{0}, value);
    if (!format.empty()) e.write_instruction(range, OpCode::FieldIndex, OpParam{1}, formatted);
    e.write_instruction(range, OpCode::Freeze);
    list.registers.push_back(record);
  }
  return done();
}

// The arguments of a string call: first an array of the string's texts (for an interpolated
// string, every part's text, empty ones included), then the interpolation records.
OSTREL_NOINLINE Status build_string_arguments(Emitter& e, Expression& string, ArgumentList& list, LoopContext loop) {
  const ByteRange range = string.range();
  Register texts;
  OSTREL_TRY_SET(texts, e.closures.fresh_register());
  list.registers.push_back(texts);
  if (string.is<E::LiteralExpr>()) {
    Register value;
    OSTREL_TRY_SET(value, e.emit_expression_reg(string, loop));
    e.write_instruction(range.start, range.start, OpCode::Array, texts);
    e.write_instruction(range, OpCode::Item, value);
    e.write_instruction(range.end, range.end, OpCode::Freeze);
    return done();
  }
  auto* interpolated = string.get_if<E::InterpolatedStringExpr>();
  if (interpolated != nullptr && interpolated->string == nullptr) return null_token_failure();
  const auto* parts =
      interpolated != nullptr ? interpolated->string->kind.get_if<TokenKind::InterpolatedString>() : nullptr;
  if (parts == nullptr) {
    e.unreachable(range, range);
    return done();
  }
  OSTREL_TRY(build_interpolation_records(e, *interpolated, *parts, list, loop));
  StackRun<Register> part_texts(e.register_stack);
  for (const StringPart& part : parts->parts()) {
    Register text;
    OSTREL_TRY_SET(text, e.closures.fresh_register());
    e.op_string(range.start, range.end, text, part.text.view());
    part_texts.push_back(text);
  }
  e.write_instruction(range.start, range.start, OpCode::Array, texts);
  for (const Register text : part_texts.view()) e.write_instruction(range, OpCode::Item, text);
  e.write_instruction(range.end, range.end, OpCode::Freeze);
  return done();
}

OSTREL_NOINLINE Status build_call_arguments(Emitter& e, const CallArguments& source, ArgumentList& list,
                                            LoopContext loop) {
  if (source.string != nullptr) return build_string_arguments(e, *source.string, list, loop);
  return build_arguments(e, source, list, loop);
}

// The call instructions, apart from the functions that compute the arguments: their moved lists
// and the name's copy would otherwise widen frames that recurse.
OSTREL_NOINLINE void write_call(Emitter& e, ByteRange range, Register target, const CowText& name,
                                const TokenKind::Identifier* identifier, ArgumentList& list) {
  // The name constant comes after the arguments' constants. A callee named by an identifier finds
  // it by the name's number.
  if (identifier != nullptr) {
    e.op_call_named(range.start, range.end, target, e.name_param(*identifier), list.registers.view(), list.spreads);
  } else if (name.is_owned()) {
    e.op_call(range.start, range.end, target, Text(name.view()), list.registers.view(), list.spreads);
  } else {
    e.op_call(range.start, range.end, target, name.view(), list.registers.view(), list.spreads);
  }
}

OSTREL_NOINLINE void write_call_dyn(Emitter& e, ByteRange range, Register target, Register function,
                                    ArgumentList& list) {
  e.op_call_dyn(range.start, range.end, target, function, list.registers.view(), list.spreads);
}

// The identifier a callee is, if it is a plain name.
const TokenKind::Identifier* callee_identifier(const Expression& callee) {
  const auto* variable = callee.get_if<E::VariableExpr>();
  if (variable == nullptr || !variable->name) return nullptr;
  return variable->name.kind().get_if<TokenKind::Identifier>();
}

// A callee that names a global: `Call` by that name, the callee itself not compiled. False when
// the callee names none.
OSTREL_NOINLINE Result<bool> emit_named_call(Emitter& e, Expression& callee, const CallArguments& source,
                                             Register target, LoopContext loop) {
  std::optional<CowText> name;
  OSTREL_TRY_SET(name, e.emit_global_access(callee));
  if (!name) return false;
  ArgumentList list(e);
  OSTREL_TRY(build_call_arguments(e, source, list, loop));
  write_call(e, callee.range(), target, *name, callee_identifier(callee), list);
  return true;
}

// The call of a computed callee, skipped (giving nil) when the callee is nil unless it is a plain
// variable or asserted non-nil.
OSTREL_NOINLINE Status emit_dynamic_call(Emitter& e, Expression& callee, Register function,
                                         const CallArguments& source, Register target, LoopContext loop) {
  const ByteRange range = callee.range();
  const bool guarded = !callee.is<E::VariableExpr>() && !callee.is<E::AssertNonNilExpr>();
  if (guarded) e.op_1(range.start, range.end, OpCode::IfNotNil, function);
  ArgumentList list(e);
  OSTREL_TRY(build_call_arguments(e, source, list, loop));
  write_call_dyn(e, range, target, function, list);
  if (guarded) {
    e.op_0(range.start, range.end, OpCode::Else);
    e.op_2(range.start, range.end, OpCode::Assign, target, Register{0});
    e.op_0(range.start, range.end, OpCode::IfEnd);
  }
  return done();
}

// Call chains recurse through here once per call: the frame holds one result at a time.
OSTREL_NOINLINE Status emit_callable(Emitter& e, Expression& callee, const CallArguments& source, Register target,
                                     LoopContext loop) {
  bool named = false;
  OSTREL_TRY_SET(named, emit_named_call(e, callee, source, target, loop));
  if (named) return done();
  Register function;
  OSTREL_TRY_SET(function, e.emit_expression_reg(callee, loop));
  return emit_dynamic_call(e, callee, function, source, target, loop);
}

// `type(x)` and `x::type()`: the type of the one operand.
OSTREL_NOINLINE Status emit_type_of(Emitter& e, TokenRef name, Expression& operand, Register target,
                                    LoopContext loop) {
  OSTREL_TOKEN(keyword, name);
  Register value;
  OSTREL_TRY_SET(value, e.emit_expression_reg(operand, loop));
  e.op_2(keyword->start, keyword->end, OpCode::Type, target, value);
  return done();
}

}  // namespace

OSTREL_NOINLINE Status emit_call_expression(Emitter& e, E::CallExpr& node, Register target, LoopContext loop) {
  List<ListItem<Argument>>& arguments = node.arguments;
  if (!arguments.empty()) {
    if (auto* first = std::get_if<Plain>(&arguments[0].item)) {
      const List<ListItem<Argument>> rest{arguments.items + 1, arguments.count - 1};
      return e.emit_call(node.callee, *first->element, rest, target, loop);
    }
  }
  if (Expression* const* callee = std::get_if<Expression*>(&node.callee)) {
    CallArguments source;
    source.items = arguments;
    return emit_callable(e, **callee, source, target, loop);
  }
  OSTREL_TOKEN(keyword, std::get<TokenRef>(node.callee));
  e.op_2(keyword->start, keyword->end, OpCode::Type, target, Register{0});
  return done();
}

OSTREL_NOINLINE Status emit_extension_call(Emitter& e, E::ExtensionCallExpr& node, Register target,
                                           LoopContext loop) {
  if (Expression* const* callee = std::get_if<Expression*>(&node.callee)) {
    CallArguments source;
    source.first = node.receiver;
    source.items = node.arguments;
    return emit_callable(e, **callee, source, target, loop);
  }
  return emit_type_of(e, std::get<TokenRef>(node.callee), *node.receiver, target, loop);
}

OSTREL_NOINLINE Status emit_string_call(Emitter& e, E::StringCallExpr& node, Register target, LoopContext loop) {
  CallArguments source;
  source.string = node.argument;
  return emit_callable(e, *node.callee, source, target, loop);
}

OSTREL_NOINLINE Status Emitter::emit_call(Callable& callee, Expression& first, List<ListItem<Argument>> rest,
                                          Register target, LoopContext loop) {
  if (Expression* const* expression = std::get_if<Expression*>(&callee)) {
    CallArguments source;
    source.first = &first;
    source.items = rest;
    return emit_callable(*this, **expression, source, target, loop);
  }
  // The parser gives the type form exactly one argument.
  return emit_type_of(*this, std::get<TokenRef>(callee), first, target, loop);
}

}  // namespace ostrel
