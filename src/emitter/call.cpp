// Expression lowering: calls, extension calls and string calls.
#include "emitter/emitter.hpp"

namespace ostrel {

using E = Expression;

Status emit_call_expression(Emitter& e, E::CallExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.open.range());
  return done();
}
Status emit_extension_call(Emitter& e, E::ExtensionCallExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.open.range());
  return done();
}
Status emit_string_call(Emitter& e, E::StringCallExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.argument->range());
  return done();
}

Status Emitter::emit_call(Callable&, Expression&, List<ListItem<Argument>>, Register, LoopContext) { return done(); }
Status Emitter::emit_expr_callable(Expression&, Expression*, List<ListItem<Argument>>, Register, LoopContext) {
  return done();
}

}  // namespace ostrel
