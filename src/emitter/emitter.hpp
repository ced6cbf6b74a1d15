// The emitter state, its tree-independent machinery (the instruction encoders, operand insertion
// behind instruction heads, register frames, scopes and variables) and the entries of the walks
// that lower the tree.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "diagnostic/collector.hpp"
#include "emitter/chunk.hpp"
#include "emitter/instruction.hpp"
#include "emitter/lowering.hpp"
#include "emitter/scopes.hpp"
#include "emitter/status.hpp"
#include "emitter/variable.hpp"
#include "support/memory.hpp"
#include "support/stack.hpp"
#include "support/stack_run.hpp"

namespace ostrel {

// The emit pass reads the tree and the tokens in about the order the parser and the lexer wrote
// them, long after most of their lines left the cache. A hint (prefetch_ahead) this far past a
// node or a token being read has the lines that follow arrive meanwhile.
inline constexpr std::uintptr_t node_lookahead_bytes = 1536;
inline constexpr std::uintptr_t token_lookahead_bytes = 768;

namespace emitter_detail {
static_assert(Expression::Kinds::size <= 64, "an expression's kind is one bit of a 64-bit mask");
template <class... Kinds>
constexpr std::uint64_t expression_kind_bits() {
  return ((std::uint64_t{1} << Expression::Kinds::template index_of<Kinds>()) | ...);
}
// The kinds the expression pre-pass stops at (see Emitter::declare_expression).
inline constexpr std::uint64_t passed_over_by_declare =
    expression_kind_bits<Expression::LiteralExpr, Expression::VariableExpr, Expression::BlockExpr, Expression::FnExpr,
                         Expression::Unknown>();
}  // namespace emitter_detail

// The head byte of an instruction whose operands are inserted once its body is complete.
struct InstructionHead {
  std::uint64_t position = 0;
  std::uint32_t slot = 0;
};

// One compile's emitter. What is a member and what is a free function taking the Emitter&:
// - Members are the compile's state and what every lowering builds on: the encoders and the
//   constant operands, the instructions whose operands follow their body, register frames,
//   scopes and variables, the report of a node it cannot compile. Also members: the entry of
//   each recursive walk (emit_expression, emit_statement, emit_pattern, emit_failed_pattern,
//   declare_expression, declare_pattern, the function unit and the two passes over a block), and
//   the few lowerings that handlers of several node kinds share: name reads, global access,
//   calls, a pattern's literal and its type test, the operator-literal check.
// - The lowering of one node kind is a free handler, reached from a walk's Overloaded dispatch:
//   declared in lowering.hpp when that dispatch is in another file, else kept with its helpers
//   in its file's anonymous namespace.
// - A member that would only pass its arguments on (to another member, to `closures`, to a free
//   function) is left out: call the target. Adding a check, a default or an inline fast path, or
//   building what is passed on (a frame, a count, a constant, the parts of a token or a range),
//   is more than passing on; the op_N encoders are one family, by operand count.
struct Emitter {
  Chunk output;
  Closures closures;
  Scopes scopes;
  DiagnosticsCollector collector;
  const CompileConfig& compile_config;
  // Whether every instruction gets its source-map record, and whether its offsets are known to
  // be below 4 GiB: asked once per instruction, so kept here rather than read through the
  // configuration.
  enum class SourceMapWrites : std::uint8_t { None, BelowFourGiB, Any };
  const SourceMapWrites source_map_writes;
  // The stack the compile runs on; the parser has kept the tree low enough for it.
  StackLimit stack;
  // Register lists being gathered (the values of a literal, the arguments of a call), innermost
  // on top: one buffer for the whole compile instead of a list on the heap per node. See
  // RegisterRun.
  Vector<Register> register_stack;
  // The format texts of the pieces of interpolated strings, kept the same way.
  Vector<std::string_view> format_stack;

  // The start state of a compile: an empty chunk whose bytecode holds the 8 header bytes, no
  // frames, no scopes, and a collector of its own over the same source and configuration.
  Emitter(std::string_view source, const CompileConfig& config);

  // ---- Encoders. Each appends one instruction, then its SourceMap record.

