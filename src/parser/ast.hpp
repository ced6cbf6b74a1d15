// The syntax tree: Script, Statement, Expression, Pattern and their element types.
//
// Every node lives in an Arena (parser/arena.hpp). A "box" is a plain pointer to a node in the
// arena (null only where a field is optional), a "list" is a List in the arena, and tokens are
// held through TokenRef. Nodes are trivially destructible; the arena releases them all at once.
// The kinds of Statement, Expression and Pattern are listed once each, in statement_kinds.def,
// expression_kinds.def and pattern_kinds.def; the kind lists, the kind names and visit_node come
// from there, and every pass dispatches with visit_node, so a pass that misses a kind fails to
// build. Each node is allocated at the size of its own kind (NodeOf), never copied as a whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "diagnostic/collector.hpp"
#include "lexer/token.hpp"
#include "parser/arena.hpp"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// TokenRef: one word. Borrowed (low bit 0): points into a token list that outlives the tree.
// Owned (low bit 1): points to a token the parser made in the arena (an inserted token, a
// placeholder, a token wrapped with a diagnostic). A null TokenRef stands for an absent optional
// token; required token fields are never null in a tree the parser built.
class TokenRef {
 public:
  TokenRef() noexcept = default;
  static TokenRef borrowed(const Token* token) noexcept { return TokenRef(reinterpret_cast<std::uintptr_t>(token)); }
  static TokenRef owned(Token* token) noexcept { return TokenRef(reinterpret_cast<std::uintptr_t>(token) | 1U); }

  explicit operator bool() const noexcept { return word_ != 0; }
  bool is_owned() const noexcept { return (word_ & 1U) != 0; }
  const Token* get() const noexcept { return reinterpret_cast<const Token*>(word_ & ~std::uintptr_t{1}); }
  const Token& operator*() const noexcept { return *get(); }
  const Token* operator->() const noexcept { return get(); }
  const TokenKind& kind() const noexcept { return get()->kind; }
  // The token itself when it is owned (the diagnostics walk changes owned tokens), else null.
  Token* owned_token() const noexcept {
    return is_owned() ? reinterpret_cast<Token*>(word_ & ~std::uintptr_t{1}) : nullptr;
  }

  ByteRange range() const noexcept { return ByteRange{get()->start, get()->end}; }
  // A borrowed reference is copied; an owned token is copied deeply into a new owned token.
  TokenRef clone(Arena& arena) const;
  // Afterwards the reference is owned and its kind is Unknown, carrying `code` over the token.
  void wrap_as_unknown(Arena& arena, DiagnosticCode code);

 private:
  explicit TokenRef(std::uintptr_t word) noexcept : word_(word) {}
  std::uintptr_t word_ = 0;
};

// Makes an owned token in the arena.
TokenRef make_owned_token(Arena& arena, TokenKind kind, std::uint64_t start, std::uint64_t end);

struct Expression;
struct Pattern;
struct Statement;

// ---------------------------------------------------------------------------------------------
// Element types.

template <class T>
struct ListItem {
  T item;
  TokenRef comma;  // the `,` after the item, when there is one
};

template <class T>
struct PlainElement {
  T* element;
};
template <class S>
struct SpreadElement {
  TokenRef dots;
  S* value;
};
template <class T, class S>
using ArrayElementBase = std::variant<PlainElement<T>, SpreadElement<S>>;

template <class V>
struct NamedElement {
  TokenRef key;  // a name, string or ordinal token
  TokenRef op;   // `:` or `?:`
  V* value;
};
template <class K, class V>
struct InterpolatedNameElement {
  K* key;
  TokenRef op;
  V* value;
};
template <class V>
struct OmitKeyElement {
  TokenRef op;
  V* value;
};
template <class V>
struct UnnamedElement {
  V* value;
};
template <class K, class V>
using RecordElementBase =
    std::variant<NamedElement<V>, InterpolatedNameElement<K, V>, OmitKeyElement<V>, UnnamedElement<V>, SpreadElement<V>>;

struct Range {
  Expression* start;
  TokenRef op;  // `..` or `..<`
  Expression* end;

  // True for `..<`.
  bool exclusive() const noexcept { return op && op.kind().is_operator(Operator::DotDotLess); }
};

