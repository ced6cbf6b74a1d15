// Expression lowering: record and array literals, interpolated strings.
#include "emitter/emitter.hpp"

namespace ostrel {

using E = Expression;

Status emit_record(Emitter& e, E::RecordExpr&, const Expression& whole, Register, LoopContext) {
  e.emit_unimplemented(whole.range());
  return done();
}
Status emit_array(Emitter& e, E::ArrayExpr& node, Register, LoopContext) {
  e.emit_unimplemented(node.open.range());
  return done();
}
Status emit_interpolated_string(Emitter& e, E::InterpolatedStringExpr& node, Register, LoopContext) {
  e.emit_unimplemented(ByteRange{node.string->start, node.string->end});
  return done();
}

}  // namespace ostrel
