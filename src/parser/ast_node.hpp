// What every node of the syntax tree is made of: TokenRef, the element types the families share
// (list items, elements, ranges, else blocks, cases, parameter lists), and the node header with
// its kind list, range cache and NodeOf. Included through ast.hpp, which others include.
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

}  // namespace ostrel
