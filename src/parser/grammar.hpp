// What every room of the grammar includes. The rules live in one file per concern:
//   stream.cpp      the token stream and the parser layer: set-up, lookaheads, repairs
//   expression.cpp  expressions: precedence climbing
//   primary.cpp     primaries and postfix chains
//   aggregate.cpp   records, arrays and argument lists
//   block.cpp       blocks and the block-like forms (if, while, loop, for, match)
//   statement.cpp   statements, and the statements of a block
//   pattern.cpp     patterns and parameter lists
//   script.cpp      the top-level loop
// This header holds what several of them need: the notation of the productions, the token tests
// and facts, the nesting guard, and the parser's templates (making nodes, memoising a rule,
// placeholders, element lists), which every room instantiates.
//
// The grammar: precedence climbing, primaries and postfix chains, records and arrays, statements,
// blocks, patterns and parameter lists, with their repairs.
//
// Each rule opens with its production:
//   rule -> a b       a, then b
//   a | b             a, else b: alternatives are tried in the order written
//   [a]   {a}         a optional; a repeated, zero or more times
//   "if"  ";"         the keyword or operator token written
//   a~                when a is missing it is repaired in place: a token is inserted, an operand
//                     becomes a placeholder (only before a token that may follow it), each with
//                     its diagnostic
//   rule(x, y)        a rule given choices or parts by its caller (the choices are named in
//                     parser_impl.hpp; precedence levels by their names there)
//   NAME              a token class:
//                       TOKEN any token; IDENT, NUMBER, ORDINAL, EOF; STRING a plain string,
//                       ISTRING an interpolated one; RESERVED a reserved word; CONSTANT an
//                       identifier that starts with `@`; STRAY a token that starts nothing;
//                       PREFIX_OP ? + - ! not; INFIX_OP any operator of the precedence table;
//                       RANGE_OP .. ..<; RELATION_OP == != =~ !~ > >= < <=;
//                       ASSIGN_OP = and the compound assignments; KEY_SEP : ?:
//   (...)             a remark, not part of the production
// A production says what a rule accepts; the code beside it decides what it builds and repairs.
#pragma once

#include "parser/parser_impl.hpp"
#include "parser/range_steps.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "parser/ast_fields.hpp"