// An Expression, or a Range (only where ranges are allowed).
using Iterable = std::variant<Expression*, Range>;

// A name token (only the keyword `type`), or an expression.
using Callable = std::variant<TokenRef, Expression*>;

struct ElseBlock {
  TokenRef else_token;
  Expression* body;  // an IfExpr or a BlockExpr
};

struct MatchCase {
  TokenRef case_token;  // inserted with MissingCase when absent
  Pattern* pattern;
  TokenRef if_token;  // present exactly when there is a guard
  Expression* guard;
  Expression* body;
};

using PatternElement = ArrayElementBase<Pattern, Pattern>;
using PatternField = RecordElementBase<Pattern, Pattern>;
using ExpressionField = RecordElementBase<Expression, Expression>;
using ArrayElement = ArrayElementBase<Iterable, Expression>;
using Argument = ArrayElementBase<Expression, Expression>;

struct ParameterList {
  TokenRef open;
  List<ListItem<PatternElement>> items;
  TokenRef close;
};

namespace detail {
// The kinds of a family, written `void, A, B, ...` (each .def entry adds ", Kind").
template <class Placeholder, class... Kinds>
struct KindList {
  static constexpr std::size_t size = sizeof...(Kinds);
  static_assert(size <= UINT8_MAX, "a node keeps its kind in one byte");

  // The position of T in the list; a type that is not a kind fails to build.
  template <class T>
  static constexpr std::uint8_t index_of() noexcept {
    static_assert((std::is_same_v<T, Kinds> || ...), "not a kind of this node");
    constexpr std::array<bool, size> matches{std::is_same_v<T, Kinds>...};
    std::size_t index = 0;
    while (!matches[index]) ++index;
    return static_cast<std::uint8_t>(index);
  }
};
}  // namespace detail

template <class Family, class Alternative>
struct NodeOf;
template <class Family>
struct CachedNode;

// What every Statement, Expression and Pattern starts with. A node is allocated as a
// NodeOf<Family, Kind> (this header, then the alternative's fields), so it takes the bytes of its
// own kind rather than those of the largest. Nodes are never copied or assigned as a whole: a copy
// through the family type would read past a smaller node.
template <class Self>
class NodeHeader {
 public:
  NodeHeader(const NodeHeader&) = delete;
  NodeHeader& operator=(const NodeHeader&) = delete;

  template <class T>
  T* get_if() noexcept {
    return is<T>() ? &as<T>() : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return is<T>() ? &as<T>() : nullptr;
  }
  template <class T>
  bool is() const noexcept {
    return kind_ == Self::Kinds::template index_of<T>();
  }
  // The alternative, when the node is known to hold T.
  template <class T>
  T& as() noexcept {
    return static_cast<NodeOf<Self, T>&>(static_cast<Self&>(*this)).alternative;
  }
  template <class T>
  const T& as() const noexcept {
    return static_cast<const NodeOf<Self, T>&>(static_cast<const Self&>(*this)).alternative;
  }
  // The position of the node's kind in the family's kind list.
  std::uint8_t kind() const noexcept { return kind_; }
  // The short name of the kind the node holds.
  std::string_view kind_name() const noexcept { return Self::kind_names[kind_]; }

  // Filled in when the parser makes the node and again by the diagnostics walk wherever it changed
  // the subtree, after which the tree no longer changes: later passes then read every range in
  // constant time. The cache keeps 32-bit offsets, which every source that fits in memory has; a
  // range past them stays unknown and is computed from the fields. A kind whose range is found in
  // a step or two keeps no cache (`uncached`): a name, a literal or a binding, read from its own
  // adjacent tokens; a statement, read from its tokens or its child's cache.
  [[gnu::always_inline]] inline ByteRange cached_range() const noexcept;
  void cache_range(ByteRange range) noexcept;
  // Inline: the cache answers nearly every call once the tree is walked.
  ByteRange range() const {
    if (range_known) return cached_range();
    return static_cast<const Self&>(*this).computed_range();
  }

  std::uint32_t height = 1;  // levels of nodes below and including this one

 private:
  std::uint8_t kind_;

 public:
  bool range_known = false;
  // The subtree holds an Unknown node or a token carrying diagnostics: only such a subtree has
  // anything for the diagnostics walk to collect or replace.
  bool repaired = false;

