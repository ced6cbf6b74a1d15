// Vocabulary of the lowering from the syntax tree: the loop context, the operator tables, the
// deferred one-shot actions (module exports, assignment store-backs) and the tree predicates the
// lowering shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <variant>

#include "emitter/instruction.hpp"
#include "emitter/status.hpp"
#include "lexer/token.hpp"
#include "parser/ast.hpp"
#include "support/memory.hpp"
#include "support/overloaded.hpp"

// Recursive lowering functions keep their frames apart: merged by inlining, the locals of every
// node kind would be paid at every level of a deep tree.
#define OSTREL_NOINLINE [[gnu::noinline]]

// Declares `name` as the token `ref` points at, or returns the null-reference failure.
#define OSTREL_TOKEN(name, ref)                                \
  if (!(ref)) return ::ostrel::null_token_failure();           \
  const ::ostrel::Token* const name = (ref).get()

namespace ostrel {

struct Emitter;

// The result register of the innermost enclosing loop, which `break` stores into; none outside
// loops (a function body starts without one).
using LoopContext = std::optional<Register>;

// The ops operators lower to: a three-register instruction, or the one-register block opener of
// a short-circuit operator.
using BinaryOp = OpFor<Register, Register, Register>;
using OpenerOp = OpFor<Register>;

namespace detail {
struct OperatorLowering {
  std::array<std::optional<BinaryOp>, operator_count + 1> binary{};
  std::array<std::optional<OpenerOp>, operator_count + 1> short_circuit{};
  std::array<bool, operator_count + 1> to_boolean{};
  std::array<std::uint8_t, operator_count + 1> compound_base{};  // an operator number; 0 for none
};
constexpr OperatorLowering make_operator_lowering() {
  OperatorLowering table;
  const auto at = [](Operator op) { return static_cast<std::size_t>(op); };
#define OSTREL_BINARY_OP(op, code) table.binary[at(Operator::op)] = BinaryOp{OpCode::code};
#define OSTREL_SHORT_CIRCUIT_OP(op, code, converts)                  \
  table.short_circuit[at(Operator::op)] = OpenerOp{OpCode::code}; \
  table.to_boolean[at(Operator::op)] = converts;
#define OSTREL_COMPOUND_OP(op, base) table.compound_base[at(Operator::op)] = static_cast<std::uint8_t>(Operator::base);
#include "emitter/operator_ops.def"
#undef OSTREL_BINARY_OP
#undef OSTREL_SHORT_CIRCUIT_OP
#undef OSTREL_COMPOUND_OP
  return table;
}
inline constexpr OperatorLowering operator_lowering = make_operator_lowering();
}  // namespace detail

// The three-register instruction of an arithmetic, equality or comparison operator.
constexpr std::optional<BinaryOp> binary_op_code(Operator op) {
  return detail::operator_lowering.binary[static_cast<std::size_t>(op)];
}
// The block opener of `&&`, `||` and `??`.
constexpr std::optional<OpenerOp> short_circuit_op_code(Operator op) {
  return detail::operator_lowering.short_circuit[static_cast<std::size_t>(op)];
}
// Whether the right value of a short-circuit operator is converted to a boolean.
constexpr bool short_circuit_converts(Operator op) {
  return detail::operator_lowering.to_boolean[static_cast<std::size_t>(op)];
}
// The operator a compound assignment (`+=` .. `??=`) applies to its target.
constexpr std::optional<Operator> compound_base(Operator op) {
  const std::uint8_t base = detail::operator_lowering.compound_base[static_cast<std::size_t>(op)];
  if (base == 0) return std::nullopt;
  return static_cast<Operator>(base);
}
static_assert(binary_op_code(Operator::Caret) == OpCode::Pow);
static_assert(compound_base(Operator::QuestionQuestionAssign) == Operator::QuestionQuestion);
static_assert(!compound_base(Operator::Assign));

// Undeclared names that suggest a nil value to readers from other languages.
inline constexpr std::array<std::string_view, 6> misleading_nil_names{"undefined", "Nothing", "null",
                                                                      "Null",      "NULL",    "None"};

// A one-shot action on the emitter, run later at most once: the Field of a module export, or the
// store-back of an assignment after its value is computed.
struct DeferredEmit {
  enum class Kind : std::uint8_t { Export, UpvalueStore, FieldStore, OrdinalFieldStore, IndexStore };

