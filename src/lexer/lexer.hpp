// The lexer entry points: script mode and template mode.
//
// Both work on the UTF-8 bytes of the source without copying them: borrowed texts in the tokens
// are views into `source`, which must outlive the token list. Neither reads the CompileConfig.
// Bad input never fails: bad characters and malformed literals become Unknown tokens that carry
// their diagnostics. The whole pass fails (the driver reports LexerError) only when
// interpolations nest deeper than `max_interpolation_depth`, or than the stack has room for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "lexer/name_table.hpp"
#include "lexer/token.hpp"
#include "support/stack.hpp"

namespace ostrel {

// How many `${...}` / `$(...)` interpolations may enclose one another: `"${x}"` uses one level,
// `"${"${x}"}"` two, and a template's own interpolations count from one as well. Input that goes
// deeper, or deeper than the thread's stack has room for, makes the whole lex fail. The bound keeps the lexer's recursion, the driver's recursive
// recover_token, the parser and later passes far inside an 8 MiB stack and a Python thread's
// default stack (the lexer itself needs well under 2 KiB per level).
inline constexpr std::size_t max_interpolation_depth = 256;

// The whole-pass failure of the lexer: the byte offset where lexing stopped (for the depth limit,
// the start of the interpolation marker that went one level too deep).
struct LexFailure {
  std::uint64_t offset = 0;
};

// Either the token list (ending with exactly one Eof token) or the failure.
class [[nodiscard]] LexResult {
 public:
  LexResult(TokenList tokens) : state_(std::in_place_index<0>, std::move(tokens)) {}  // NOLINT
  LexResult(LexFailure failure) : state_(std::in_place_index<1>, failure) {}          // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  TokenList& tokens() & { return std::get<0>(state_); }
  const TokenList& tokens() const& { return std::get<0>(state_); }
  TokenList&& tokens() && { return std::get<0>(std::move(state_)); }
  const LexFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<TokenList, LexFailure> state_;
};

// Script mode: the token list of the whole source. The lex also fails when interpolations nest
// deeper than `stack` leaves room for.
LexResult lex(std::string_view source, StackLimit stack = {});
// Called with every token that is Unknown or a string, in order, as soon as it is in the list:
// the only tokens that token recovery changes or reports, visited while they are still in cache.
// It may change the token's kind, but not into a keyword or an operator (the lexer's fix-ups read
// the kind of the token before the next one).
struct TokenVisitor {
  void (*visit)(Token& token, void* context) = nullptr;
  void* context = nullptr;

  void operator()(Token& token) const {
    if (visit != nullptr) visit(token, context);
  }
};
// The same, handing those tokens to `settle` on the way, and numbering every identifier in
// `names` when one is given (see NameTable).
LexResult lex(std::string_view source, StackLimit stack, TokenVisitor settle, NameTable* names = nullptr);

// Script mode as lex(source), but every string's StringInfo also keeps the fragments of its body
// and every $(...) interpolation its delimiters, which other lexes drop once the value or the
// parts are made: for inspecting how a literal was scanned.
LexResult lex_keeping_fragments(std::string_view source);

// Template mode: exactly two tokens, the template string over the whole source and
// the Eof token.
LexResult lex_string(std::string_view source, StackLimit stack = {}, NameTable* names = nullptr);

}  // namespace ostrel
