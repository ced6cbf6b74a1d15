// The parser: a token stream becomes the syntax tree, repaired where it is broken.
//
// Repairs live in the tree (inserted tokens, Unknown nodes) until the diagnostics walk; a parse
// that cannot go on at all (nesting beyond the bounds below) fails as a whole, and the driver
// reports ParserError over `failure`. The grammar itself is private to this folder.
#pragma once

#include <cstdint>

#include "lexer/token.hpp"
#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "support/stack.hpp"

namespace ostrel {

// Deepest recursion of the grammar, counted in levels of nesting (a bracket, a block, a prefix
// operator, the right operand of `^` or `? :`, an `if` or `else if`, a pattern inside a pattern):
// each level costs the parser at most about 1 KiB of stack, so the whole parse stays within
// about 2.5 MiB, inside the 8 MiB of a main thread. A smaller stack is guarded as well: see
// support/stack.hpp.
inline constexpr std::uint32_t max_parse_nesting = 2500;
// Deepest tree the parser builds, counting the levels that loops fold (`a+a+...+a` and
// `f()()...` are as deep as they are long). Every later pass that recurses over the tree stays
// within this many levels.
inline constexpr std::uint32_t max_tree_depth = 4000;

// The whole parse of a token list, as the driver's top-level loop does it: statements, an
// optional trailing value, recovery for tokens that start nothing.
struct ParseOutcome {
  Script script;
  bool failed = false;
  ByteRange failure{};  // where ParserError goes when `failed`
  std::uint32_t deepest_nesting = 0;  // the most levels of grammar nesting open at once
};
// The tokens must stay where they are until the tree is released. Besides the fixed bounds, the
// parse fails when `stack` runs short, or when the tree grows taller than what remains of it lets
// the later passes walk (they run from about where the parse starts).
ParseOutcome parse_script(Arena& arena, const TokenList& tokens, StackLimit stack = {});

}  // namespace ostrel
