// Propagation helpers for internal failures inside the emitter: operations that can only fail on a
// broken invariant return a Result, and callers pass the Failure upward unchanged.
#pragma once

#include <utility>

#include "support/result.hpp"

namespace ostrel {

// The value of a Result that carries nothing but success.
struct Done {};
using Status = Result<Done>;

inline Status done() { return Done{}; }

}  // namespace ostrel

// Returns the Failure of `expr` from the enclosing function, which must return some Result.
#define OSTREL_TRY(expr)                                             \
  do {                                                               \
    auto ostrel_try_result_ = (expr);                                \
    if (!ostrel_try_result_.ok()) return std::move(ostrel_try_result_).failure(); \
  } while (false)

#define OSTREL_CONCAT_INNER_(a, b) a##b
#define OSTREL_CONCAT_(a, b) OSTREL_CONCAT_INNER_(a, b)

// Declares `decl` from the value of `expr`, or returns its Failure from the enclosing function.
#define OSTREL_TRY_ASSIGN(decl, expr) OSTREL_TRY_ASSIGN_IMPL_(OSTREL_CONCAT_(ostrel_try_, __LINE__), decl, expr)
#define OSTREL_TRY_ASSIGN_IMPL_(tmp, decl, expr)           \
  auto tmp = (expr);                                       \
  if (!tmp.ok()) return std::move(tmp).failure();          \
  decl = std::move(tmp).value()

// Stores the value of `expr` into the existing `target`, or returns its Failure. The temporary
// ends with the statement, so recursive functions do not keep one per call on their stack.
#define OSTREL_TRY_SET(target, expr)                                              \
  do {                                                                            \
    auto ostrel_try_result_ = (expr);                                             \
    if (!ostrel_try_result_.ok()) return std::move(ostrel_try_result_).failure(); \
    (target) = std::move(ostrel_try_result_).value();                             \
  } while (false)
