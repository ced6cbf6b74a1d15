// The Expression nodes: one struct per kind, then what the family offers over them. The kinds are
// listed in expression_kinds.def. Included through ast.hpp, which others include.
#pragma once

#include "parser/ast_node.hpp"

namespace ostrel {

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

}  // namespace ostrel