 protected:
  explicit NodeHeader(std::uint8_t kind) noexcept : kind_(kind) {}
};

// The range cache of the kinds that keep one, right after the header.
template <class Family>
struct CachedNode : Family {
  std::uint32_t cached_start = 0;
  std::uint32_t cached_end = 0;

  void set_cache(ByteRange range) noexcept {
    constexpr std::uint64_t limit = UINT32_MAX;
    cached_start = static_cast<std::uint32_t>(range.start);
    cached_end = static_cast<std::uint32_t>(range.end);
    this->range_known = range.start <= limit && range.end <= limit;
  }

 protected:
  explicit CachedNode(std::uint8_t kind) noexcept : Family(kind) {}
};

template <class Family, class Alternative>
inline constexpr bool uncached_kind = Family::uncached(Family::Kinds::template index_of<Alternative>());

// A node of one kind: the family's header, the range cache unless the kind keeps none, then the
// alternative.
template <class Family, class Alternative>
struct NodeOf final
    : std::conditional_t<uncached_kind<Family, Alternative>, Family, CachedNode<Family>> {
  using Base = std::conditional_t<uncached_kind<Family, Alternative>, Family, CachedNode<Family>>;
  static constexpr bool uncached = uncached_kind<Family, Alternative>;
  explicit NodeOf(const Alternative& fields) noexcept
      : Base(Family::Kinds::template index_of<Alternative>()), alternative(fields) {
    // The parser's memos keep a tag in the low bits of a node's address.
    static_assert(alignof(NodeOf) >= 8, "a node lies at a multiple of 8 bytes");
  }
  Alternative alternative;
};

// ---------------------------------------------------------------------------------------------
// Pattern.

struct Pattern : NodeHeader<Pattern> {
  struct ParenthesizedPattern {
    TokenRef open;
    Pattern* inner;
    TokenRef close;
  };
  struct LiteralPattern {
    TokenRef sign;  // `+` or `-`, optional
    TokenRef literal;
  };
  struct ConstantPattern {
    TokenRef name;
  };
  struct RelationPattern {
    TokenRef op;
    Pattern* operand;
  };
  struct RangePattern {
    Pattern* lower;
    TokenRef op;
    Pattern* upper;
  };
  struct DiscardPattern {
    TokenRef token;
  };
  struct BindPattern {
    TokenRef mut_token;  // optional
    TokenRef name;
  };
  struct RecordPattern {
    TokenRef open;
    List<ListItem<PatternField>> items;
    TokenRef close;
  };
  struct ArrayPattern {
    TokenRef open;
    List<ListItem<PatternElement>> items;
    TokenRef close;
  };
  struct EmptyPattern {
    std::uint64_t position;
  };
  struct AndPattern {
    Pattern* left;
    TokenRef op;
    Pattern* right;
  };
  struct OrPattern {
    Pattern* left;
    TokenRef op;
    Pattern* right;
  };
  struct NotPattern {
    TokenRef op;
    Pattern* operand;
  };
  struct Unknown {
    Pattern* inner;  // optional
    List<TokenRef> tokens;
    List<SourceDiagnostic> diagnostics;
  };

#define OSTREL_NODE_KIND(kind, name) , kind
  using Kinds = detail::KindList<void
#include "parser/pattern_kinds.def"
                                 >;
#undef OSTREL_NODE_KIND
  // The short names of the kinds (test output), in the same order.
  static constexpr std::array<std::string_view, Kinds::size> kind_names{
#define OSTREL_NODE_KIND(kind, name) name,
#include "parser/pattern_kinds.def"
#undef OSTREL_NODE_KIND
  };
  static_assert(Kinds::index_of<Unknown>() == Kinds::size - 1, "the recovery node Unknown is the last kind");

  // The kinds whose range is that of their own one or two adjacent tokens: they keep no cache.
  static constexpr bool uncached(std::uint8_t kind) noexcept {
    constexpr std::uint32_t kinds = 1U << Kinds::index_of<ConstantPattern>() | 1U << Kinds::index_of<DiscardPattern>() |
                                    1U << Kinds::index_of<BindPattern>() | 1U << Kinds::index_of<LiteralPattern>();
    static_assert(Kinds::size <= 32, "the kinds fit one mask");
    return ((kinds >> kind) & 1U) != 0;
  }
  [[gnu::always_inline]] inline ByteRange uncached_range() const noexcept;

