// The Pattern nodes: one struct per kind, then what the family offers over them. The kinds are
// listed in pattern_kinds.def. Included through ast.hpp, which others include.
#pragma once

#include "parser/ast_node.hpp"

namespace ostrel {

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

}  // namespace ostrel
