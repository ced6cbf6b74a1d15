// Expression lowering: blocks, loops, `if`, the conditional, `match` and `fn` expressions.
#include "emitter/emitter.hpp"

namespace ostrel {

using E = Expression;

Status emit_block_expression(Emitter& e, E::BlockExpr&, const Expression& whole, Register, LoopContext) {
  e.emit_unimplemented(whole.range());
  return done();
}
Status emit_loop(Emitter& e, E::LoopExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.keyword.range());
  return done();
}
Status emit_while(Emitter& e, E::WhileExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.keyword.range());
  return done();
}
Status emit_for_in(Emitter& e, E::ForInExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.keyword.range());
  return done();
}
Status emit_if(Emitter& e, E::IfExpr&, const Expression& whole, Register, LoopContext) {
  e.emit_unimplemented(whole.range());
  return done();
}
Status emit_conditional(Emitter& e, E::ConditionalExpr&, const Expression& whole, Register, LoopContext) {
  e.emit_unimplemented(whole.range());
  return done();
}
Status emit_match(Emitter& e, E::MatchExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.keyword.range());
  return done();
}
Status emit_fn_expression(Emitter& e, E::FnExpr& node, Register) {
  e.emit_unimplemented(node.keyword.range());
  return done();
}

}  // namespace ostrel
