// The parser: a token stream becomes the syntax tree, repaired where it is broken.
//
// Every grammar function ends in one of three outcomes: success (a node, its tokens consumed),
// backtrack (null, the position where it was) or hard failure (null with failed() set; the whole
// parse gives up and the driver reports ParserError). Repairs live in the tree until the
// diagnostics walk, so an alternative that backtracks leaves no trace.
//
// The parsers are pure functions of (stream, position, parameters), so results are memoised by
// position where the grammar would otherwise parse the same tokens again after a backtrack; the
// tree and its diagnostics are the same as without the memo, and the cost stays linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "diagnostic/collector.hpp"
#include "lexer/token.hpp"
#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "support/memory.hpp"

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

// Binding power of a token for precedence climbing.
struct BindingPower {
  std::uint8_t precedence = 0;  // 0: not an operator
  bool prefix = false;
  bool right_associative = false;
};
BindingPower precedence_of(const TokenKind& kind) noexcept;

// What `pratt` yields: an expression, or a range where ranges are allowed.
struct Operand {
  Expression* expression = nullptr;
  Range* range = nullptr;
  explicit operator bool() const noexcept { return expression != nullptr || range != nullptr; }
};

struct StatementsAndExpression {
  List<Statement*> statements;
  Expression* value = nullptr;
};

StatementsAndExpression construct_statements_and_expression(List<Statement*> statements, Expression* value);

class Parser {
 public:
  // The tokens must stay where they are until the tree is released.
  Parser(Arena& arena, const Token* tokens, std::size_t count);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser();

  // The stream.
  std::size_t position() const noexcept { return stream_->position; }
  void reset(std::size_t position) noexcept { stream_->position = static_cast<std::uint32_t>(position); }
  // The token `ahead` places after the current one, or null past the end.
  const Token* peek(std::size_t ahead = 0) const noexcept {
    std::size_t index = stream_->position + ahead;
    return index < stream_->count ? stream_->tokens + index : nullptr;
  }
  TokenRef advance() noexcept { return TokenRef::borrowed(stream_->tokens + stream_->position++); }
  // Where a missing piece goes: the end of the last consumed token, else the start of the
  // current one, else 0.
  std::uint64_t insertion_position() const noexcept;

  // A hard failure ended the parse; the position of the main stream when it happened.
  bool failed() const noexcept { return failed_; }
  bool failure_recorded() const noexcept { return failure_recorded_; }
  std::size_t failure_position() const noexcept { return failure_position_; }
  // Ends the whole parse.
  void fail() noexcept;
  Arena& arena() noexcept { return arena_; }

  // Makes a node in the arena; a node deeper than max_tree_depth fails the parse.
  template <class Node, class Alternative>
  Node* make(Alternative&& alternative);
  template <class Node>
  Node* checked(Node* node);

  // Recovery.
  TokenRef token_or_insert(Operator op, DiagnosticCode code);

  // Expressions.
  Expression* expression();
  Expression* basic_expression();
  Expression* unknown_expression();
  Operand pratt(bool ranges_allowed, std::uint8_t min_precedence);
  Expression* pratt_prefix();
  TokenRef variable_token(bool allow_underscore, bool allow_global);

  // Statements and blocks.
  Statement* statement();
  StatementsAndExpression statements_and_expression();
  Expression* block_expression();
  Expression* block_expression_no_expr();
  Expression* if_expression();
  Expression* while_expression();
  Expression* loop_expression();
  Expression* for_in_expression();
  Expression* match_expression();

  // Patterns.
  Pattern* or_pattern(bool rebind);
  ParameterList* parameter_list();

  // Records, arrays and argument lists.
  Expression* record_like();
  Expression* array();

 private:
  struct Memo {
    Expression* result;
    std::uint32_t end;
  };
  struct Stream {
    const Token* tokens = nullptr;
    std::uint32_t count = 0;
    std::uint32_t position = 0;
    // Results by (position, rule); the prefix rule has a dense table of its own.
    Vector<Memo> prefix;
    Vector<std::uint8_t> prefix_known;
    std::unordered_map<std::uint64_t, Memo, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                       Allocator<std::pair<const std::uint64_t, Memo>>>
        rules;
    // For each position, the index of the next synchronisation token of unknown_expression and
    // of unknown_pattern (computed on first use).
    Vector<std::uint32_t> expression_sync;
    Vector<std::uint32_t> pattern_sync;
    TokenRef* borrowed = nullptr;  // in the arena: a borrowed reference to every token
  };
  enum class Rule : std::uint8_t { Block, If, While, Loop, For, Match };
  friend struct DepthGuard;

