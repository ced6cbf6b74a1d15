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

namespace ostrel {

// Deepest recursion of the grammar, counted in levels of nesting (a bracket, a block, a prefix
// operator, the right operand of `^` or `? :`, an `if` or `else if`, a pattern inside a pattern):
// each level costs the parser at most about 1 KiB of stack, so the whole parse stays within
// about 2.5 MiB, far inside the 8 MiB of a main or Python thread.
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
};
// The tokens must stay where they are until the tree is released.
ParseOutcome parse_script(Arena& arena, const TokenList& tokens);

}  // namespace ostrel