  // From the fields, for a node whose range is not cached.
  ByteRange computed_range() const;

  // Recovery constructors: one diagnostic from the first token's start to the last token's end.
  static Pattern* unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code);
  static Pattern* wrap_as_unknown(Arena& arena, Pattern* node, List<TokenRef> tokens, DiagnosticCode code);

 protected:
  using NodeHeader::NodeHeader;
};

// ---------------------------------------------------------------------------------------------
// Statement.

struct Statement : NodeHeader<Statement> {
  struct EmptyStatement {
    TokenRef semicolon;
  };
  struct ExpressionStatement {
    Expression* expression;
    TokenRef semicolon;
  };
  struct BlockExpressionStatement {
    Expression* expression;
  };
  struct ModStatement {
    TokenRef pub;  // optional
    TokenRef keyword;
    TokenRef name;
    Expression* body;
  };
  struct BindStatement {
    TokenRef pub;  // optional
    TokenRef keyword;
    Pattern* pattern;
    TokenRef assign;
    Expression* value;
    TokenRef semicolon;
  };
  struct RebindStatement {
    Pattern* pattern;
    TokenRef assign;
    Expression* value;
    TokenRef semicolon;
  };
  struct ConstStatement {
    TokenRef pub;  // optional
    TokenRef keyword;
    TokenRef name;
    TokenRef assign;
    Expression* value;
    TokenRef semicolon;
  };
  struct AssignStatement {
    Expression* target;
    TokenRef op;  // `=` or a compound assignment
    Expression* value;
    TokenRef semicolon;
  };
  struct FnStatement {
    TokenRef pub;  // optional
    TokenRef keyword;
    TokenRef name;
    ParameterList* parameters;  // optional
    Expression* body;
  };
  struct ReturnStatement {
    TokenRef keyword;
    Expression* value;  // optional
    TokenRef semicolon;
  };
  struct BreakStatement {
    TokenRef keyword;
    Expression* value;  // optional
    TokenRef semicolon;
  };
  struct ContinueStatement {
    TokenRef keyword;
    TokenRef semicolon;
  };
  struct Unknown {
    List<TokenRef> tokens;
    List<SourceDiagnostic> diagnostics;
  };

#define OSTREL_NODE_KIND(kind, name) , kind
  using Kinds = detail::KindList<void
#include "parser/statement_kinds.def"
                                 >;
#undef OSTREL_NODE_KIND
  // The short names of the kinds (test output), in the same order.
  static constexpr std::array<std::string_view, Kinds::size> kind_names{
#define OSTREL_NODE_KIND(kind, name) name,
#include "parser/statement_kinds.def"
#undef OSTREL_NODE_KIND
  };
  static_assert(Kinds::index_of<Unknown>() == Kinds::size - 1, "the recovery node Unknown is the last kind");

  // No statement keeps a range cache: each range is found in one step from its own first and
  // last tokens or its child's cache, and statements are asked for their ranges far less often
  // than expressions.
  static constexpr bool uncached(std::uint8_t) noexcept { return true; }
  ByteRange uncached_range() const noexcept { return computed_range(); }

  // From the fields, for a node whose range is not cached.
  ByteRange computed_range() const;

  static Statement* unknown(Arena& arena, TokenRef token, DiagnosticCode code);

 protected:
  using NodeHeader::NodeHeader;
};

// ---------------------------------------------------------------------------------------------
// Expression.

