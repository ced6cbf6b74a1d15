// Pattern lowering: destructuring and pattern tests.
#include "emitter/emitter.hpp"

namespace ostrel {

Status Emitter::emit_pattern(Register, Pattern& pattern, Register, std::optional<VariableKind>) {
  emit_unimplemented(pattern.range());
  return done();
}
Result<std::optional<Constant>> Emitter::emit_literal_constant(Pattern&, Register) {
  return std::optional<Constant>{};
}
void Emitter::emit_literal_guard(Register, const Pattern&, Register, Constant) {}
Status Emitter::emit_constant_guard(Register, const Pattern&, Register, Register) { return done(); }
Status Emitter::emit_failed_pattern(Pattern&, std::optional<VariableKind>) { return done(); }

}  // namespace ostrel
