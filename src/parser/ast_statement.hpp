// The Statement nodes: one struct per kind, then what the family offers over them. The kinds are
// listed in statement_kinds.def. Included through ast.hpp, which others include.
#pragma once

#include "parser/ast_node.hpp"

namespace ostrel {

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

}  // namespace ostrel
