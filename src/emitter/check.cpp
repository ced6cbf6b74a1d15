// The declaration pre-pass of expressions and the static checks.
#include "emitter/emitter.hpp"

namespace ostrel {

Status Emitter::declare_expression(Expression&) { return done(); }
Status Emitter::declare_call(Expression*, TokenRef, TokenRef, Callable&, List<ListItem<Argument>>) { return done(); }
Status Emitter::check_static_operator_usage(TokenRef, TokenRef, bool) { return done(); }

void Emitter::unreachable(ByteRange first, ByteRange last) {
  collector.push(DiagnosticCode::EmitterError, first.start, last.end);
}

}  // namespace ostrel
