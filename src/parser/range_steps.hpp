// How far each kind of expression and pattern reaches: one step per kind from a node towards the
// token its range starts or ends at. The range functions follow these steps down the tree; the
// parser takes the first step of a node it has just made with the kind it knows. Statements have
// their ranges here too, for the same reason.
#pragma once

#include <algorithm>
#include <cstdint>

#include "parser/ast.hpp"
#include "support/overloaded.hpp"

namespace ostrel::detail {

// Declared ahead of the step tables, which pass them to unknown_start and unknown_end to reach an
// Unknown's inner node, and to side_of as the walk to fall back on when a node has no cached
// range.
std::uint64_t pattern_start(const Pattern* p);
std::uint64_t pattern_end(const Pattern* p);
std::uint64_t expression_start(const Expression* e);
std::uint64_t expression_end(const Expression* e);

// One side of a node, read in place from its cache when it has one (every node the parser has
// finished does), else found by following the steps.
template <class Node>
std::uint64_t side_of(const Node* node, std::uint64_t ByteRange::*side, std::uint64_t (*follow)(const Node*)) {
  // The member pointer picks the side: side_of(n.body, &ByteRange::end, &expression_end) reads
  // cached_range().end when range_known is set, and otherwise calls expression_end(n.body) to
  // follow the steps.
  return node->range_known ? node->cached_range().*side : follow(node);
}

// The tokens of an Unknown are in source order, so the first starts and the last ends first.
template <class U, class F>
std::uint64_t unknown_start(const U& u, F inner_start) {
  // UINT64_MAX stands for "no token", so std::min below lets the inner node win: with no tokens
  // and an inner node starting at 40, start becomes 40.
  std::uint64_t start = u.tokens.empty() ? UINT64_MAX : u.tokens[0]->start;
  // Recurses through the public start function, so an inner node that has a cache is read from it,
  // and one that does not is walked.
  if (u.inner != nullptr) start = std::min(start, inner_start(u.inner));
  // An Unknown with neither tokens nor an inner node gets 0 rather than the sentinel.
  return start == UINT64_MAX ? 0 : start;
}
// Mirrors unknown_start, but 0 is already neutral under std::max, so no sentinel or fallback is
// needed.
template <class U, class F>
std::uint64_t unknown_end(const U& u, F inner_end) {
  // With tokens ending at 12 and an inner node ending at 30, the end is 30; with neither, it is 0,
  // matching unknown_start's fallback.
  std::uint64_t end = u.tokens.empty() ? 0 : u.tokens.back()->end;
  if (u.inner != nullptr) end = std::max(end, inner_end(u.inner));
  return end;
}

// One step along an edge: the position where it ends, or the node it goes on to.
template <class Node>
struct Step {
  // Meaningful only when next is null: it is then the byte position the side ends at.
  std::uint64_t at = 0;
  // When non-null, the walk goes on to this node and at stays 0.
  const Node* next = nullptr;
};
template <class Node>
Step<Node> stop(std::uint64_t at) {
  // Ends the walk at a known byte position.
  return Step<Node>{at, nullptr};
}
template <class Node>
Step<Node> down(const Node* next) {
  // Leaves at as 0 because the caller takes the side from next instead.
  return Step<Node>{0, next};
}

// A node starts at its leading token when it has one. RangePattern, AndPattern and OrPattern have
// no leading token, so they step down to their lower or left operand. An Unknown is settled in one
// stop through unknown_start.
inline constexpr Overloaded pattern_start_steps{
    [](const Pattern::ParenthesizedPattern& n) { return stop<Pattern>(n.open->start); },
    [](const Pattern::LiteralPattern& n) { return stop<Pattern>(led_range(n.sign, n.literal).start); },
    [](const Pattern::ConstantPattern& n) { return stop<Pattern>(n.name->start); },
    [](const Pattern::RelationPattern& n) { return stop<Pattern>(n.op->start); },
    [](const Pattern::RangePattern& n) { return down<Pattern>(n.lower); },
    [](const Pattern::DiscardPattern& n) { return stop<Pattern>(n.token->start); },
    [](const Pattern::BindPattern& n) { return stop<Pattern>(led_range(n.mut_token, n.name).start); },
    [](const Pattern::RecordPattern& n) { return stop<Pattern>(n.open->start); },
    [](const Pattern::ArrayPattern& n) { return stop<Pattern>(n.open->start); },
    [](const Pattern::EmptyPattern& n) { return stop<Pattern>(n.position); },
    [](const Pattern::AndPattern& n) { return down<Pattern>(n.left); },
    [](const Pattern::OrPattern& n) { return down<Pattern>(n.left); },
    [](const Pattern::NotPattern& n) { return stop<Pattern>(n.op->start); },
    [](const Pattern::Unknown& n) { return stop<Pattern>(unknown_start(n, &pattern_start)); },
};

// RelationPattern and NotPattern have a leading operator but no closing token, so their end is
// that of the operand. EmptyPattern stops at the same position on both sides, which gives it zero
// width.
inline constexpr Overloaded pattern_end_steps{
    [](const Pattern::ParenthesizedPattern& n) { return stop<Pattern>(n.close->end); },
    [](const Pattern::LiteralPattern& n) { return stop<Pattern>(n.literal->end); },
    [](const Pattern::ConstantPattern& n) { return stop<Pattern>(n.name->end); },
    [](const Pattern::RelationPattern& n) { return down<Pattern>(n.operand); },
    [](const Pattern::RangePattern& n) { return down<Pattern>(n.upper); },
    [](const Pattern::DiscardPattern& n) { return stop<Pattern>(n.token->end); },
    [](const Pattern::BindPattern& n) { return stop<Pattern>(n.name->end); },
    [](const Pattern::RecordPattern& n) { return stop<Pattern>(n.close->end); },
    [](const Pattern::ArrayPattern& n) { return stop<Pattern>(n.close->end); },
    [](const Pattern::EmptyPattern& n) { return stop<Pattern>(n.position); },
    [](const Pattern::AndPattern& n) { return down<Pattern>(n.right); },
    [](const Pattern::OrPattern& n) { return down<Pattern>(n.right); },
    [](const Pattern::NotPattern& n) { return down<Pattern>(n.operand); },
    [](const Pattern::Unknown& n) { return stop<Pattern>(unknown_end(n, &pattern_end)); },
};

// Postfix and infix forms step down to their leftmost child. For `a.b[c](d)`, the CallExpr steps
// to the IndexAccessExpr, then to the FieldAccessExpr, then to the VariableExpr `a`, which stops
// at the start of `a`. ConditionalExpr steps to its condition.
inline constexpr Overloaded expression_start_steps{
    [](const Expression::LiteralExpr& n) { return stop<Expression>(n.token->start); },
    [](const Expression::InterpolatedStringExpr& n) { return stop<Expression>(n.string->start); },
    [](const Expression::VariableExpr& n) { return stop<Expression>(n.name->start); },
    [](const Expression::ParenthesizedExpr& n) { return stop<Expression>(n.open->start); },
    [](const Expression::RecordExpr& n) { return stop<Expression>(n.open->start); },
    [](const Expression::ArrayExpr& n) { return stop<Expression>(n.open->start); },
    [](const Expression::CallExpr& n) {
      // A callee held as a token is the `type` keyword of a type form, so the call starts at that
      // token.
      if (const auto* name = std::get_if<TokenRef>(&n.callee)) return stop<Expression>((*name)->start);
      // Otherwise the callee is an expression, and the call starts where that expression does.
      return down<Expression>(std::get<Expression*>(n.callee));
    },
    [](const Expression::StringCallExpr& n) { return down<Expression>(n.callee); },
    [](const Expression::ExtensionCallExpr& n) { return down<Expression>(n.receiver); },
    [](const Expression::FieldAccessExpr& n) { return down<Expression>(n.object); },
    [](const Expression::IndexAccessExpr& n) { return down<Expression>(n.object); },
    [](const Expression::SliceAccessExpr& n) { return down<Expression>(n.object); },
    [](const Expression::AssertNonNilExpr& n) { return down<Expression>(n.operand); },
    [](const Expression::PrefixExpr& n) { return stop<Expression>(n.op->start); },
    [](const Expression::InfixExpr& n) { return down<Expression>(n.left); },
    [](const Expression::IsExpr& n) { return down<Expression>(n.operand); },
    [](const Expression::BlockExpr& n) { return stop<Expression>(n.open->start); },
    [](const Expression::LoopExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::WhileExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::ForInExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::IfExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::ConditionalExpr& n) { return down<Expression>(n.condition); },
    [](const Expression::MatchExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::FnExpr& n) { return stop<Expression>(n.keyword->start); },
    [](const Expression::Unknown& n) { return stop<Expression>(unknown_start(n, &expression_start)); },
};

// A loop or `if` ends with its else block when it has one.
inline const Expression* last_block(const ElseBlock* else_block, const Expression* body) {
  // With `while c {...} else {...}`, the node ends where the else block's body ends; without an
  // else block, it ends with its own body.
  return else_block != nullptr ? else_block->body : body;
}

// Forms closed by a token stop at that token. StringCallExpr has no closing token, so it ends with
// its string argument. IsExpr ends in a pattern, which a Step<Expression> cannot point to, so it
// stops at pattern_end directly. Loops, `if`, conditionals and fn expressions step down to their
// last block or branch.
inline constexpr Overloaded expression_end_steps{
    [](const Expression::LiteralExpr& n) { return stop<Expression>(n.token->end); },
    [](const Expression::InterpolatedStringExpr& n) { return stop<Expression>(n.string->end); },
    [](const Expression::VariableExpr& n) { return stop<Expression>(n.name->end); },
    [](const Expression::ParenthesizedExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::RecordExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::ArrayExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::CallExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::StringCallExpr& n) { return down<Expression>(n.argument); },
    [](const Expression::ExtensionCallExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::FieldAccessExpr& n) { return stop<Expression>(n.name->end); },
    [](const Expression::IndexAccessExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::SliceAccessExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::AssertNonNilExpr& n) { return stop<Expression>(n.bang->end); },
    [](const Expression::PrefixExpr& n) { return down<Expression>(n.operand); },
    [](const Expression::InfixExpr& n) { return down<Expression>(n.right); },
    [](const Expression::IsExpr& n) { return stop<Expression>(pattern_end(n.pattern)); },
    [](const Expression::BlockExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::LoopExpr& n) { return down<Expression>(n.body); },
    [](const Expression::WhileExpr& n) { return down<Expression>(last_block(n.else_block, n.body)); },
    [](const Expression::ForInExpr& n) { return down<Expression>(last_block(n.else_block, n.body)); },
    [](const Expression::IfExpr& n) { return down<Expression>(last_block(n.else_block, n.then_block)); },
    [](const Expression::ConditionalExpr& n) { return down<Expression>(n.else_expression); },
    [](const Expression::MatchExpr& n) { return stop<Expression>(n.close->end); },
    [](const Expression::FnExpr& n) { return down<Expression>(n.body); },
    [](const Expression::Unknown& n) { return stop<Expression>(unknown_end(n, &expression_end)); },
};

// A declaration starts at its `pub` when it has one.
inline std::uint64_t declaration_start(TokenRef pub, TokenRef keyword) { return (pub ? pub : keyword)->start; }

// Statements are never followed down: each range is found in one go from its own fields.
inline constexpr Overloaded statement_ranges{
    [](const Statement::EmptyStatement& n) { return n.semicolon.range(); },
    [](const Statement::ExpressionStatement& n) {
      // The start comes from the expression, cached or walked, and the end from the semicolon,
      // which is never followed down.
      return ByteRange{side_of(n.expression, &ByteRange::start, &expression_start), n.semicolon->end};
    },
    [](const Statement::BlockExpressionStatement& n) { return n.expression->range(); },
    [](const Statement::ModStatement& n) {
      // A mod statement has no semicolon: it ends where its body ends, and starts at `pub` when
      // present.
      return ByteRange{declaration_start(n.pub, n.keyword), side_of(n.body, &ByteRange::end, &expression_end)};
    },
    [](const Statement::BindStatement& n) { return ByteRange{declaration_start(n.pub, n.keyword), n.semicolon->end}; },
    [](const Statement::RebindStatement& n) { return ByteRange{side_of(n.pattern, &ByteRange::start, &pattern_start), n.semicolon->end}; },
    [](const Statement::ConstStatement& n) { return ByteRange{declaration_start(n.pub, n.keyword), n.semicolon->end}; },
    [](const Statement::AssignStatement& n) { return ByteRange{side_of(n.target, &ByteRange::start, &expression_start), n.semicolon->end}; },
    [](const Statement::FnStatement& n) {
      // Like ModStatement, a fn statement ends with its body's end, read from the cache when the
      // body has one.
      return ByteRange{declaration_start(n.pub, n.keyword), side_of(n.body, &ByteRange::end, &expression_end)};
    },
    [](const Statement::ReturnStatement& n) { return ByteRange{n.keyword->start, n.semicolon->end}; },
    [](const Statement::BreakStatement& n) { return ByteRange{n.keyword->start, n.semicolon->end}; },
    [](const Statement::ContinueStatement& n) { return ByteRange{n.keyword->start, n.semicolon->end}; },
    [](const Statement::Unknown& n) {
      // An Unknown statement with no tokens has nothing to measure and gets a default ByteRange.
      if (n.tokens.empty()) return ByteRange{};
      // The tokens are in source order, so the range runs from the first token's start to the last
      // token's end.
      return ByteRange{n.tokens[0]->start, n.tokens.back()->end};
    },
};

}  // namespace ostrel::detail
