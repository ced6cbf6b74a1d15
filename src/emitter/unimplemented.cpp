// Lowerings that do not exist yet, and the reports of nodes the emitter cannot compile.
#include "emitter/emitter.hpp"

namespace ostrel {

Failure null_token_failure(std::source_location where) {
  return failure("Inner token pointer should not be null", where);
}

void Emitter::unreachable(ByteRange first, ByteRange last) {
  collector.push(DiagnosticCode::EmitterError, first.start, last.end);
}

void Emitter::emit_unimplemented(ByteRange range) {
  collector.push(DiagnosticCode::Unimplemented, range.start, range.end);
}

// Destructuring and pattern tests.
Status Emitter::emit_pattern(Register, Pattern& pattern, Register, std::optional<VariableKind>) {
  emit_unimplemented(pattern.range());
  return done();
}

// The expression pre-pass: `is` bindings, syntactic tags and static checks. Until it exists no
// name is bound by `is`, which emit_pattern reports in its place.
Status Emitter::declare_expression(Expression&) { return done(); }

}  // namespace ostrel