namespace ostrel {

// The rooms' shared helpers; only the rooms include this header, and they name the helpers plainly.
namespace grammar {

using E = Expression;
using P = Pattern;
using S = Statement;
using Code = DiagnosticCode;

inline bool is_op(const Token* token, Operator op) { return token != nullptr && token->kind.is_operator(op); }
inline bool is_kw(const Token* token, Keyword keyword) { return token != nullptr && token->kind.is_keyword(keyword); }
inline bool is_eof(const Token* token) { return token != nullptr && token->kind.is<TokenKind::Eof>(); }
inline bool is_key_separator(const Token* token) {
  return is_op(token, Operator::Colon) || is_op(token, Operator::QuestionColon);
}
inline bool is_range_operator(const Token* token) {
  return is_op(token, Operator::DotDot) || is_op(token, Operator::DotDotLess);
}

// PlainString, Ordinal, Number, or one of the keywords true false nil nan inf.
inline bool is_literal(const TokenKind& kind) {
  if (kind.is<TokenKind::PlainString>() || kind.is<TokenKind::Ordinal>() || kind.is<TokenKind::Number>()) return true;
  auto keyword = kind.as_keyword();
  return keyword && has_property(*keyword, KeywordProperty::Constant);
}

// A name or a literal: an operand of one token, unless a postfix step continues it.
inline bool is_leaf_token(const TokenKind& kind) { return kind.is<TokenKind::Identifier>() || is_literal(kind); }

inline bool starts_with_at(TokenRef token) {
  const auto* identifier = token.kind().get_if<TokenKind::Identifier>();
  return identifier != nullptr && identifier->at_sign;
}

// Facts about single tokens that the rules ask about again and again, by operator or keyword
// number.
enum TokenFact : std::uint8_t {
  ExpressionSync = 1,  // unknown_expression stops swallowing here
  PatternSync = 2,     // unknown_pattern stops swallowing here
  EndsElement = 4,     // may follow a list element without a comma
  ContinuesPostfix = 8,  // may take what comes before it into a postfix step (an operator, a string)
  ContinuesPattern = 16,  // may take a pattern of one token into a chain or a range
};

// The keywords at which both unknown_expression and unknown_pattern stop swallowing: the ones that
// start a block construct or a declaration.
constexpr bool is_sync_keyword(Keyword keyword) {
  switch (keyword) {
    case Keyword::If: case Keyword::Match: case Keyword::For: case Keyword::While: case Keyword::Loop:
    case Keyword::Fn: case Keyword::Let: case Keyword::Const:
      return true;
    default:
      return false;
  }
}

constexpr std::uint8_t keyword_facts_of(Keyword keyword) {
  std::uint8_t facts = is_sync_keyword(keyword) ? ExpressionSync | PatternSync : 0;
  switch (keyword) {
    case Keyword::In: case Keyword::NotIn: case Keyword::Else: case Keyword::Case: case Keyword::Break:
    case Keyword::Continue: case Keyword::Return: case Keyword::Let: case Keyword::Const:
      facts |= EndsElement;
      break;
    default:
      break;
  }
  if (keyword == Keyword::And || keyword == Keyword::Or) facts |= ContinuesPattern;
  return facts;
}

constexpr std::uint8_t operator_facts_of(Operator op) {
  std::uint8_t facts = 0;
  switch (op) {
    case Operator::LParen: case Operator::RParen: case Operator::LBracket: case Operator::RBracket:
    case Operator::LBrace: case Operator::RBrace: case Operator::Semicolon: case Operator::Assign:
      facts |= ExpressionSync;
      break;
    default:
      if (has_property(op, OperatorProperty::Compound)) facts |= ExpressionSync;
      break;
  }
  switch (op) {
    case Operator::LParen: case Operator::RParen: case Operator::LBracket: case Operator::RBracket:
    case Operator::Comma: case Operator::Assign: case Operator::Semicolon: case Operator::LBrace:
    case Operator::RBrace:
      facts |= PatternSync;
      break;
    default:
      break;
  }
  if (op == Operator::RParen || op == Operator::RBracket || op == Operator::Semicolon || op == Operator::RBrace) {
    facts |= EndsElement;
  }
  if (op == Operator::ColonColon || op == Operator::Bang || op == Operator::Dot || op == Operator::LBracket ||
      op == Operator::LParen) {
    facts |= ContinuesPostfix;
  }
  if (op == Operator::DotDot || op == Operator::DotDotLess) facts |= ContinuesPattern;
  return facts;
}

// By tag, then by the byte after it (an operator's or a keyword's number; the other tags have one
// row each): one load answers for any token.
constexpr auto token_facts = [] {
  TokenTable<std::uint8_t> table{};
  for (std::size_t i = 0; i < keyword_count; ++i) {
    table[static_cast<std::size_t>(TokenTag::KeywordToken)][i] = keyword_facts_of(static_cast<Keyword>(i));
  }
  for (std::size_t i = 1; i <= operator_count; ++i) {
    table[static_cast<std::size_t>(TokenTag::OperatorToken)][i] = operator_facts_of(static_cast<Operator>(i));
  }
  for (std::size_t i = 0; i < 256; ++i) {
    table[static_cast<std::size_t>(TokenTag::Eof)][i] = ExpressionSync | PatternSync | EndsElement;
    table[static_cast<std::size_t>(TokenTag::PlainString)][i] = ContinuesPostfix;
    table[static_cast<std::size_t>(TokenTag::InterpolatedString)][i] = ContinuesPostfix;
  }
  return table;
}();

// The facts of a token; Eof has them all but the continuations.
inline std::uint8_t facts_of(const TokenKind& kind) {
  const TokenHead head = token_head(kind);
  return token_facts[head.tag][head.number];
}

// After a list element: the tokens that may follow it without a comma.
inline bool ends_element_without_comma(const Token& token) { return (facts_of(token.kind) & EndsElement) != 0; }

// The tokens at which postfix may take a step: a string argument, or an operator that opens an
// extension call, an access, an index or a call.
inline bool continues_postfix(const Token* token) {
  return token != nullptr && (facts_of(token->kind) & ContinuesPostfix) != 0;
}

// The tokens after a pattern of one token that take it further: `and`, `or` or a range operator.
inline bool continues_pattern(const Token* token) {
  return token != nullptr && (facts_of(token->kind) & ContinuesPattern) != 0;
}

// Local to the unit, as the walks over each kind's fields that `checked` makes from them are:
// the compiler may then shape those to their callers.
namespace {

// The height of a new node and whether its subtree holds a repair, from its direct fields.
struct HeightVisitor {
  std::uint32_t height = 0;
  bool repaired = false;
  void token(TokenRef& token) {
    if (token.is_owned() && token.kind().is<TokenKind::Unknown>()) repaired = true;
  }
  template <class Node>
  void child(Node* node) {
    if (node == nullptr) return;
    height = std::max(height, node->height);
    repaired |= node->repaired;
  }
  void expression(Expression*& slot) { child(slot); }
  void pattern(Pattern*& slot) { child(slot); }
  void statement(Statement*& slot) { child(slot); }
  void open(const char*) {}
  void close() {}
  void offset(std::uint64_t) {}
};

// The range of a node of a known kind: its first step taken directly, then the child's side.
template <class Node>
ByteRange range_after_steps(detail::Step<Node> first, detail::Step<Node> last,
                            std::uint64_t (*start)(const Node*), std::uint64_t (*end)(const Node*)) {
  return ByteRange{first.next == nullptr ? first.at : detail::side_of(first.next, &ByteRange::start, start),
                   last.next == nullptr ? last.at : detail::side_of(last.next, &ByteRange::end, end)};
}
template <class Alternative>
ByteRange made_range(const Expression&, const Alternative& alternative) {
  return range_after_steps(detail::expression_start_steps(alternative), detail::expression_end_steps(alternative),
                           &detail::expression_start, &detail::expression_end);
}
template <class Alternative>
ByteRange made_range(const Pattern&, const Alternative& alternative) {
  return range_after_steps(detail::pattern_start_steps(alternative), detail::pattern_end_steps(alternative),
                           &detail::pattern_start, &detail::pattern_end);
}

}  // namespace

}  // namespace grammar

using namespace grammar;

// Counts one level of grammar nesting for as long as it lives.
struct DepthGuard {
  explicit DepthGuard(Parser& parser) : ok(parser.level_ok(++parser.depth_)), parser_(parser) {}
  ~DepthGuard() { --parser_.depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok;

 private:
  Parser& parser_;
};

// Out of line: inlined into every rule that makes a node, it would enlarge the recursive frames.
template <class Node>
[[gnu::noinline]] Node* Parser::checked(Node* node) {
  HeightVisitor visitor;
  fields::of(visitor, *node);
  node->height = visitor.height + 1;
  node->repaired = visitor.repaired || node->template is<typename Node::Unknown>();
  // Every child's range is known by now, so this costs a step or two; the walk then has nothing
  // to do for a subtree without repairs.
  node->cache_range(node->range());
  if (node->height > height_bound_) fail();
  return node;
}

template <class Node, class Alternative>
[[gnu::noinline]] Node* Parser::checked_as(NodeOf<Node, Alternative>* node) {
  HeightVisitor visitor;
  fields::node(visitor, node->alternative);
  node->height = visitor.height + 1;
  node->repaired = visitor.repaired || std::is_same_v<Alternative, typename Node::Unknown>;
  // A kind without a cache (every statement) stores nothing, so its range is not worked out.
  if constexpr (NodeOf<Node, Alternative>::uncached) {
    node->range_known = true;
  } else {
    node->set_cache(made_range(static_cast<const Node&>(*node), node->alternative));
  }
  if (node->height > height_bound_) fail();
  return node;
}

template <class Node, class Alternative>
Node* Parser::make(const Alternative& alternative) {
  return checked_as(make_node<Node>(arena_, alternative));
}

template <class Node, class Alternative>
Node* Parser::make_plain(const Alternative& alternative) {
  static_assert(NodeOf<Node, Alternative>::uncached, "a plain node keeps no range cache");
  auto* node = make_node<Node>(arena_, alternative);
  node->range_known = true;
  if (node->height > height_bound_) fail();
  return node;
}

template <class F>
Expression* Parser::memoised(Rule rule, F&& parse) {
  if (failed_) return nullptr;
  Stream* stream = stream_;
  const auto start = static_cast<std::uint32_t>(position());
  std::uint64_t key = (std::uint64_t{start} << 3) | static_cast<std::uint64_t>(rule);
  if (const Memo* found = stream->rules.find(start, key)) {
    if (found->result != nullptr) reset(found->end);
    return found->result;
  }
  Expression* result = parse();
  if (failed_) return nullptr;
  stream->rules.insert(start, key, Memo{result, static_cast<std::uint32_t>(position())});
  return result;
}

template <class... Tokens>
List<TokenRef> Parser::tokens_of(Tokens... tokens) {
  return arena_.list<TokenRef>(std::array<TokenRef, sizeof...(Tokens)>{tokens...});
}

// expression_or_placeholder(stops) -> expression~   (the placeholder only before EOF or a stop)
template <class Stops>
Expression* Parser::expression_or_placeholder(Stops stops) {
  Expression* result = expression();
  if (result != nullptr || failed_) return result;
  const Token* next = peek();
  if (next == nullptr) return nullptr;
  if (is_eof(next) || stops(*next)) return expression_expected(arena_, insertion_position());
  return nullptr;
}

// pattern_or_placeholder(mode, stops) -> or_pattern(mode)~   (the placeholder only before EOF or
// a stop)
template <class Stops>
Pattern* Parser::pattern_or_placeholder(PatternMode mode, Stops stops) {
  Pattern* result = or_pattern(mode);
  if (result != nullptr || failed_) return result;
  const Token* next = peek();
  if (next == nullptr) return nullptr;
  if (is_eof(next) || stops(*next)) return pattern_expected(arena_, insertion_position());
  return nullptr;
}

// element_list(element) -> {"," | element comma_after}   (up to a closing bracket or Eof; a
// bare comma is an empty element, and an element that does not apply ends the list)
template <class Item, class Elide, class Read>
List<Item> Parser::element_list(Elide elide, Read read, StreamEnd stream_end) {
  StackRun<Item> items = scratch_list<Item>();
  while (!failed_) {
    const Token* first = peek();
    if (first == nullptr || is_eof(first) || is_op(first, Operator::RParen) || is_op(first, Operator::RBracket) ||
        is_op(first, Operator::RBrace)) {
      break;
    }
    Checkpoint start = checkpoint();
    if (first->kind.is_operator(Operator::Comma)) {
      TokenRef comma = advance();
      items.push_back(Item{elide(first->start), comma});
      continue;
    }
    auto element = read(first);
    if (failed_) break;
    if (!element) {
      start.restore();
      break;
    }
    TokenRef comma;
    if (!comma_after(comma, stream_end)) {
      start.restore();
      break;
    }
    items.push_back(Item{*element, comma});
  }
  return arena_.list<Item>(items);
}

}  // namespace ostrel