  Kind kind = Kind::Export;
  ByteRange range;         // the source-map range of the instruction it writes
  std::string_view name;   // Export: the exported name
  Register value;          // the register holding the value (Export: the variable's register)
  Register object;         // FieldStore, OrdinalFieldStore, IndexStore: the object
  Register key;            // UpvalueStore: the variable's register; IndexStore: the key
  OpParam param;           // UpvalueStore: frame distance; FieldStore: name constant; ordinal

  // Writes the instruction.
  Status run(Emitter& emitter) const;
};

// The exports of one `mod` body, gathered while the body is pre-declared.
struct ModuleExportsData {
  // The module's name token. The tree outlives the emission, so the reference is kept as it is.
  TokenRef module_name;
  Vector<DeferredEmit> exports;

  // Writes `Module` target, the name constant; the Field of every export; `Freeze`.
  static Status commit(ModuleExportsData data, Emitter& emitter, std::string_view name, Register target);
};

// The failure of a null token reference, where the tree guarantees a token.
[[gnu::cold]] Failure null_token_failure(std::source_location where = std::source_location::current());

// The failure of a recursion that finds the stack nearly used up, which the parser's bound on the
// tree's height should have made impossible.
[[gnu::cold]] Failure stack_exhausted_failure(std::source_location where = std::source_location::current());

// The token a reference points at; a null reference breaks a tree invariant.
inline Result<const Token*> token_of(TokenRef ref) {
  if (!ref) return null_token_failure();
  return ref.get();
}

// ---- Lowering of the expression kinds, by concern: free handlers, one per node kind, that
// expression.cpp's dispatch reaches (what is an Emitter member instead: see Emitter). Each
// handler compiles its node towards `target` with the loop context `loop`; `whole` is the
// expression node holding it.

// Blocks, loops, conditionals, `match` and `fn` expressions (control_flow.cpp).
Status emit_block_expression(Emitter& e, Expression::BlockExpr& block, const Expression& whole, Register target,
                             LoopContext loop);
Status emit_loop(Emitter& e, Expression::LoopExpr& node, Register target, LoopContext loop);
Status emit_while(Emitter& e, Expression::WhileExpr& node, Register target, LoopContext loop);
Status emit_for_in(Emitter& e, Expression::ForInExpr& node, Register target, LoopContext loop);
Status emit_if(Emitter& e, Expression::IfExpr& node, const Expression& whole, Register target, LoopContext loop);
Status emit_conditional(Emitter& e, Expression::ConditionalExpr& node, const Expression& whole, Register target,
                        LoopContext loop);
Status emit_match(Emitter& e, Expression::MatchExpr& node, Register target, LoopContext loop);
Status emit_fn_expression(Emitter& e, Expression::FnExpr& node, Register target);

// Record and array literals, interpolated strings (aggregate.cpp).
Status emit_record(Emitter& e, Expression::RecordExpr& node, const Expression& whole, Register target,
                   LoopContext loop);
Status emit_array(Emitter& e, Expression::ArrayExpr& node, Register target, LoopContext loop);
Status emit_interpolated_string(Emitter& e, Expression::InterpolatedStringExpr& node, Register target,
                                LoopContext loop);

// Calls, extension calls and string calls (call.cpp).
Status emit_call_expression(Emitter& e, Expression::CallExpr& node, Register target, LoopContext loop);
Status emit_extension_call(Emitter& e, Expression::ExtensionCallExpr& node, Register target, LoopContext loop);
Status emit_string_call(Emitter& e, Expression::StringCallExpr& node, Register target, LoopContext loop);

// The value of an ordinal, a number, `nan` (the quiet NaN 7FF8000000000000) or `inf`.
std::optional<double> numeric_token_value(const TokenKind& kind) noexcept;
// The float with its sign bit flipped: -0 and -nan are values of their own.
double flip_sign(double value) noexcept;

// The pattern an element of an array or record pattern holds.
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

// A `VariableExpr` whose token is the keyword `global`.
bool is_global_expression(const Expression& expression) noexcept;
// The value of a numeric literal, possibly signed, when it is a 32-bit integer.
std::optional<std::int32_t> integer_literal(const Expression& expression) noexcept;

}  // namespace ostrel