  // An operation without operands (Freeze, LoopEnd, Break, Continue, FuncEnd, Else, IfEnd).
  void op_0(std::uint64_t start, std::uint64_t end, OpFor<> op) { write_instruction(start, end, op); }
  void op_1(std::uint64_t start, std::uint64_t end, OpFor<Register> op, Register a) {
    write_instruction(start, end, op, a);
  }
  template <class A, class B>
  void op_2(std::uint64_t start, std::uint64_t end, std::type_identity_t<OpFor<A, B>> op, A a, B b) {
    static_assert(!(std::is_same_v<A, OpParam> && std::is_same_v<B, OpParam>), "op_2 takes (R, P), (R, R) or (P, R)");
    write_instruction(start, end, op, a, b);
  }
  template <class A, class B, class C>
  void op_3(std::uint64_t start, std::uint64_t end, std::type_identity_t<OpFor<A, B, C>> op, A a, B b, C c) {
    static_assert(std::is_same_v<A, Register>, "op_3 takes (R, P, R), (R, R, P) or (R, R, R)");
    static_assert(!(std::is_same_v<B, OpParam> && std::is_same_v<C, OpParam>), "op_3 takes (R, P, R), (R, R, P) or (R, R, R)");
    write_instruction(start, end, op, a, b, c);
  }
  // Slice dst, source, start, end.
  void op_4(std::uint64_t start, std::uint64_t end, Register dst, Register source, OpParam from, OpParam to) {
    write_instruction(start, end, OpCode::Slice, dst, source, from, to);
  }
  // Concat dst, count, registers.
  void op_variadic(std::uint64_t start, std::uint64_t end, Register dst, std::span<const Register> items);
  // Call dst, name constant, argument count, arguments, spread count, spread positions.
  void op_call(std::uint64_t start, std::uint64_t end, Register dst, std::string_view name,
               std::span<const Register> arguments, std::span<const OpParam> spreads);
  void op_call(std::uint64_t start, std::uint64_t end, Register dst, Text name, std::span<const Register> arguments,
               std::span<const OpParam> spreads);
  // The same by the name's constant.
  void op_call_named(std::uint64_t start, std::uint64_t end, Register dst, OpParam name,
                     std::span<const Register> arguments, std::span<const OpParam> spreads);
  // CallDyn dst, callee, argument count, arguments, spread count, spread positions.
  void op_call_dyn(std::uint64_t start, std::uint64_t end, Register dst, Register callee,
                   std::span<const Register> arguments, std::span<const OpParam> spreads);
  // Omit dst, source, count, key constants.
  void op_omit(std::uint64_t start, std::uint64_t end, Register dst, Register source, std::span<const OpParam> keys);
  // Constant dst, k: the constant is added to the table when the encoder runs.
  void op_number(std::uint64_t start, std::uint64_t end, Register dst, double value) {
    op_2(start, end, OpCode::Constant, dst, number_param(value));
  }
  void op_ordinal(std::uint64_t start, std::uint64_t end, Register dst, std::int32_t value) {
    op_2(start, end, OpCode::Constant, dst, OpParam{static_cast<std::int32_t>(output.add_ordinal(value))});
  }
  void op_string(std::uint64_t start, std::uint64_t end, Register dst, std::string_view text) {
    op_2(start, end, OpCode::Constant, dst, string_param(text));
  }
  void op_bool(std::uint64_t start, std::uint64_t end, Register dst, bool value);
  void op_format(std::uint64_t start, std::uint64_t end, Register dst, Register source, std::string_view format);
  void op_get(std::uint64_t start, std::uint64_t end, Register dst, Register object, std::string_view name);
  void op_global(std::uint64_t start, std::uint64_t end, Register dst, std::string_view name);
  void op_global(std::uint64_t start, std::uint64_t end, Register dst, Text name);

  // Any instruction in the layout of its operands: registers, immediates, or lists of either;
  // the operand kinds must spell the op's layout (checked when built).
  // Out of line: inlined into every lowering function it would widen their frames. The operands
  // come by value: small, and then not reloaded after each byte stored.
  // Room for a fixed form is made out of line, as a tail call: the common path then keeps no frame.
  template <class... Operands>
  [[gnu::noinline]] void write_instruction(std::uint64_t start, std::uint64_t end,
                                           std::type_identity_t<OpFor<Operands...>> op, Operands... operands) {
    if constexpr ((encoding::is_operand_v<Operands> && ...)) {
      if (!output.bytecode.has_room<encoding::widest_length<Operands...>>()) [[unlikely]]
        return make_room_and_write(start, end, op, operands...);
    }
    encoding::write(output.bytecode, op, operands...);
    record_source_map(start, end);
  }
  template <class... Operands>
  [[gnu::noinline, gnu::cold]] void make_room_and_write(std::uint64_t start, std::uint64_t end,
                                                        std::type_identity_t<OpFor<Operands...>> op,
                                                        Operands... operands) {
    output.bytecode.room(encoding::widest_length<Operands...>);
    write_instruction(start, end, op, operands...);
  }

