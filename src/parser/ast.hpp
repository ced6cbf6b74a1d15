// The syntax tree: Script, Statement, Expression, Pattern and their element types.
//
// Every node lives in an Arena (parser/arena.hpp). A "box" is a plain pointer to a node in the
// arena (null only where a field is optional), a "list" is a List in the arena, and tokens are
// held through TokenRef. Nodes are trivially destructible; the arena releases them all at once.
// The kinds of Statement, Expression and Pattern are listed once each, in statement_kinds.def,
// expression_kinds.def and pattern_kinds.def; the kind lists, the kind names and visit_node come
// from there, and every pass dispatches with visit_node, so a pass that misses a kind fails to
// build. Each node is allocated at the size of its own kind (NodeOf), never copied as a whole.
// The node machinery is in ast_node.hpp and each family in a header of its own (ast_pattern.hpp,
// ast_statement.hpp, ast_expression.hpp); this header gathers them with what spans the families.
#pragma once

#include "parser/ast_node.hpp"
#include "parser/ast_pattern.hpp"
#include "parser/ast_statement.hpp"
#include "parser/ast_expression.hpp"

namespace ostrel {

// The header is what every node pays on top of its fields, and the cache what most kinds add.
static_assert(sizeof(Expression) == 8 && sizeof(Statement) == 8 && sizeof(Pattern) == 8,
              "the node header is the height, the kind and the flags");
static_assert(sizeof(CachedNode<Expression>) == 16, "the range cache is two 32-bit offsets");
static_assert(sizeof(NodeOf<Expression, Expression::VariableExpr>) == 16, "a name is its header and its token");

template <class Self>
ByteRange NodeHeader<Self>::cached_range() const noexcept {
  const Self& self = static_cast<const Self&>(*this);
  if (Self::uncached(kind_)) return self.uncached_range();
  const auto& cached = static_cast<const CachedNode<Self>&>(self);
  return ByteRange{cached.cached_start, cached.cached_end};
}

template <class Self>
void NodeHeader<Self>::cache_range(ByteRange range) noexcept {
  // Nothing to store: an uncached kind reads its range from its tokens or its child's cache.
  if (Self::uncached(kind_)) {
    range_known = true;
    return;
  }
  static_cast<CachedNode<Self>&>(static_cast<Self&>(*this)).set_cache(range);
}

// A binding or a literal pattern reaches from its optional leading token (`mut`, a sign) to its
// name or literal.
inline ByteRange led_range(TokenRef lead, TokenRef token) noexcept {
  return ByteRange{(lead ? lead : token)->start, token->end};
}

inline ByteRange Pattern::uncached_range() const noexcept {
  if (is<BindPattern>()) return led_range(as<BindPattern>().mut_token, as<BindPattern>().name);
  if (is<LiteralPattern>()) return led_range(as<LiteralPattern>().sign, as<LiteralPattern>().literal);
  return (is<ConstantPattern>() ? as<ConstantPattern>().name : as<DiscardPattern>().token).range();
}


// Makes a node in the arena that takes exactly the header and the fields of its kind. It comes
// back as its kind, for a caller that goes on knowing it.
template <class Family, class Alternative>
NodeOf<Family, Alternative>* make_node(Arena& arena, const Alternative& fields) {
  static_assert(std::is_trivially_destructible_v<NodeOf<Family, Alternative>>, "nodes are plain data");
  return arena.make<NodeOf<Family, Alternative>>(fields);
}

// Calls handlers(alternative, context...) with the alternative the node holds. The handlers are
// an overload set with one entry per kind: a kind without one fails to build. Extra values are
// passed through by reference, so captureless handlers keep a recursive caller's frame small.
#define OSTREL_NODE_VISIT_CASE(Family, kind) \
  case Family::Kinds::index_of<Family::kind>(): \
    return handlers(node.template as<Family::kind>(), context...);

template <class F, class Node, class... Context>
  requires std::is_same_v<std::remove_const_t<Node>, Statement>
decltype(auto) visit_node(F&& handlers, Node& node, Context&... context) {
  switch (node.kind()) {
#define OSTREL_NODE_KIND(kind, name) OSTREL_NODE_VISIT_CASE(Statement, kind)
#include "parser/statement_kinds.def"
#undef OSTREL_NODE_KIND
  }
  __builtin_unreachable();
}

template <class F, class Node, class... Context>
  requires std::is_same_v<std::remove_const_t<Node>, Expression>
decltype(auto) visit_node(F&& handlers, Node& node, Context&... context) {
  switch (node.kind()) {
#define OSTREL_NODE_KIND(kind, name) OSTREL_NODE_VISIT_CASE(Expression, kind)
#include "parser/expression_kinds.def"
#undef OSTREL_NODE_KIND
  }
  __builtin_unreachable();
}

template <class F, class Node, class... Context>
  requires std::is_same_v<std::remove_const_t<Node>, Pattern>
decltype(auto) visit_node(F&& handlers, Node& node, Context&... context) {
  switch (node.kind()) {
#define OSTREL_NODE_KIND(kind, name) OSTREL_NODE_VISIT_CASE(Pattern, kind)
#include "parser/pattern_kinds.def"
#undef OSTREL_NODE_KIND
  }
  __builtin_unreachable();
}
#undef OSTREL_NODE_VISIT_CASE

Expression* expression_expected(Arena& arena, std::uint64_t offset);
Pattern* pattern_expected(Arena& arena, std::uint64_t offset);

struct Script {
  List<Statement*> statements;
  Expression* value = nullptr;  // optional
  TokenRef end;                 // the end-of-input token
};

// ---------------------------------------------------------------------------------------------
// Ranges and the diagnostics walk.

ByteRange range_of(const Iterable& iterable);
ByteRange range_of(const Callable& callable);

// Moves every diagnostic stored in the tree into the collector, in walk order, and replaces each
// Unknown expression or pattern that keeps an inner node by that node (in the parent's slot).
// Afterwards every node's range is cached.
void collect_diagnostics(Script& script, DiagnosticsCollector& collector);
void collect_diagnostics(Statement* statement, DiagnosticsCollector& collector);
void collect_diagnostics(Expression*& slot, DiagnosticsCollector& collector);
void collect_diagnostics(Pattern*& slot, DiagnosticsCollector& collector);
// An owned token gives up the diagnostics of its Unknown kind and gets its inner kind back (one
// level); borrowed tokens are left alone.
void collect_diagnostics(TokenRef token, DiagnosticsCollector& collector);

}  // namespace ostrel

