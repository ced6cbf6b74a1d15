// The emitter turns the walked syntax tree into the register VM's bytecode: one Chunk (the
// bytecode, one constant table, the operands still to insert behind instruction heads), a
// source-map record per instruction, and its diagnostics in the compile's collector. The script
// is one function unit; every statement list is declared first (its names, the static checks,
// the syntactic tags), then lowered, node kind by node kind, in the files named after their
// concern. Control flow is nested blocks, never jumps; each function and each loop body is a
// register frame of its own.
//
// This file: the Emitter's own machinery, which no node kind owns: the encoders, operand
// insertion, scopes and variables.
#include "emitter/emitter.hpp"

#include <utility>

namespace ostrel {
namespace {

// List lengths are immediates; a list long enough to overflow one cannot come from a source
// text below the 4 GiB limit.
OpParam length_param(std::size_t length) { return OpParam{static_cast<std::int32_t>(length)}; }

}  // namespace

Failure null_token_failure(std::source_location where) {
  return failure("Inner token pointer should not be null", where);
}

Failure stack_exhausted_failure(std::source_location where) {
  return failure("Stack nearly exhausted while lowering a deep tree", where);
}

Emitter::Emitter(std::string_view source, const CompileConfig& config)
    : collector{Diagnostics{}, source, config}, compile_config(config),
      // Every offset lies within the source or just past its end: below 2 GiB, far below 4.
      source_map_writes(config.report_source_map != 1            ? SourceMapWrites::None
                        : source.size() < (std::size_t{1} << 31) ? SourceMapWrites::BelowFourGiB
                                                                 : SourceMapWrites::Any) {}

void Emitter::op_variadic(std::uint64_t start, std::uint64_t end, Register dst, std::span<const Register> items) {
  write_instruction(start, end, OpCode::Concat, dst, length_param(items.size()), items);
}

void Emitter::op_call_named(std::uint64_t start, std::uint64_t end, Register dst, OpParam name,
                            std::span<const Register> arguments, std::span<const OpParam> spreads) {
  write_instruction(start, end, OpCode::Call, dst, name, length_param(arguments.size()), arguments,
                    length_param(spreads.size()), spreads);
}

void Emitter::op_call(std::uint64_t start, std::uint64_t end, Register dst, std::string_view name,
                      std::span<const Register> arguments, std::span<const OpParam> spreads) {
  const OpParam k = string_param(name);
  op_call_named(start, end, dst, k, arguments, spreads);
}

void Emitter::op_call(std::uint64_t start, std::uint64_t end, Register dst, Text name,
                      std::span<const Register> arguments, std::span<const OpParam> spreads) {
  const OpParam k = string_param(std::move(name));
  op_call_named(start, end, dst, k, arguments, spreads);
}

void Emitter::op_call_dyn(std::uint64_t start, std::uint64_t end, Register dst, Register callee,
                          std::span<const Register> arguments, std::span<const OpParam> spreads) {
  write_instruction(start, end, OpCode::CallDyn, dst, callee, length_param(arguments.size()), arguments,
                    length_param(spreads.size()), spreads);
}

void Emitter::op_omit(std::uint64_t start, std::uint64_t end, Register dst, Register source,
                      std::span<const OpParam> keys) {
  write_instruction(start, end, OpCode::Omit, dst, source, length_param(keys.size()), keys);
}

OpParam Emitter::first_name_param(NameId id, std::string_view text) {
  if (id >= string_of_name_.size()) string_of_name_.resize(std::max<std::size_t>(id + 1, 2 * string_of_name_.size()));
  std::uint32_t& known = string_of_name_[id];
  if (known == 0) known = output.add_string(text) + 1;
  return OpParam{static_cast<std::int32_t>(known - 1)};
}

std::optional<Emitter::FieldKey> Emitter::field_key(const Token& key) {
  if (const auto* identifier = key.kind.get_if<TokenKind::Identifier>())
    return FieldKey{DiagnosticCode::RecordFieldIdName, name_param(*identifier)};
  auto name = key.kind.to_field_name();
  if (!name) return std::nullopt;
  return FieldKey{name->code, string_param(std::move(name->text))};
}

std::optional<OpParam> Emitter::tagged_other_field_key(const Token& key) {
  const std::optional<FieldKey> found = field_key(key);
  if (!found) return std::nullopt;
  collector.push(found->tag, key.start, key.end);
  return found->param;
}

void Emitter::op_bool(std::uint64_t start, std::uint64_t end, Register dst, bool value) {
  op_2(start, end, OpCode::Constant, dst,
       boolean_param(value));
}

void Emitter::op_format(std::uint64_t start, std::uint64_t end, Register dst, Register source,
                        std::string_view format) {
  op_3(start, end, OpCode::Format, dst, source, string_param(format));
}

void Emitter::op_get(std::uint64_t start, std::uint64_t end, Register dst, Register object, std::string_view name) {
  op_3(start, end, OpCode::Get, dst, object, string_param(name));
}

void Emitter::op_global(std::uint64_t start, std::uint64_t end, Register dst, std::string_view name) {
  op_2(start, end, OpCode::GetGlobal, dst, string_param(name));
}

void Emitter::op_global(std::uint64_t start, std::uint64_t end, Register dst, Text name) {
  op_2(start, end, OpCode::GetGlobal, dst, string_param(std::move(name)));
}

InstructionHead Emitter::op_head(std::uint64_t start, std::uint64_t end, OpCode placeholder) {
  const std::uint64_t position = output.bytecode.size();
  output.bytecode.push_back(static_cast<std::uint8_t>(placeholder));
  const std::uint32_t slot = output.reserve_insertion(position);
  record_source_map(start, end);
  return InstructionHead{position, slot};
}

Status Emitter::insert_function_operands(InstructionHead head, OpFor<Register, OpParam, OpParam> op, Register target,
                                         std::uint64_t parameter_count, std::uint64_t register_count) {
  OSTREL_TRY_ASSIGN(const OpParam parameters, count_param(parameter_count));
  OSTREL_TRY_ASSIGN(const OpParam registers, count_param(register_count));
  return insert_operands(head, op, target, parameters, registers);
}

Status Emitter::insert_loop_operands(InstructionHead head, OpFor<OpParam> op, std::uint64_t register_count) {
  OSTREL_TRY_ASSIGN(const OpParam registers, count_param(register_count));
  return insert_operands(head, op, registers);
}

Status Emitter::insert_loop_operands(InstructionHead head, OpFor<OpParam, Register, Register> op,
                                     std::uint64_t register_count, Register a, Register b) {
  OSTREL_TRY_ASSIGN(const OpParam registers, count_param(register_count));
  return insert_operands(head, op, registers, a, b);
}

void Emitter::enter_scope(std::uint64_t start, std::uint64_t end) { enter_scope(start, end, closures.size()); }

void Emitter::enter_scope(std::uint64_t start, std::uint64_t end, std::uint64_t closure_depth) {
  scopes.push_scope(closure_depth);
  collector.push(DiagnosticCode::Scope, start, end);
}

void Emitter::exit_scope() {
  if (scopes.empty()) return;
  // Asked once here rather than per code: all tags share a category, all unused hints another.
  const bool keeps_tags = collector.keeps(variable_tag(VariableKind::LetBinding, false));
  const bool keeps_hints = collector.keeps(DiagnosticCode::UnusedLocalVariable);
  scopes.pop_scope([&](Variable& variable) {
    const ByteRange where = variable.declaration_range;
    if (keeps_tags)
      collector.diagnostics.push_back(
          SourceDiagnostic{where.start, where.end, variable_tag(variable.kind, variable.mutable_)});
    bool used = variable.used;
    // Most variables store no reference (only kept codes are stored): no call for them.
    if (!variable.references.empty()) {
      for (const SourceDiagnostic& reference : variable.references) used = used || counts_as_use(reference.code);
      collector.append(variable.references);
    }
    if (!used && keeps_hints)
      if (const auto hint = unused_hint(variable.kind))
        collector.diagnostics.push_back(SourceDiagnostic{where.start, where.end, *hint});
  });
}

void Emitter::report_duplicate(std::uint64_t start, std::uint64_t end, Variable& earlier) {
  collector.push(DiagnosticCode::DuplicateVariableDeclaration, start, end);
  earlier.put_decl_ref(collector);
  add_reference(earlier, DiagnosticCode::RedeclareLocal, start, end);
}

template <class Make>
Result<Variable*> Emitter::declare_name(const NameToken& name, Make&& make) {
  if (scopes.empty()) return failure("No scope is open");
  // The empty text is declared but never found, so it is never a duplicate either.
  if (name.text.empty()) [[unlikely]]
    return &scopes.push_unnamed_variable(make);
  const NameId id = scopes.intern(name.text, name.number);
  if (Variable* const earlier = scopes.find_in_innermost(id)) {
    report_duplicate(name.range.start, name.range.end, *earlier);
    return static_cast<Variable*>(nullptr);
  }
  return &scopes.push_variable(id, std::forward<Make>(make));
}

Result<Variable*> Emitter::declare_variable(const NameToken& name, bool is_mutable, VariableKind kind) {
  if (!name.is_identifier) return static_cast<Variable*>(nullptr);
  return declare_name(name, [&] {
    Register register_{};
    // The register comes from the scope's own frame, which is not open yet for a for loop's scope.
    const std::uint64_t depth = scopes.innermost().closure_depth;
    if (depth >= 1 && depth - 1 < closures.size()) {
      Closure& frame = closures[depth - 1];
      ++frame.register_count;
      register_ = Register{static_cast<std::uint32_t>(frame.register_count)};
    }
    return Variable{.references = {},
                    .name = name.text,
                    .declaration_range = name.range,
                    .register_ = register_,
                    .mutable_ = is_mutable,
                    .initialized = initialized_at_declaration(kind),
                    .kind = kind};
  });
}

Status Emitter::declare_parameter(std::uint64_t position, const NameToken& name, std::uint64_t start,
                                  std::uint64_t end, bool is_mutable, VariableKind kind) {
  if (!name.is_identifier) return failure("Parameter must have an identifier");
  OSTREL_TRY(declare_name(name, [&] {
    return Variable{.references = {},
                    .name = name.text,
                    .declaration_range = ByteRange{start, end},
                    .register_ = Register{static_cast<std::uint32_t>(position + 1)},
                    .mutable_ = is_mutable,
                    .initialized = true,
                    .kind = kind};
  }));
  return done();
}

Result<Variable*> Emitter::add_variable(Variable variable) {
  if (scopes.empty()) return failure("No scope is open");
  return &scopes.push_variable(std::move(variable));
}

void Emitter::store_reference(Variable& variable, DiagnosticCode code, std::uint64_t start, std::uint64_t end) {
  variable.references.push_back(SourceDiagnostic{start, end, code});
}

}  // namespace ostrel