  // The same over a source range.
  template <class... Operands>
  void write_instruction(ByteRange range, std::type_identity_t<OpFor<Operands...>> op, Operands... operands) {
    write_instruction(range.start, range.end, op, operands...);
  }
  // The index of a constant (added now) as an immediate.
  OpParam constant_param(Constant constant) {
    return OpParam{static_cast<std::int32_t>(output.add_constant(std::move(constant)))};
  }
  OpParam number_param(double value) { return OpParam{static_cast<std::int32_t>(output.add_number(value))}; }
  // A text borrowed from the source (or static), or owned.
  OpParam string_param(std::string_view text) { return OpParam{static_cast<std::int32_t>(output.add_string(text))}; }
  OpParam string_param(Text text) {
    return OpParam{static_cast<std::int32_t>(output.add_string(std::move(text)))};
  }
  // The constant of a name read from a token (see string_constant).
  OpParam string_param(CowText text) {
    if (text.is_owned()) return string_param(std::move(text.make_owned()));
    return string_param(text.view());
  }
  // The string constant of an identifier's text. Found by the name's number after its first
  // use: field names and callees repeat, and the hashed lookup of their bytes was most of it.
  // Inline for a name seen before: an array read; the first use adds the constant out of line.
  OpParam name_param(const TokenKind::Identifier& identifier) {
    const NameId id = scopes.intern(identifier);
    if (const std::uint32_t known = known_string_of_name(id)) return OpParam{static_cast<std::int32_t>(known - 1)};
    return first_name_param(id, identifier.text());
  }
  // The same for the name numbered `id` (Scopes::intern) whose text is `text`.
  OpParam name_param(NameId id, std::string_view text) {
    if (const std::uint32_t known = known_string_of_name(id)) return OpParam{static_cast<std::int32_t>(known - 1)};
    return first_name_param(id, text);
  }
  // The tag code of a field named by `key` (by its token's kind) and its key constant.
  struct FieldKey {
    DiagnosticCode tag;
    OpParam param;
  };
  // None when the token names no field. An identifier, nearly every key, skips building its
  // field name.
  std::optional<FieldKey> field_key(const Token& key);
  // The same, reporting the tag. An identifier key, nearly every one, is answered inline: a
  // FieldKey returned whole came back through the stack, and reading it waited on the narrower
  // stores that had just made it.
  std::optional<OpParam> tagged_field_key(const Token& key) {
    if (const auto* identifier = key.kind.get_if<TokenKind::Identifier>()) {
      const OpParam k = name_param(*identifier);
      collector.push(DiagnosticCode::RecordFieldIdName, key.start, key.end);
      return k;
    }
    return tagged_other_field_key(key);
  }
  OpParam boolean_param(bool value) { return OpParam{static_cast<std::int32_t>(output.add_boolean(value))}; }

  // ---- Instructions whose operands follow their body.

  // Writes the bare op byte (and its SourceMap record) and remembers it.
  InstructionHead op_head(std::uint64_t start, std::uint64_t end, OpCode placeholder);
  // Sets the final op byte (wide flag included) and places the operands right behind it.
  template <class... Operands>
  Status insert_operands(InstructionHead head, std::type_identity_t<OpFor<Operands...>> op,
                         const Operands&... operands) {
    encoding::OperandBytes bytes;
    const bool wide = !encoding::all_narrow(operands...);
    (encoding::put(bytes, operands, wide), ...);
    if (bytes.length > sizeof bytes.data) return failure("Too many inserted operand bytes");
    const auto op_byte = static_cast<std::uint8_t>(static_cast<std::uint8_t>(op.code()) | (wide ? wide_flag : 0));
    return output.fill_insertion(head.slot, op_byte, bytes.data, bytes.length);
  }
  // Func or FuncVarg: target, parameter count, register count.
  Status insert_function_operands(InstructionHead head, OpFor<Register, OpParam, OpParam> op, Register target,
                                  std::uint64_t parameter_count, std::uint64_t register_count);
  // Loop: register count.
  Status insert_loop_operands(InstructionHead head, OpFor<OpParam> op, std::uint64_t register_count);
  // LoopFor (iterable, 0), LoopRange and LoopRangeExclusive (start, end): register count, a, b.
  Status insert_loop_operands(InstructionHead head, OpFor<OpParam, Register, Register> op, std::uint64_t register_count,
                              Register a, Register b);

  // ---- Frames and registers.

  void push_function_frame(std::uint64_t parameter_count) { closures.push(Closure{parameter_count, true}); }
  void push_loop_frame() { closures.push(Closure{0, false}); }

  // ---- Scopes and variables.

