// The fields of every tree node in declaration order, as one generic traversal. The diagnostics
// walk, the node heights the parser bounds and the test printer are all visitors over it, so the
// order of fields is written down exactly once.
//
// A visitor provides:
//   token(TokenRef&)          every token field (null for an absent optional token)
//   expression(Expression*&)  every expression slot (null when absent)
//   pattern(Pattern*&)        every pattern slot
//   statement(Statement*&)    every statement of a list
//   open(const char* name) / close()   around element types and lists (a grouping for printing)
//   offset(std::uint64_t)     the position of an EmptyPattern
#pragma once

#include <type_traits>
#include <variant>

#include "parser/ast.hpp"

namespace ostrel::fields {

// The value overloads let element() and items() work on any slot type. The slot's static type
// picks the visitor call: an Expression* slot goes to expression, a Pattern* slot to pattern, and
// an Iterable* slot is unfolded by iterable().
template <class V>
void value(V& v, Expression*& slot) {
  v.expression(slot);
}
template <class V>
void value(V& v, Pattern*& slot) {
  v.pattern(slot);
}
template <class V>
void iterable(V& v, Iterable& it) {
  // Iterable holds either an Expression* or a Range. A plain expression goes straight to the
  // visitor with no grouping. A Range is wrapped in a "Range" group, so the printer can tell
  // `a..b` apart from an ordinary expression.
  if (auto* expression = std::get_if<Expression*>(&it)) {
    v.expression(*expression);
    return;
  }
  auto& range = std::get<Range>(it);
  v.open("Range");
  v.expression(range.start);
  v.token(range.op);
  v.expression(range.end);
  v.close();
}
template <class V>
void value(V& v, Iterable*& slot) {
  // Dereferences the slot without a null check, so the slot must be set. for_in_expression always
  // supplies one: either the parsed range or a freshly made Iterable.
  iterable(v, *slot);
}

template <class V, class T, class S>
void element(V& v, ArrayElementBase<T, S>& element) {
  // The plain alternative is visited with no grouping. A spread gets a "Spread" group. For
  // ArrayElement, T is Iterable, so a plain array element goes through value(Iterable*&) and may
  // print as a Range.
  if (auto* plain = std::get_if<PlainElement<T>>(&element)) {
    value(v, plain->element);
    return;
  }
  auto& spread = std::get<SpreadElement<S>>(element);
  v.open("Spread");
  v.token(spread.dots);
  value(v, spread.value);
  v.close();
}

template <class V, class K, class Val>
void element(V& v, RecordElementBase<K, Val>& element) {
  // Each record element kind has its own branch. The static_assert in the final branch stops the
  // build if RecordElementBase gains an alternative that no branch handles. Named keys are tokens.
  // Interpolated keys are K nodes, so they are patterns in a PatternField and expressions in an
  // ExpressionField.
  std::visit(
      [&v](auto& alternative) {
        using Alternative = std::remove_cvref_t<decltype(alternative)>;
        if constexpr (std::is_same_v<Alternative, NamedElement<Val>>) {
          v.open("Named");
          v.token(alternative.key);
          v.token(alternative.op);
          value(v, alternative.value);
          v.close();
        } else if constexpr (std::is_same_v<Alternative, InterpolatedNameElement<K, Val>>) {
          v.open("InterpName");
          value(v, alternative.key);
          v.token(alternative.op);
          value(v, alternative.value);
          v.close();
        } else if constexpr (std::is_same_v<Alternative, OmitKeyElement<Val>>) {
          v.open("Omit");
          v.token(alternative.op);
          value(v, alternative.value);
          v.close();
        } else if constexpr (std::is_same_v<Alternative, UnnamedElement<Val>>) {
          value(v, alternative.value);
        } else {
          static_assert(std::is_same_v<Alternative, SpreadElement<Val>>, "a record element kind without its fields");
          v.open("Spread");
          v.token(alternative.dots);
          value(v, alternative.value);
          v.close();
        }
      },
      element);
}

template <class V, class T>
void items(V& v, List<ListItem<T>>& list) {
  // Each item is visited, then its trailing comma. The last item usually has no comma, so the
  // visitor then gets token with a null reference rather than no call at all.
  v.open("[");
  for (auto& item : list) {
    element(v, item.item);
    v.token(item.comma);
  }
  v.close();
}

template <class V>
void callable(V& v, Callable& callee) {
  // Callable holds either a bare name token (only the keyword `type`) or an expression. Exactly
  // one of the two visitor calls is made.
  if (auto* name = std::get_if<TokenRef>(&callee)) {
    v.token(*name);
  } else {
    v.expression(std::get<Expression*>(callee));
  }
}

template <class V>
void else_block(V& v, ElseBlock* block) {
  // A missing else block makes no visitor calls at all, not even open or close. This differs from
  // a missing optional token, which still reaches token as null.
  if (block == nullptr) return;
  v.open("Else");
  v.token(block->else_token);
  v.expression(block->body);
  v.close();
}

template <class V>
void parameters(V& v, ParameterList* list) {
  // As with else_block, a missing parameter list produces no "Params" group and no calls.
  if (list == nullptr) return;
  v.open("Params");
  v.token(list->open);
  items(v, list->items);
  v.token(list->close);
  v.close();
}

template <class V>
void tokens(V& v, List<TokenRef>& list) {
  // The tokens of an Unknown node are visited one by one, with no grouping around them.
  for (auto& token : list) v.token(token);
}

// Patterns.
template <class V>
void node(V& v, Pattern::ParenthesizedPattern& n) {
  v.token(n.open);
  v.pattern(n.inner);
  v.token(n.close);
}
template <class V>
void node(V& v, Pattern::LiteralPattern& n) {
  // sign is optional. An unsigned literal still passes a null sign to token before the literal.
  v.token(n.sign);
  v.token(n.literal);
}
template <class V>
void node(V& v, Pattern::ConstantPattern& n) {
  v.token(n.name);
}
template <class V>
void node(V& v, Pattern::RelationPattern& n) {
  v.token(n.op);
  v.pattern(n.operand);
}
template <class V>
void node(V& v, Pattern::RangePattern& n) {
  v.pattern(n.lower);
  v.token(n.op);
  v.pattern(n.upper);
}
template <class V>
void node(V& v, Pattern::DiscardPattern& n) {
  v.token(n.token);
}
template <class V>
void node(V& v, Pattern::BindPattern& n) {
  // mut_token is optional and reaches token as null when `mut` is absent.
  v.token(n.mut_token);
  v.token(n.name);
}
template <class V>
void node(V& v, Pattern::RecordPattern& n) {
  v.token(n.open);
  items(v, n.items);
  v.token(n.close);
}
template <class V>
void node(V& v, Pattern::ArrayPattern& n) {
  v.token(n.open);
  items(v, n.items);
  v.token(n.close);
}
template <class V>
void node(V& v, Pattern::EmptyPattern& n) {
  // An EmptyPattern has no token to report, so its position goes to offset instead. A visitor that
  // tracks ranges sees only this number for the node.
  v.offset(n.position);
}
template <class V>
void node(V& v, Pattern::AndPattern& n) {
  v.pattern(n.left);
  v.token(n.op);
  v.pattern(n.right);
}
template <class V>
void node(V& v, Pattern::OrPattern& n) {
  v.pattern(n.left);
  v.token(n.op);
  v.pattern(n.right);
}
template <class V>
void node(V& v, Pattern::NotPattern& n) {
  v.token(n.op);
  v.pattern(n.operand);
}
template <class V>
void node(V& v, Pattern::Unknown& n) {
  // The recovery node's tokens are visited before its optional inner pattern. Its diagnostics list
  // is never passed to the visitor.
  tokens(v, n.tokens);
  v.pattern(n.inner);
}

// Statements.
template <class V>
void node(V& v, Statement::EmptyStatement& n) {
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::ExpressionStatement& n) {
  v.expression(n.expression);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::BlockExpressionStatement& n) {
  // This kind has no semicolon field. block_expression_no_expr uses it for a block-like trailing
  // value, which needs no `;`.
  v.expression(n.expression);
}
template <class V>
void node(V& v, Statement::ModStatement& n) {
  v.token(n.pub);
  v.token(n.keyword);
  v.token(n.name);
  v.expression(n.body);
}
template <class V>
void node(V& v, Statement::BindStatement& n) {
  v.token(n.pub);
  v.token(n.keyword);
  v.pattern(n.pattern);
  v.token(n.assign);
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::RebindStatement& n) {
  v.pattern(n.pattern);
  v.token(n.assign);
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::ConstStatement& n) {
  v.token(n.pub);
  v.token(n.keyword);
  v.token(n.name);
  v.token(n.assign);
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::AssignStatement& n) {
  v.expression(n.target);
  v.token(n.op);
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::FnStatement& n) {
  v.token(n.pub);
  v.token(n.keyword);
  v.token(n.name);
  // Both the optional pub and the optional parameter list are allowed. A `fn` without a list makes
  // no parameter calls.
  parameters(v, n.parameters);
  v.expression(n.body);
}
template <class V>
void node(V& v, Statement::ReturnStatement& n) {
  v.token(n.keyword);
  // The returned value is optional, so expression may receive null between the keyword and the
  // semicolon.
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::BreakStatement& n) {
  v.token(n.keyword);
  v.expression(n.value);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::ContinueStatement& n) {
  v.token(n.keyword);
  v.token(n.semicolon);
}
template <class V>
void node(V& v, Statement::Unknown& n) {
  tokens(v, n.tokens);
}

// Expressions.
template <class V>
void node(V& v, Expression::LiteralExpr& n) {
  v.token(n.token);
}
template <class V>
void node(V& v, Expression::InterpolatedStringExpr& n) {
  // The parts are grouped as a list of expressions. No delimiter tokens of the string are visited
  // here.
  v.open("[");
  for (auto& part : n.parts) v.expression(part);
  v.close();
}
template <class V>
void node(V& v, Expression::VariableExpr& n) {
  v.token(n.name);
}
template <class V>
void node(V& v, Expression::ParenthesizedExpr& n) {
  v.token(n.open);
  v.expression(n.inner);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::RecordExpr& n) {
  v.token(n.open);
  items(v, n.items);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::ArrayExpr& n) {
  v.token(n.open);
  items(v, n.items);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::CallExpr& n) {
  callable(v, n.callee);
  v.token(n.open);
  items(v, n.arguments);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::StringCallExpr& n) {
  // A string call has no tokens of its own: only the callee expression and then the argument
  // expression are visited.
  v.expression(n.callee);
  v.expression(n.argument);
}
template <class V>
void node(V& v, Expression::ExtensionCallExpr& n) {
  v.expression(n.receiver);
  // The receiver comes first, then the `::` token, then the callee and its parenthesised argument
  // list, as in a CallExpr.
  v.token(n.colons);
  callable(v, n.callee);
  v.token(n.open);
  items(v, n.arguments);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::FieldAccessExpr& n) {
  v.expression(n.object);
  v.token(n.dot);
  v.token(n.name);
}
template <class V>
void node(V& v, Expression::IndexAccessExpr& n) {
  v.expression(n.object);
  v.token(n.open);
  v.expression(n.index);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::SliceAccessExpr& n) {
  v.expression(n.object);
  v.token(n.open);
  v.expression(n.start);
  v.token(n.op);
  v.expression(n.end);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::AssertNonNilExpr& n) {
  v.expression(n.operand);
  v.token(n.bang);
}
template <class V>
void node(V& v, Expression::PrefixExpr& n) {
  v.token(n.op);
  v.expression(n.operand);
}
template <class V>
void node(V& v, Expression::InfixExpr& n) {
  v.expression(n.left);
  v.token(n.op);
  v.expression(n.right);
}
template <class V>
void node(V& v, Expression::IsExpr& n) {
  v.expression(n.operand);
  v.token(n.is_token);
  v.pattern(n.pattern);
}
template <class V>
void node(V& v, Expression::BlockExpr& n) {
  v.token(n.open);
  v.open("[");
  // The statements sit in a "[" group between the braces, and the value follows it. The value is
  // null for a body built by block_expression_no_expr, which moves any trailing value into the
  // statement list.
  for (auto& statement : n.statements) v.statement(statement);
  v.close();
  v.expression(n.value);
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::LoopExpr& n) {
  v.token(n.keyword);
  v.expression(n.body);
}
template <class V>
void node(V& v, Expression::WhileExpr& n) {
  v.token(n.keyword);
  v.expression(n.condition);
  v.expression(n.body);
  else_block(v, n.else_block);
}
template <class V>
void node(V& v, Expression::ForInExpr& n) {
  v.token(n.keyword);
  v.pattern(n.pattern);
  v.token(n.in_token);
  // The iterable goes through value(Iterable*&), so `for x in a..b` shows its range as a "Range"
  // group.
  value(v, n.iterable);
  v.expression(n.body);
  else_block(v, n.else_block);
}
template <class V>
void node(V& v, Expression::IfExpr& n) {
  v.token(n.keyword);
  v.expression(n.condition);
  v.expression(n.then_block);
  else_block(v, n.else_block);
}
template <class V>
void node(V& v, Expression::ConditionalExpr& n) {
  v.expression(n.condition);
  v.token(n.question);
  v.expression(n.then_expression);
  v.token(n.colon);
  v.expression(n.else_expression);
}
template <class V>
void node(V& v, Expression::MatchExpr& n) {
  v.token(n.keyword);
  v.expression(n.subject);
  v.token(n.open);
  v.open("[");
  // Each case forms a "Case" group inside the "[" list. if_token and guard are both null when a
  // case has no guard, and both still reach the visitor as null.
  for (auto& match_case : n.cases) {
    v.open("Case");
    v.token(match_case.case_token);
    v.pattern(match_case.pattern);
    v.token(match_case.if_token);
    v.expression(match_case.guard);
    v.expression(match_case.body);
    v.close();
  }
  v.close();
  v.token(n.close);
}
template <class V>
void node(V& v, Expression::FnExpr& n) {
  v.token(n.keyword);
  parameters(v, n.parameters);
  v.expression(n.body);
}
template <class V>
void node(V& v, Expression::Unknown& n) {
  tokens(v, n.tokens);
  v.expression(n.inner);
}

// The fields of whichever alternative the node holds.
template <class V, class Node>
void of(V& v, Node& n) {
  // The lambda calls node on the held alternative, and overload resolution picks the matching
  // function above by the alternative's type. A kind with no overload here has no node call to
  // resolve to.
  visit_node([&v](auto& alternative) { node(v, alternative); }, n);
}

}  // namespace ostrel::fields