  template <class F>
  Expression* memoised(Rule rule, F&& parse);

  TokenRef inserted(TokenKind kind, std::uint64_t at, DiagnosticCode code);
  List<TokenRef> borrowed_span(std::size_t from, std::size_t to);
  template <class... Tokens>
  List<TokenRef> tokens_of(Tokens... tokens);

  bool at_operator(Operator op, std::size_t ahead = 0) const noexcept;
  bool at_keyword(Keyword keyword, std::size_t ahead = 0) const noexcept;
  bool json_record_start() const noexcept;
  std::uint32_t next_sync(bool pattern);

  // Placeholder rule: `expression` (or `or_pattern`), else a placeholder when the next token is
  // Eof or a stop token.
  template <class Stops>
  Expression* expression_or_placeholder(Stops stops);
  template <class Stops>
  Pattern* pattern_or_placeholder(bool rebind, Stops stops);

  Expression* prefix_body();
  Expression* postfix(Expression* primary);
  bool access_index(Expression*& object);
  bool extension_call(Expression*& receiver);
  Expression* additive();
  Expression* type_form();
  Expression* fn_expression();
  Expression* interpolated_string(const Token& token);
  List<Expression*> to_interpolate_expr(const Token& token);
  Expression* literal(TokenRef token);
  List<ListItem<Argument>> one_type_argument(List<ListItem<Argument>> items, TokenRef type, TokenRef close,
                                             bool allow_one);

  List<ListItem<Argument>> argument_elements();
  struct Bracketed {
    TokenRef open;
    List<ListItem<Argument>> items;
    TokenRef close;
  };
  Bracketed array_base(Operator open, DiagnosticCode open_code, Operator close, DiagnosticCode close_code);
  Expression* json_expression();
  template <class Item, class Elide, class Read>
  List<Item> element_list(Elide elide, Read read, bool drop_at_end);
  bool comma_after(TokenRef& comma, bool drop_at_end);

  bool optional_else(ElseBlock*& out);
  struct Conditional {
    TokenRef keyword;
    Expression* condition = nullptr;
    Expression* body = nullptr;
    ElseBlock* else_block = nullptr;
  };
  bool conditional(Keyword keyword, bool value_body, Conditional& out);
  bool match_case(MatchCase& out);

  Statement* mod_statement();
  Statement* fn_statement();
  Statement* const_statement();
  Statement* bind_statement();
  Statement* rebind_statement();
  Statement* assign_or_expression_statement();
  TokenRef declaration_name(TokenRef keyword, DiagnosticCode missing);
  TokenRef optional_pub();

  Pattern* and_pattern(bool rebind);
  template <class Node>
  Pattern* pattern_chain(Keyword keyword, Pattern* (Parser::*operand)(bool), bool rebind);
  Pattern* primary_pattern(bool rebind);
  Pattern* literal_constant_pattern();
  Pattern* literal_form();
  Pattern* binding_pattern(bool rebind);
  Pattern* record_pattern(bool rebind);
  Pattern* record_field_value(bool rebind, TokenRef separator);
  struct PatternList {
    TokenRef open;
    List<ListItem<PatternElement>> items;
    TokenRef close;
  };
  bool array_pattern_like(Operator open, Operator close, DiagnosticCode close_code, bool element_rebind,
                          bool spread_rebind, PatternList& out);
  Pattern* pattern_spread(bool rebind);
  Pattern* unknown_pattern();

  Arena& arena_;
  Stream main_;
  Stream* stream_;
  std::uint32_t depth_ = 0;
  bool failed_ = false;
  bool failure_recorded_ = false;
  std::size_t failure_position_ = 0;
  std::unordered_map<const Token*, List<Expression*>, std::hash<const Token*>, std::equal_to<const Token*>,
                     Allocator<std::pair<const Token* const, List<Expression*>>>>
      interpolations_;
};

// The whole parse of a token list, as the driver's top-level loop does it: statements, an
// optional trailing value, recovery for tokens that start nothing.
struct ParseOutcome {
  Script script;
  bool failed = false;
  ByteRange failure{};  // where ParserError goes when `failed`
};
ParseOutcome parse_script(Arena& arena, const TokenList& tokens);

}  // namespace ostrel