  // A scope whose variables live in the innermost frame; tagged Scope over start..end.
  void enter_scope(std::uint64_t start, std::uint64_t end);
  // The same with an explicit closure depth (a for loop's scope belongs to the loop frame that is
  // pushed after it).
  void enter_scope(std::uint64_t start, std::uint64_t end, std::uint64_t closure_depth);
  // Closes the innermost scope, reporting for each variable its tag, its stored references and,
  // when it was never read, its unused hint. Nothing when no scope is open.
  void exit_scope();

  // The new variable, or null when the name is not an identifier or is a duplicate.
  Result<Variable*> declare_variable(const NameToken& name, bool is_mutable, VariableKind kind);
  Result<Variable*> declare_variable(const Token& token, bool is_mutable, VariableKind kind) {
    return declare_variable(name_token(token), is_mutable, kind);
  }
  Status declare_parameter(std::uint64_t position, const NameToken& name, std::uint64_t start, std::uint64_t end,
                           bool is_mutable, VariableKind kind);
  Status declare_parameter(std::uint64_t position, const Token& token, std::uint64_t start, std::uint64_t end,
                           bool is_mutable, VariableKind kind) {
    return declare_parameter(position, name_token(token), start, end, is_mutable, kind);
  }
  // Adds a variable to the innermost scope without the duplicate check (the implicit `it`, the
  // nameless holders of destructured parameters).
  Result<Variable*> add_variable(Variable variable);
  // Records a tag reference (ReadLocal .. ExportedLocal) against a variable. Inline up to the
  // store: the code is a constant at nearly every call, and most configurations keep none.
  void add_reference(Variable& variable, DiagnosticCode code, std::uint64_t start, std::uint64_t end) {
    if (counts_as_use(code)) variable.used = true;
    // Stored only when the filter would keep it when the scope closes: same output, less memory.
    if (collector.keeps(code)) store_reference(variable, code, start, end);
  }
  // Inline for the common case, a variable already initialized.
  bool check_variable_initialized(std::uint64_t start, std::uint64_t end, const Variable& variable,
                                  std::uint64_t depth) {
    if (variable.initialized) return true;
    return ostrel::check_variable_initialized(collector, closures, start, end, variable, depth);
  }

  // ---- Lowering of the syntax tree: the walks' entries and the lowerings several node kinds
  // share; the handler of one node kind is a free function. Source problems become diagnostics;
  // only broken tree invariants fail.

  // One function unit: `Func` (or `FuncVarg`), the parameters, the body, `FuncEnd`, with the
  // operands inserted behind the head. Without a parameter list the function has `it`.
  Status emit_fn_like(Register target, ByteRange range, ByteRange scope, const ParameterList* parameters,
                      List<Statement*> statements, Expression* tail);
  // The declaration pre-pass of a statement list: every name it introduces, in the innermost
  // scope, before any of its code is written.
  Status declare_block(List<Statement*> statements, Expression* tail, ModuleExportsData* exports);
  // Emits a statement list, `fn` statements first; true when a statement ends control flow.
  Result<bool> emit_block(List<Statement*> statements, Expression* tail, std::uint64_t end, Register target,
                          LoopContext loop);
  // Records the export of a declaration marked `pub`. Inline for the common case, no `pub`.
  Status declare_pub(ModuleExportsData* exports, TokenRef pub, std::string_view name) {
    if (!pub) return done();
    return declare_marked_pub(exports, pub, name);
  }
  Result<bool> emit_statement(Statement& statement, LoopContext loop);

  // Compiles the expression so that its value ends in `target` (0: the value is not needed).
  Status emit_expression(Expression& expression, Register target, LoopContext loop);
  // A register holding the expression's value: a variable of the innermost scope read in place,
  // or a fresh register filled by emit_expression.
  Result<Register> emit_expression_reg(Expression& expression, LoopContext loop);
  Status emit_var_read(TokenRef name, Register target);
  // The read of an identifier whose name has the number `id`.
  Status emit_name_read(const Token& token, std::string_view text, NameId id, Register target);
  // The read of a name no scope declares (out of line: the local read stays small).
  [[gnu::noinline]] void emit_global_read(const Token& token, std::string_view text, NameId id, Register target);
  // The static name of the global a callee denotes, tagged as a global; nothing otherwise.
  Result<std::optional<CowText>> emit_global_access(const Expression& expression);
  void hint_mislead_nil(std::string_view name, std::uint64_t start, std::uint64_t end);

