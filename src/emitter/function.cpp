// Function units and statement lists.
#include <utility>

#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

// The pattern of a parameter and whether it is the rest parameter.
struct ParameterItem {
  Pattern* pattern;
  bool rest;
};
// A plain element is never rest. Any other element is taken as a spread, and std::get throws if it
// is not one.
ParameterItem parameter_item(const PatternElement& element) {
  if (const auto* plain = std::get_if<PlainElement<Pattern>>(&element)) return ParameterItem{plain->element, false};
  return ParameterItem{std::get<SpreadElement<Pattern>>(element).value, true};
}

// Declares the parameters in the function's scope; true when the function takes a rest parameter.
OSTREL_NOINLINE Result<bool> declare_parameters(Emitter& e, const ParameterList* parameters, ByteRange scope) {
  // Without a parameter list, the function gets the implicit `it` in register 1, already
  // initialized, with an empty range at the scope start. Such a function is never variadic.
  if (parameters == nullptr) {
    Variable it;
    it.name = "it";
    it.declaration_range = ByteRange{scope.start, scope.start};
    it.register_ = Register{1};
    it.initialized = true;
    it.kind = VariableKind::ItParameter;
    OSTREL_TRY(e.add_variable(std::move(it)));
    return false;
  }
  bool variadic = false;
  // Parameters occupy registers from 1 in order, because register 0 is nil. For example, the third
  // parameter lives in register 3.
  std::uint64_t position = 0;
  for (const auto& item : parameters->items) {
    const ParameterItem parameter = parameter_item(item.item);
    variadic = variadic || parameter.rest;
    if (const auto* bind = parameter.pattern->get_if<Pattern::BindPattern>()) {
      OSTREL_TOKEN(name, bind->name);
      OSTREL_TRY(e.declare_parameter(position, *name, name->start, name->end, static_cast<bool>(bind->mut_token),
                                     parameter.rest ? VariableKind::RestParameter : VariableKind::NamedParameter));
    } else {
      // A nameless holder keeps the argument's register; the pattern's names are declared apart.
      Variable holder;
      // The holder has no name, so only the pattern's bindings can be looked up. The holder keeps
      // register position + 1 reserved for the argument itself.
      holder.declaration_range = parameter.pattern->range();
      holder.register_ = Register{static_cast<std::uint32_t>(position + 1)};
      holder.kind = parameter.rest ? VariableKind::DestructuredRestParameter : VariableKind::DestructuredParameter;
      OSTREL_TRY(e.add_variable(std::move(holder)));
      OSTREL_TRY(e.declare_pattern(*parameter.pattern, VariableKind::DestructuredParameterBinding, TokenRef{}, nullptr));
    }
    ++position;
  }
  // The function is variadic when any item is a rest element.
  return variadic;
}

OSTREL_NOINLINE Status destructure_parameters(Emitter& e, const ParameterList* parameters) {
  if (parameters == nullptr) return done();
  std::uint32_t position = 0;
  for (const auto& item : parameters->items) {
    const ParameterItem parameter = parameter_item(item.item);
    // The position is incremented before use, so the first parameter's register is 1, matching
    // declare_parameters.
    ++position;
    if (parameter.pattern->is<Pattern::BindPattern>()) continue;
    // Register 0 as the target discards the match result; only the bindings matter here.
    OSTREL_TRY(e.emit_pattern(Register{0}, *parameter.pattern, Register{position},
                              parameter.rest ? VariableKind::RestParameter : VariableKind::NamedParameter));
  }
  return done();
}

}  // namespace

// The Func head is reserved before the body is emitted because its operands, the register count
// above all, are known only when the body is done. insert_function_operands fills them in
// afterwards.
OSTREL_NOINLINE Status Emitter::emit_fn_like(Register target, ByteRange range, ByteRange scope,
                                             const ParameterList* parameters, List<Statement*> statements,
                                             Expression* tail) {
  // A function without a parameter list counts its implicit `it` as one parameter.
  const std::uint64_t parameter_count = parameters != nullptr ? parameters->items.size() : 1;
  push_function_frame(parameter_count);
  enter_scope(scope.start, scope.end);
  const InstructionHead head = op_head(range.start, range.end, OpCode::Func);
  OSTREL_TRY_ASSIGN(const bool variadic, declare_parameters(*this, parameters, scope));
  OSTREL_TRY(declare_block(statements, tail, nullptr));
  OSTREL_TRY(destructure_parameters(*this, parameters));
  // Without a tail there is no value register, so Return gives register 0, which is nil.
  Register result{0};
  if (tail != nullptr) {
    OSTREL_TRY_ASSIGN(result, closures.fresh_register());
  }
  OSTREL_TRY_ASSIGN(const bool terminated, emit_block(statements, tail, scope.end, result, std::nullopt));
  // A body whose statements already terminate gets no second Return.
  if (!terminated) op_1(scope.end, scope.end, OpCode::Return, result);
  op_0(scope.end, scope.end, OpCode::FuncEnd);
  using FuncOp = OpFor<Register, OpParam, OpParam>;
  OSTREL_TRY(insert_function_operands(head, variadic ? FuncOp{OpCode::FuncVarg} : FuncOp{OpCode::Func}, target,
                                      parameter_count, closures.back().register_count));
  // The scope is exited while the function's frame is still open, and only then is the frame
  // popped.
  exit_scope();
  return closures.pop();
}

OSTREL_NOINLINE Result<bool> Emitter::emit_block(List<Statement*> statements, Expression* tail, std::uint64_t end,
                                                 Register target, LoopContext loop) {
  // Function variables hold their functions before any other code of the block runs.
  for (Statement* statement : statements) {
    // Function statements run in a first pass, so a function can be called by statements that come
    // before its declaration.
    if (!statement->is<Statement::FnStatement>()) continue;
    OSTREL_TRY(emit_statement(*statement, loop));
  }
  bool terminated = false;
  for (Statement* statement : statements) {
    if (statement->is<Statement::FnStatement>()) continue;
    OSTREL_TRY_ASSIGN(const bool ends, emit_statement(*statement, loop));
    // Only the non-function statements decide whether the block terminates.
    terminated = terminated || ends;
  }
  if (tail != nullptr) {
    OSTREL_TRY(emit_expression(*tail, target, loop));
  } else if (target.value != 0 && !terminated) {
    op_2(end, end, OpCode::Assign, target, Register{0});
  }
  return terminated;
}

}  // namespace ostrel
