/*
 * Implements the out-of-line members of the register-frame stack and the scope table. Closures
 * keeps one innermost-function entry per frame, so push and pop must stay paired. Scopes turns
 * names into numbers, and text lookups map a found number back to a NameId before the indexed
 * search.
 */
#include "emitter/scopes.hpp"

namespace ostrel {

void Closures::push(Closure frame) {
  const std::int64_t below = innermost_function_.empty() ? -1 : innermost_function_.back();
  // Example: a block frame pushed over a function frame at index 0 records 0, and a function frame
  // pushed at index 2 records 2.
  innermost_function_.push_back(frame.is_function ? static_cast<std::int64_t>(frames_.size()) : below);
  frames_.push_back(frame);
}

Failure Closures::no_frame_failure() { return failure("No register frame is open"); }

Status Closures::pop() {
  if (frames_.empty()) return no_frame_failure();
  frames_.pop_back();
  innermost_function_.pop_back();
  return done();
}

Result<Register> Closures::initialize_variable(Variable& variable) {
  // Register 0 means none yet, so initializing the variable again reuses its register.
  if (variable.register_.value == 0) {
    OSTREL_TRY_ASSIGN(variable.register_, fresh_register());
  }
  variable.initialized = true;
  return variable.register_;
}

void Scopes::push_scope(std::uint64_t closure_depth) {
  // With 5 variables open, the scope starts at 5, so only later declarations belong to it.
  scopes_.push_back(Scope{static_cast<std::uint32_t>(variables_.size()), closure_depth});
}

NameId Scopes::intern(std::string_view name) {
  const NameId id = names_.intern(name);
  // A number one past the index is new: its slot starts with no declaration (0).
  if (id == innermost_of_name_.size()) innermost_of_name_.push_back(0);
  return id;
}

void Scopes::adopt_names(NameTable&& names) {
  names_ = std::move(names);
  numbered_ = static_cast<std::uint32_t>(names_.size());
  innermost_of_name_.assign(numbered_, 0);
}

Variable& Scopes::push_variable(Variable&& variable) {
  // Deferring the move lets the variable be built straight in its stack slot.
  const auto moved = [&variable] { return std::move(variable); };
  if (variable.name.empty()) return push_unnamed_variable(moved);
  return push_variable(intern(variable.name), moved);
}

std::optional<std::pair<std::uint64_t, Variable*>> Scopes::find_variable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::uint32_t id = name_id(name);
  // Zero means the name was never seen, so nothing can be declared under it.
  if (id == 0) return std::nullopt;
  return find_variable(id - 1);
}

Variable* Scopes::find_in_innermost(std::string_view name) {
  if (scopes_.empty() || name.empty()) return nullptr;
  const std::uint32_t id = name_id(name);
  if (id == 0) return nullptr;
  return find_in_innermost(id - 1);
}

bool check_variable_initialized(DiagnosticsCollector& collector, const Closures& frames, std::uint64_t start,
                                std::uint64_t end, const Variable& variable, std::uint64_t depth) {
  if (variable.initialized) return true;
  // A function defined after the variable can only run later.
  if (frames.has_function_frame_from(depth)) return true;
  collector.push(DiagnosticCode::UninitializedVariable, start, end);
  variable.put_decl_ref(collector);
  return false;
}

}  // namespace ostrel