namespace ostrel {

// Ranges of the element types.
inline ByteRange range_of(const Expression* expression) { return expression->range(); }
inline ByteRange range_of(const Pattern* pattern) { return pattern->range(); }
inline ByteRange range_of(const Iterable* iterable) { return range_of(*iterable); }

template <class T, class S>
ByteRange range_of(const ArrayElementBase<T, S>& element) {
  if (const auto* plain = std::get_if<PlainElement<T>>(&element)) return range_of(plain->element);
  const auto& spread = std::get<SpreadElement<S>>(element);
  return ByteRange{spread.dots->start, range_of(spread.value).end};
}

template <class K, class V>
ByteRange range_of(const RecordElementBase<K, V>& element) {
  return std::visit(
      [](const auto& alternative) -> ByteRange {
        using Alternative = std::remove_cvref_t<decltype(alternative)>;
        const ByteRange value = range_of(alternative.value);
        if constexpr (std::is_same_v<Alternative, NamedElement<V>>) {
          return ByteRange{alternative.key->start, value.end};
        } else if constexpr (std::is_same_v<Alternative, InterpolatedNameElement<K, V>>) {
          return ByteRange{range_of(alternative.key).start, value.end};
        } else if constexpr (std::is_same_v<Alternative, OmitKeyElement<V>>) {
          return ByteRange{alternative.op->start, value.end};
        } else if constexpr (std::is_same_v<Alternative, UnnamedElement<V>>) {
          return value;
        } else {
          static_assert(std::is_same_v<Alternative, SpreadElement<V>>, "a record element kind without its range");
          return ByteRange{alternative.dots->start, value.end};
        }
      },
      element);
}

template <class T>
ByteRange range_of(const ListItem<T>& item) {
  ByteRange range = range_of(item.item);
  if (item.comma) range.end = item.comma->end;
  return range;
}

}  // namespace ostrel