  // Declares the names a pattern binds (nothing without a kind) and records `pub` exports. A bound
  // name, most patterns, is declared without the recursive walk's stack check and dispatch.
  Status declare_pattern(Pattern& pattern, std::optional<VariableKind> kind, TokenRef pub,
                         ModuleExportsData* exports) {
    if (auto* bind = pattern.get_if<Pattern::BindPattern>()) return declare_bound_name(*bind, kind, pub, exports);
    return declare_inner_pattern(pattern, kind, pub, exports);
  }
  Status declare_inner_pattern(Pattern& pattern, std::optional<VariableKind> kind, TokenRef pub,
                               ModuleExportsData* exports);
  Status declare_bound_name(Pattern::BindPattern& node, std::optional<VariableKind> kind, TokenRef pub,
                            ModuleExportsData* exports);
  // Destructures the value in `value` (target 0) or tests it, leaving true or false in `target`;
  // with a kind the names are the declared ones and become initialized, without one they are
  // existing variables being rebound.
  Status emit_pattern(Register target, Pattern& pattern, Register value, std::optional<VariableKind> kind);
  // Loads a literal or constant pattern's value into `destination`; the literal's constant, none
  // for a constant name or a pattern that is neither.
  Result<std::optional<Constant>> emit_literal_constant(Pattern& pattern, Register destination);
  // The type test of a literal comparison: the value has the literal's type.
  void emit_literal_guard(Register target, const Pattern& pattern, Register value, Constant literal);
  // The type test against a constant name's value held in `constant`.
  Status emit_constant_guard(Register target, const Pattern& pattern, Register value, Register constant);
  // Sets back to nil every variable the pattern binds, after a failed match.
  Status emit_failed_pattern(Pattern& pattern, std::optional<VariableKind> kind);

  // A call whose first argument is plain: a type form, or a call of an expression callee.
  Status emit_call(Callable& callee, Expression& first, List<ListItem<Argument>> rest, Register target,
                   LoopContext loop);

  // The expression pre-pass: names bound by `is`, syntactic tags, static checks. A literal or a
  // name has none of them and nothing below it, and blocks and functions are pre-declared when
  // they are compiled, so the walk stops there without a call.
  Status declare_expression(Expression& expression) {
    if ((emitter_detail::passed_over_by_declare >> expression.kind()) & 1) return done();
    return declare_inner_expression(expression);
  }
  Status declare_inner_expression(Expression& expression);
  // The pre-pass of a call (with the receiver of an extension call): its tags, the callee rule,
  // then the arguments.
  Status declare_call(Expression* receiver, TokenRef open, TokenRef close, Callable& callee,
                      List<ListItem<Argument>> arguments);
  // The warnings on a literal operand of a prefix or infix operator (`right`: it stands right of
  // an infix operator).
  Status check_static_operator_usage(TokenRef op, TokenRef literal, bool right);

  // EmitterError over first.start .. last.end: a node the emitter cannot compile.
  void unreachable(ByteRange first, ByteRange last);
 private:
  Status declare_marked_pub(ModuleExportsData* exports, TokenRef pub, std::string_view name);
  [[gnu::noinline]] void store_reference(Variable& variable, DiagnosticCode code, std::uint64_t start,
                                         std::uint64_t end);
  // Reports the name at start..end as a duplicate of `earlier`, declared in the same scope.
  void report_duplicate(std::uint64_t start, std::uint64_t end, Variable& earlier);
  // Declares `name` in the innermost scope as the variable `make` returns, built in place and
  // only when the name is new there; null for a duplicate, which is reported.
  template <class Make>
  Result<Variable*> declare_name(const NameToken& name, Make&& make);
  // Straight into the list's compact source-map records, past the category filter. Inline: it
  // runs once per instruction, from each encoder.
  void record_source_map(std::uint64_t start, std::uint64_t end) {
    if (source_map_writes == SourceMapWrites::BelowFourGiB) [[likely]]
      collector.diagnostics.push_source_map_below_4_gib(start, end);
    else
      record_other_source_map(start, end);
  }
  // Without a source map, or for a source of 2 GiB or more. Out of line, so the common case
  // tests the mode once.
  [[gnu::noinline]] void record_other_source_map(std::uint64_t start, std::uint64_t end) {
    if (source_map_writes == SourceMapWrites::Any) collector.diagnostics.push_source_map(start, end);
  }
  // The string constant of each name (by number) plus one, 0 until the name is first asked for.
  Vector<std::uint32_t> string_of_name_;
  std::uint32_t known_string_of_name(NameId id) const noexcept {
    return id < string_of_name_.size() ? string_of_name_[id] : 0;
  }
  [[gnu::noinline]] OpParam first_name_param(NameId id, std::string_view text);
  [[gnu::noinline]] std::optional<OpParam> tagged_other_field_key(const Token& key);
};

}  // namespace ostrel