struct Expression : NodeHeader<Expression> {
  struct LiteralExpr {
    TokenRef token;
  };
  struct InterpolatedStringExpr {
    List<Expression*> parts;  // one per interpolation
    const Token* string;      // the InterpolatedString token; neither owned nor walked
  };
  struct VariableExpr {
    TokenRef name;
  };
  struct ParenthesizedExpr {
    TokenRef open;
    Expression* inner;
    TokenRef close;
  };
  struct RecordExpr {
    TokenRef open;  // `(` or `{`
    List<ListItem<ExpressionField>> items;
    TokenRef close;
  };
  struct ArrayExpr {
    TokenRef open;
    List<ListItem<ArrayElement>> items;
    TokenRef close;
  };
  struct CallExpr {
    Callable callee;
    TokenRef open;
    List<ListItem<Argument>> arguments;
    TokenRef close;
  };
  struct StringCallExpr {
    Expression* callee;
    Expression* argument;  // a plain-string LiteralExpr or an InterpolatedStringExpr
  };
  struct ExtensionCallExpr {
    Expression* receiver;
    TokenRef colons;
    Callable callee;
    TokenRef open;
    List<ListItem<Argument>> arguments;
    TokenRef close;
  };
  struct FieldAccessExpr {
    Expression* object;
    TokenRef dot;
    TokenRef name;  // an identifier or an ordinal
  };
  struct IndexAccessExpr {
    Expression* object;
    TokenRef open;
    Expression* index;
    TokenRef close;
  };
  struct SliceAccessExpr {
    Expression* object;
    TokenRef open;
    Expression* start;  // optional
    TokenRef op;
    Expression* end;  // optional
    TokenRef close;
  };
  struct AssertNonNilExpr {
    Expression* operand;
    TokenRef bang;
  };
  struct PrefixExpr {
    TokenRef op;
    Expression* operand;
  };
  struct InfixExpr {
    Expression* left;
    TokenRef op;
    Expression* right;
  };
  struct IsExpr {
    Expression* operand;
    TokenRef is_token;
    Pattern* pattern;
  };
  struct BlockExpr {
    TokenRef open;
    List<Statement*> statements;
    Expression* value;  // optional
    TokenRef close;
  };
  struct LoopExpr {
    TokenRef keyword;
    Expression* body;
  };
  struct WhileExpr {
    TokenRef keyword;
    Expression* condition;
    Expression* body;
    ElseBlock* else_block;  // optional
  };
  struct ForInExpr {
    TokenRef keyword;
    Pattern* pattern;
    TokenRef in_token;
    Iterable* iterable;
    Expression* body;
    ElseBlock* else_block;  // optional
  };
  struct IfExpr {
    TokenRef keyword;
    Expression* condition;
    Expression* then_block;
    ElseBlock* else_block;  // optional
  };
  struct ConditionalExpr {
    Expression* condition;
    TokenRef question;
    Expression* then_expression;
    TokenRef colon;
    Expression* else_expression;
  };
  struct MatchExpr {
    TokenRef keyword;
    Expression* subject;
    TokenRef open;
    List<MatchCase> cases;
    TokenRef close;
  };
  struct FnExpr {
    TokenRef keyword;
    ParameterList* parameters;  // optional
    Expression* body;
  };
  struct Unknown {
    Expression* inner;  // optional
    List<TokenRef> tokens;
    List<SourceDiagnostic> diagnostics;
  };

#define OSTREL_NODE_KIND(kind, name) , kind
  using Kinds = detail::KindList<void
#include "parser/expression_kinds.def"
                                 >;
#undef OSTREL_NODE_KIND
  // The short names of the kinds (test output), in the same order.
  static constexpr std::array<std::string_view, Kinds::size> kind_names{
#define OSTREL_NODE_KIND(kind, name) name,
#include "parser/expression_kinds.def"
#undef OSTREL_NODE_KIND
  };
  static_assert(Kinds::index_of<Unknown>() == Kinds::size - 1, "the recovery node Unknown is the last kind");

  // The kinds whose range is that of their one token: they keep no cache.
  static constexpr bool uncached(std::uint8_t kind) noexcept {
    return kind == Kinds::index_of<VariableExpr>() || kind == Kinds::index_of<LiteralExpr>();
  }
  ByteRange uncached_range() const noexcept {
    return (is<VariableExpr>() ? as<VariableExpr>().name : as<LiteralExpr>().token).range();
  }

  // From the fields, for a node whose range is not cached.
  ByteRange computed_range() const;
  // BlockExpr, LoopExpr, WhileExpr, ForInExpr, IfExpr or MatchExpr.
  bool is_block_like() const noexcept;

  static Expression* unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code);
  static Expression* wrap_as_unknown(Arena& arena, Expression* node, List<TokenRef> tokens, DiagnosticCode code);
  // An Unknown over one placeholder token start..end.
  static Expression* unknown_range(Arena& arena, std::uint64_t start, std::uint64_t end, DiagnosticCode code);

 protected:
  using NodeHeader::NodeHeader;
};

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
