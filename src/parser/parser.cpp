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
#include "parser/parser_impl.hpp"
#include "parser/range_steps.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "parser/ast_fields.hpp"

namespace ostrel {

static_assert(std::is_trivially_destructible_v<Expression>);
static_assert(std::is_trivially_destructible_v<Pattern>);
static_assert(std::is_trivially_destructible_v<Statement>);

namespace {

using E = Expression;
using P = Pattern;
using S = Statement;
using Code = DiagnosticCode;

bool is_op(const Token* token, Operator op) { return token != nullptr && token->kind.is_operator(op); }
bool is_kw(const Token* token, Keyword keyword) { return token != nullptr && token->kind.is_keyword(keyword); }
bool is_eof(const Token* token) { return token != nullptr && token->kind.is<TokenKind::Eof>(); }
bool is_key_separator(const Token* token) {
  return is_op(token, Operator::Colon) || is_op(token, Operator::QuestionColon);
}
bool is_range_operator(const Token* token) {
  return is_op(token, Operator::DotDot) || is_op(token, Operator::DotDotLess);
}
bool is_compound(const Token& token) {
  auto op = token.kind.as_operator();
  return op && has_property(*op, OperatorProperty::Compound);
}
bool is_string(const Token* token) {
  return token != nullptr &&
         (token->kind.is<TokenKind::PlainString>() || token->kind.is<TokenKind::InterpolatedString>());
}

// PlainString, Ordinal, Number, or one of the keywords true false nil nan inf.
bool is_literal(const TokenKind& kind) {
  if (kind.is<TokenKind::PlainString>() || kind.is<TokenKind::Ordinal>() || kind.is<TokenKind::Number>()) return true;
  auto keyword = kind.as_keyword();
  return keyword && has_property(*keyword, KeywordProperty::Constant);
}

// A name or a literal: an operand of one token, unless a postfix step continues it.
bool is_leaf_token(const TokenKind& kind) { return kind.is<TokenKind::Identifier>() || is_literal(kind); }

bool starts_with_at(TokenRef token) {
  const auto* identifier = token.kind().get_if<TokenKind::Identifier>();
  return identifier != nullptr && identifier->at_sign;
}

// An identifier that is no constant: in a pattern it can only bind.
bool is_plain_name(const Token& token) {
  return token.kind.is<TokenKind::Identifier>() && !starts_with_at(TokenRef::borrowed(&token));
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
std::uint8_t facts_of(const TokenKind& kind) {
  const TokenHead head = token_head(kind);
  return token_facts[head.tag][head.number];
}

// After a list element: the tokens that may follow it without a comma.
bool ends_element_without_comma(const Token& token) { return (facts_of(token.kind) & EndsElement) != 0; }

// The tokens at which postfix may take a step: a string argument, or an operator that opens an
// extension call, an access, an index or a call.
bool continues_postfix(const Token* token) {
  return token != nullptr && (facts_of(token->kind) & ContinuesPostfix) != 0;
}

// The tokens after a pattern of one token that take it further: `and`, `or` or a range operator.
bool continues_pattern(const Token* token) {
  return token != nullptr && (facts_of(token->kind) & ContinuesPattern) != 0;
}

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

}  // namespace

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

// A slice bound takes arithmetic but no range.
static_assert(Precedence::Range < Precedence::SliceBound && Precedence::SliceBound < Precedence::Additive);

StatementsAndExpression construct_statements_and_expression(List<Statement*> statements, Expression* value) {
  if (value != nullptr) return {statements, value};
  if (!statements.empty()) {
    if (auto* last = statements.back()->get_if<S::BlockExpressionStatement>()) {
      Expression* block = last->expression;
      --statements.count;
      return {statements, block};
    }
  }
  return {statements, nullptr};
}

// ---------------------------------------------------------------------------------------------
// The stream and the parser layer.

Parser::Parser(Arena& arena, const Token* tokens, std::size_t count, StackLimit stack)
    : arena_(arena), tokens_(tokens), end_(tokens + count), cursor_(tokens), stream_(&main_), stack_(stack) {
  main_.tokens = tokens;
  main_.count = static_cast<std::uint32_t>(count);
  // About one block-like form in a dozen tokens and one bracketed pattern in sixty-four, each read
  // once on valid input: their logs hold that many without growing.
  main_.rules.reserve(count / 12 + 8);
  main_.patterns.reserve(count / 64 + 8);
  // The later passes start about where the parse does: what remains here is theirs.
  const std::size_t remaining = stack.remaining();
  // Every rule runs below this frame and so inside the stack it lies in: a rule's frame lacks
  // room exactly when it lies less than a level and the reserve above the stack's end.
  if (remaining != ~std::size_t{0}) {
    stack_bias_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - remaining + 1;
    stack_span_ = stack_cost::parser_level + stack_cost::reserve - 1;
  }
  const std::size_t levels =
      remaining > stack_cost::reserve ? (remaining - stack_cost::reserve) / stack_cost::later_level : 0;
  if (levels < height_bound_) height_bound_ = static_cast<std::uint32_t>(levels);
}

Parser::~Parser() = default;

std::uint64_t Parser::insertion_position() const noexcept {
  if (cursor_ > tokens_) return cursor_[-1].end;
  if (cursor_ < end_) return cursor_->start;
  return 0;
}

void Parser::fail() noexcept {
  if (!failed_ && stream_ == &main_) {
    failure_position_ = position();
    failure_recorded_ = true;
  }
  failed_ = true;
}

bool Parser::at_operator(Operator op, std::size_t ahead) const noexcept { return is_op(peek(ahead), op); }
bool Parser::at_keyword(Keyword keyword, std::size_t ahead) const noexcept { return is_kw(peek(ahead), keyword); }

bool Parser::json_record_start() const noexcept {
  return peek(2) != nullptr && at_operator(Operator::LBrace) && is_string(peek(1)) && at_operator(Operator::Colon, 2);
}

std::uint32_t Parser::next_sync(Sync whose) {
  Stream& s = *stream_;
  const std::uint8_t fact = whose == Sync::Pattern ? PatternSync : ExpressionSync;
  // Most calls stand on a synchronisation token already (a block's `}`, the end) or a few tokens
  // before one: a short scan answers them without touching a table. Only a longer run makes the
  // table of the whole stream, once, so every call stays within a constant after it.
  constexpr std::uint32_t short_scan = 32;
  const auto here = static_cast<std::uint32_t>(position());
  const std::uint32_t limit = std::min(s.count, here + short_scan);
  for (std::uint32_t i = here; i < limit; ++i) {
    if ((facts_of(s.tokens[i].kind) & fact) != 0) return i;
  }
  if (limit == s.count) return s.count;
  Vector<std::uint32_t>& table = whose == Sync::Pattern ? s.pattern_sync : s.expression_sync;
  if (table.empty()) {
    table.resize(s.count + 1);
    table[s.count] = s.count;
    for (std::uint32_t i = s.count; i-- > 0;) table[i] = (facts_of(s.tokens[i].kind) & fact) != 0 ? i : table[i + 1];
  }
  return table[here];
}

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

namespace {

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

TokenRef Parser::inserted(TokenKind kind, std::uint64_t at, DiagnosticCode code) {
  return make_owned_token(arena_, TokenKind::unknown(std::move(kind), at, at, code), at, at);
}

// Runs of stream tokens are slices of one array of borrowed references per stream, so nested
// recovery nodes over overlapping runs cost nothing per token.
List<TokenRef> Parser::borrowed_span(std::size_t from, std::size_t to) {
  Stream& s = *stream_;
  if (s.borrowed == nullptr) {
    s.borrowed = static_cast<TokenRef*>(arena_.allocate(sizeof(TokenRef) * (s.count + 1), alignof(TokenRef)));
    for (std::uint32_t i = 0; i < s.count; ++i) ::new (s.borrowed + i) TokenRef(TokenRef::borrowed(s.tokens + i));
  }
  return List<TokenRef>{s.borrowed + from, static_cast<std::uint32_t>(to - from)};
}

template <class... Tokens>
List<TokenRef> Parser::tokens_of(Tokens... tokens) {
  return arena_.list<TokenRef>(std::array<TokenRef, sizeof...(Tokens)>{tokens...});
}

[[gnu::noinline]] TokenRef Parser::insert_operator(Operator op, DiagnosticCode code) {
  return inserted(TokenKind::op(op), insertion_position(), code);
}

template <class Stops>
Expression* Parser::expression_or_placeholder(Stops stops) {
  Expression* result = expression();
  if (result != nullptr || failed_) return result;
  const Token* next = peek();
  if (next == nullptr) return nullptr;
  if (is_eof(next) || stops(*next)) return expression_expected(arena_, insertion_position());
  return nullptr;
}

template <class Stops>
Pattern* Parser::pattern_or_placeholder(PatternMode mode, Stops stops) {
  Pattern* result = or_pattern(mode);
  if (result != nullptr || failed_) return result;
  const Token* next = peek();
  if (next == nullptr) return nullptr;
  if (is_eof(next) || stops(*next)) return pattern_expected(arena_, insertion_position());
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Expressions: precedence climbing.

// expression -> basic_expression | unknown_expression
Expression* Parser::expression() {
  if (failed_) return nullptr;
  Checkpoint start = checkpoint();
  if (Expression* result = basic_expression()) return result;
  if (failed_) return nullptr;
  start.restore();
  return unknown_expression();
}

// expression, where the statement rule may just have read it.
Expression* Parser::expression_again() {
  const ReadExpression read = std::exchange(last_expression_, ReadExpression{});
  if (read.result != nullptr && read.tokens == tokens_ && read.start == cursor_) {
    cursor_ = read.end;
    return read.result;
  }
  return expression();
}

// basic_expression -> pratt(ranges forbidden, lowest)
Expression* Parser::basic_expression() { return pratt(Ranges::Forbidden, Precedence::Lowest).expression; }

// unknown_expression -> TOKEN {TOKEN}   (up to the next synchronisation token)
Expression* Parser::unknown_expression() {
  if (failed_) return nullptr;
  std::size_t start = position();
  std::size_t end = next_sync(Sync::Expression);
  if (end == start) return nullptr;
  List<TokenRef> tokens = borrowed_span(start, end);
  reset(end);
  return Expression::unknown(arena_, tokens, Code::UnknownExpression);
}

// pratt(ranges, minimum) -> prefix {operation}
// operation -> "is" or_pattern(binding)
//            | "?" expression ":"~ pratt(ranges forbidden, below conditional)
//            | RANGE_OP pratt(ranges forbidden, range)   (with ranges allowed: a Range, which ends it)
//            | INFIX_OP pratt(ranges forbidden, its level, or below it when it groups to the right)
// Only operators of a level above `minimum` are taken.
// Most operands are a name or a literal that nothing after it continues or takes: that case is
// answered here with a small frame; every other goes on in pratt_chain, which takes over the call.
Operand Parser::pratt(Ranges ranges, Precedence minimum) {
  if (failed_) return {};
  if (const Token* token = peek(); token != nullptr && is_leaf_token(token->kind)) {
    const Token* after = peek(1);
    if (!continues_postfix(after)) {
      if (after == nullptr || binding_level(after->kind) <= minimum) return Operand{leaf_operand(*token), nullptr};
      return pratt_chain(ranges, minimum, Leading::Leaf);
    }
  }
  return pratt_chain(ranges, minimum, Leading::Prefix);
}

// The leaf that pratt reads without the memo, with the one level of nesting prefix_body
// would have opened. Null when the parse failed.
Expression* Parser::leaf_operand(const Token& token) {
  // Nothing is read inside the level, so it is counted without being entered.
  if (!level_ok(depth_ + 1)) return nullptr;
  TokenRef leaf = advance();
  Expression* result = token.kind.is<TokenKind::Identifier>()
                           ? make_plain<Expression>(E::VariableExpr{leaf})
                           : make_plain<Expression>(E::LiteralExpr{leaf});
  return failed_ ? nullptr : result;
}

// Out of line: its frame is the one of a chain of operations.
// What pratt found at the first operand is not asked again: a leaf followed by an operator it
// takes, or anything else, which goes through the memo.
[[gnu::noinline]] Operand Parser::pratt_chain(Ranges ranges, Precedence minimum, Leading leading) {
  Checkpoint start = checkpoint();
  Expression* left;
  if (leading == Leading::Leaf) {
    left = leaf_operand(*cursor_);
    if (left == nullptr) return {};
  } else {
    left = memoised_prefix();
    if (left == nullptr) return {};
    const Token* next = peek();
    // Most operands are followed by no operator they would take: no chain to follow or record.
    if (next == nullptr || binding_level(next->kind) <= minimum) {
      return Operand{left, nullptr};
    }
  }
  // How a chain goes on from a position does not depend on the operand before it, so a chain that
  // failed once from there fails again: the retries of the statement loop after a failed chain
  // each meet its tail, and would otherwise re-read it to the end.
  Stream& stream = *stream_;
  const std::size_t chain_base = stream.chain_positions.size();
  const std::uint64_t chain_key = (static_cast<std::uint64_t>(minimum) << 1) | (ranges == Ranges::Allowed ? 1 : 0);
  const auto chain_fails = [&] {
    for (std::size_t i = chain_base; i < stream.chain_positions.size(); ++i) {
      const Stream::ChainStep step = stream.chain_positions[i];
      const ChainFailure failure{depth_, step.height};
      // Only what was seen is kept: a record replaces another that it covers.
      ChainFailure* known = stream.chain_failures.find(step.key);
      if (known == nullptr) {
        stream.chain_failures.insert(step.key, failure);
      } else if (failure.depth >= known->depth && failure.height >= known->height) {
        *known = failure;
      }
    }
    stream.chain_positions.resize(chain_base);
    start.restore();
    return Operand{};
  };
  while (!failed_) {
    const Token* token = peek();
    if (token == nullptr) break;
    if (binding_level(token->kind) <= minimum) break;
    const BindingPower power = precedence_of(token->kind);
    // Only a position where the chain goes on can be where one failed before; most chains end at
    // their first token, which then costs neither the lookup nor the record.
    const std::uint64_t here = (std::uint64_t{position()} << 9) | chain_key;
    if (!stream.chain_failures.empty()) {
      const ChainFailure* known = stream.chain_failures.find(here);
      if (known != nullptr && depth_ <= known->depth && left->height <= known->height) {
        return chain_fails();
      }
    }
    stream.chain_positions.push_back(Stream::ChainStep{here, left->height});
    TokenRef op = advance();
    // Right operands of right-associative operators recurse here without passing a primary.
    DepthGuard guard(*this);
    if (!guard.ok) break;
    if (token->kind.is_keyword(Keyword::Is)) {
      Pattern* pattern = or_pattern(PatternMode::Binding);
      if (pattern == nullptr) return chain_fails();
      left = make<Expression>(E::IsExpr{left, op, pattern});
      continue;
    }
    Precedence right_minimum = right_operand_minimum(power);
    if (token->kind.is_operator(Operator::Question)) {
      Expression* then_branch = expression();
      if (then_branch == nullptr) return chain_fails();
      TokenRef colon = token_or_insert(Operator::Colon, Code::MissingColon);
      Expression* else_branch = pratt(Ranges::Forbidden, right_minimum).expression;
      if (else_branch == nullptr) return chain_fails();
      left = make<Expression>(E::ConditionalExpr{left, op, then_branch, colon, else_branch});
      continue;
    }
    Expression* right = pratt(Ranges::Forbidden, right_minimum).expression;
    if (right == nullptr) return chain_fails();
    if (is_range_operator(token)) {
      if (ranges == Ranges::Allowed) {
        stream.chain_positions.resize(chain_base);
        return Operand{nullptr, arena_.make<Iterable>(Range{left, op, right})};
      }
      // A range where none is allowed reads as an addition once the walk has unwrapped the token.
      TokenRef plus = make_owned_token(
          arena_, TokenKind::unknown(TokenKind::op(Operator::Plus), token->start, token->end, Code::UnexpectedToken),
          token->start, token->end);
      left = make<Expression>(E::InfixExpr{left, plus, right});
      continue;
    }
    left = make<Expression>(E::InfixExpr{left, op, right});
  }
  stream.chain_positions.resize(chain_base);
  if (failed_) return {};
  return Operand{left, nullptr};
}

// variable_token(underscore, global) -> IDENT | "_" | "global" | RESERVED
// `_` and `global` where they are forbidden, and every reserved word, come back as owned tokens
// that carry their diagnostic.
TokenRef Parser::variable_token(Underscore underscore, Global global) {
  const Token* token = peek();
  if (token == nullptr) return {};
  if (token->kind.is<TokenKind::Identifier>()) return advance();
  auto keyword = token->kind.as_keyword();
  if (!keyword) return {};
  auto refused = [&](TokenKind kind, DiagnosticCode code) {
    advance();
    return make_owned_token(arena_, TokenKind::unknown(std::move(kind), token->start, token->end, code), token->start,
                            token->end);
  };
  if (*keyword == Keyword::Underscore) {
    if (underscore == Underscore::Allowed) return advance();
    return refused(token->kind, Code::UnexpectedUnderscore);
  }
  if (*keyword == Keyword::Global) {
    if (global == Global::Allowed) return advance();
    return refused(token->kind, Code::UnexpectedGlobal);
  }
  if (has_property(*keyword, KeywordProperty::Reserved)) {
    return refused(TokenKind::keyword(Keyword::Underscore), Code::InvalidReservedKeyword);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Primaries and postfix chains.

// prefix -> prefix_body   (memoised by position: the read is the same whenever an
// alternative above backtracks to it)
// A name or a literal that nothing after it continues is what prefix_body would read, and reads
// again in constant time after a backtrack: pratt reads it without a memo entry. Whether a
// position reads so depends on its tokens alone, so every read from there takes that path.
// Out of line: its frame is not one that every operand of a chain should carry.
[[gnu::noinline]] Expression* Parser::memoised_prefix() {
  Stream& s = *stream_;
  const auto start = static_cast<std::uint32_t>(position());
  if (PrefixMemo::Read known; s.prefix.find(start, s.count, known)) {
    if (known.result != nullptr) reset(known.end);
    return known.result;
  }
  const std::uint32_t handle = s.prefix.start(start, s.count);
  Expression* result = nullptr;
  {
    DepthGuard guard(*this);
    if (guard.ok) result = prefix_body();
  }
  if (failed_) return nullptr;
  s.prefix.finish(start, handle, result, static_cast<std::uint32_t>(position()));
  return result;
}

// prefix_body -> PREFIX_OP pratt(ranges forbidden, its level) | primary postfix
// primary -> type_form | json_expression | block_expression | if_expression | loop_expression
//          | while_expression | match_expression | for_in_expression | fn_expression
//          | literal | ISTRING | variable_token(underscore forbidden, global allowed)
//          | record_like | array
// The block-like forms are chosen by their first token; when the one chosen backtracks, the
// simple forms are tried from the same token.
Expression* Parser::prefix_body() {
  const Token* token = peek();
  if (token == nullptr) return nullptr;
  Checkpoint start = checkpoint();
  BindingPower power = precedence_of(token->kind);
  if (power.prefix) {
    TokenRef op = advance();
    Expression* operand = pratt(Ranges::Forbidden, power.precedence).expression;
    if (operand == nullptr) return start.backtrack();
    return make<Expression>(E::PrefixExpr{op, operand});
  }
  Expression* primary = nullptr;
  if (token->kind.is_keyword(Keyword::Type)) {
    primary = type_form();
  } else if (token->kind.is_operator(Operator::LBrace)) {
    if (json_record_start()) primary = json_expression();
    if (primary == nullptr && !failed_) primary = block_expression();
  } else if (auto keyword = token->kind.as_keyword()) {
    switch (*keyword) {
      case Keyword::If: primary = if_expression(); break;
      case Keyword::Loop: primary = loop_expression(); break;
      case Keyword::While: primary = while_expression(); break;
      case Keyword::Match: primary = match_expression(); break;
      case Keyword::For: primary = for_in_expression(); break;
      case Keyword::Fn: primary = fn_expression(); break;
      default: break;
    }
  }
  if (failed_) return nullptr;
  if (primary == nullptr) {
    start.restore();
    if (is_literal(token->kind)) {
      primary = literal(advance());
    } else if (token->kind.is<TokenKind::InterpolatedString>()) {
      advance();
      primary = interpolated_string(*token);
    } else if (TokenRef name = variable_token(Underscore::Forbidden, Global::Allowed)) {
      primary = make<Expression>(E::VariableExpr{name});
    } else if ((primary = record_like()) == nullptr && !failed_) {
      primary = array();
    }
  }
  if (primary == nullptr || failed_) return nullptr;
  return postfix(primary);
}

// literal -> STRING | ORDINAL | NUMBER | "true" | "false" | "nil" | "nan" | "inf"
Expression* Parser::literal(TokenRef token) { return make<Expression>(E::LiteralExpr{token}); }

// interpolated_string -> ISTRING   (each interpolation read as an expression of its own)
Expression* Parser::interpolated_string(const Token& token) {
  List<Expression*> parts = to_interpolate_expr(token);
  if (failed_) return nullptr;
  return make<Expression>(E::InterpolatedStringExpr{parts, &token});
}

// The arguments of a `type` form as expected (one plain argument, or none): anything else keeps
// its place as a call whose one argument reports the whole form.
List<ListItem<Argument>> Parser::type_arguments(List<ListItem<Argument>> items, TokenRef type, TokenRef close,
                                                TypeArguments expected) {
  if (expected == TypeArguments::ExactlyOne && items.size() == 1 &&
      std::holds_alternative<PlainElement<Expression>>(items[0].item)) {
    return items;
  }
  if (expected == TypeArguments::None && items.empty()) return items;
  Expression* bad = Expression::unknown_range(arena_, type->start, close->end, Code::InvalidTypeCall);
  return arena_.list<ListItem<Argument>>(std::array{ListItem<Argument>{PlainElement<Expression>{bad}, {}}});
}

// type_form -> "type" "("~ arguments ")"~   (exactly one plain argument)
Expression* Parser::type_form() {
  TokenRef type = advance();
  Bracketed arguments =
      array_base(Operator::LParen, Code::MissingOpenParenAfterType, Operator::RParen, Code::MissingCloseParen);
  if (failed_) return nullptr;
  List<ListItem<Argument>> items = type_arguments(arguments.items, type, arguments.close, TypeArguments::ExactlyOne);
  return make<Expression>(E::CallExpr{Callable{type}, arguments.open, items, arguments.close});
}

// fn_expression -> "fn" [parameter_list] block_expression
Expression* Parser::fn_expression() {
  Checkpoint start = checkpoint();
  TokenRef keyword = advance();
  ParameterList* parameters = parameter_list();
  Expression* body = failed_ ? nullptr : block_expression();
  if (body == nullptr) return start.backtrack();
  return make<Expression>(E::FnExpr{keyword, parameters, body});
}

// postfix -> {extension_call | STRING | ISTRING | access_index | "(" arguments ")"~}
// Each step folds onto what came before it, from the left.
Expression* Parser::postfix(Expression* accumulated) {
  while (!failed_) {
    const Token* token = peek();
    if (!continues_postfix(token)) break;
    if (token->kind.is_operator(Operator::ColonColon)) {
      if (extension_call(accumulated)) continue;
      break;
    }
    if (token->kind.is<TokenKind::PlainString>()) {
      Expression* argument = literal(advance());
      accumulated = make<Expression>(E::StringCallExpr{accumulated, argument});
      continue;
    }
    if (token->kind.is<TokenKind::InterpolatedString>()) {
      advance();
      Expression* argument = interpolated_string(*token);
      if (failed_) break;
      accumulated = make<Expression>(E::StringCallExpr{accumulated, argument});
      continue;
    }
    // Only these three open an access or an index.
    if (token->kind.is_operator(Operator::Bang) || token->kind.is_operator(Operator::Dot) ||
        token->kind.is_operator(Operator::LBracket)) {
      if (access_index(accumulated)) continue;
      if (failed_) break;
    }
    if (token->kind.is_operator(Operator::LParen)) {
      TokenRef open = advance();
      List<ListItem<Argument>> arguments = argument_elements();
      TokenRef close = token_or_insert(Operator::RParen, Code::MissingCloseParen);
      accumulated = make<Expression>(E::CallExpr{Callable{accumulated}, open, arguments, close});
      continue;
    }
    break;
  }
  return failed_ ? nullptr : accumulated;
}

// access_index -> "!" | "." (IDENT | ORDINAL)
//               | "[" RANGE_OP [additive] "]"
//               | "[" pratt(ranges allowed, lowest) "]"
//               | "[" additive RANGE_OP "]"
bool Parser::access_index(Expression*& object) {
  const Token* token = peek();
  if (token == nullptr || failed_) return false;
  Checkpoint start = checkpoint();
  if (token->kind.is_operator(Operator::Bang)) {
    TokenRef bang = advance();
    object = make<Expression>(E::AssertNonNilExpr{object, bang});
    return true;
  }
  if (token->kind.is_operator(Operator::Dot)) {
    const Token* name = peek(1);
    if (name == nullptr || !(name->kind.is<TokenKind::Identifier>() || name->kind.is<TokenKind::Ordinal>())) {
      return false;
    }
    TokenRef dot = advance();
    TokenRef name_token = advance();
    object = make<Expression>(E::FieldAccessExpr{object, dot, name_token});
    return true;
  }
  if (!token->kind.is_operator(Operator::LBracket)) return false;
  // `[..end]`, `[..]`
  if (is_range_operator(peek(1))) {
    TokenRef open = advance();
    TokenRef op = advance();
    Expression* end = additive();
    if (failed_) return false;
    if (at_operator(Operator::RBracket)) {
      TokenRef close = advance();
      object = make<Expression>(E::SliceAccessExpr{object, open, nullptr, op, end, close});
      return true;
    }
    start.restore();
  }
  // `[index]`, `[start..end]`
  {
    TokenRef open = advance();
    Operand inner = pratt(Ranges::Allowed, Precedence::Lowest);
    if (failed_) return false;
    if (inner && at_operator(Operator::RBracket)) {
      TokenRef close = advance();
      if (inner.range != nullptr) {
        // The slice keeps the bounds alone: the range was the last thing made and goes back.
        const Range range = std::get<Range>(*inner.range);
        arena_.give_back(List<Iterable>{inner.range, 1});
        object = make<Expression>(E::SliceAccessExpr{object, open, range.start, range.op, range.end, close});
      } else {
        object = make<Expression>(E::IndexAccessExpr{object, open, inner.expression, close});
      }
      return true;
    }
    start.restore();
  }
  // `[start..]`: the same operand as above, read again from the memo.
  {
    TokenRef open = advance();
    Expression* lower = additive();
    if (failed_) return false;
    if (lower != nullptr && is_range_operator(peek()) && at_operator(Operator::RBracket, 1)) {
      TokenRef op = advance();
      TokenRef close = advance();
      object = make<Expression>(E::SliceAccessExpr{object, open, lower, op, nullptr, close});
      return true;
    }
    start.restore();
  }
  return false;
}

// additive -> pratt(ranges forbidden, slice bound)   (a slice bound: no range, nothing looser)
Expression* Parser::additive() { return pratt(Ranges::Forbidden, Precedence::SliceBound).expression; }

// extension_call -> "::" callee "("~ arguments ")"~
//                 | "::" "type" "("~ arguments ")"~   (no arguments)
// callee -> record_like | variable_token(underscore forbidden, global allowed) {access_index}
bool Parser::extension_call(Expression*& receiver) {
  Checkpoint start = checkpoint();
  TokenRef colons = advance();
  const Token* callee_start = cursor_;
  Expression* callee = record_like();
  if (failed_) return false;
  if (callee != nullptr) {
    if (callee->is<E::RecordExpr>()) {
      callee = checked(Expression::wrap_as_unknown(arena_, callee, borrowed_since(callee_start),
                                                   Code::RecordLiteralInExtensionCaller));
    }
  } else if (TokenRef name = variable_token(Underscore::Forbidden, Global::Allowed)) {
    callee = make<Expression>(E::VariableExpr{name});
    while (!failed_ && access_index(callee)) {
    }
  }
  if (failed_) return false;
  if (callee != nullptr) {
    Bracketed arguments = array_base(Operator::LParen, Code::MissingOpenParenAfterExtension, Operator::RParen,
                                     Code::MissingCloseParen);
    receiver = make<Expression>(
        E::ExtensionCallExpr{receiver, colons, Callable{callee}, arguments.open, arguments.items, arguments.close});
    return !failed_;
  }
  if (at_keyword(Keyword::Type)) {
    TokenRef type = advance();
    Bracketed arguments =
        array_base(Operator::LParen, Code::MissingOpenParenAfterType, Operator::RParen, Code::MissingCloseParen);
    if (failed_) return false;
    List<ListItem<Argument>> items = type_arguments(arguments.items, type, arguments.close, TypeArguments::None);
    receiver = make<Expression>(
        E::ExtensionCallExpr{receiver, colons, Callable{type}, arguments.open, items, arguments.close});
    return !failed_;
  }
  start.restore();
  return false;
}

// to_interpolate_expr -> ISTRING   (each interpolation: expression, on a stream of the
// interpolation's tokens alone, with nothing left after it)
List<Expression*> Parser::to_interpolate_expr(const Token& token) {
  // Every caller has just read the string from the current stream.
  Stream& here = *stream_;
  const auto at = static_cast<std::uint32_t>(&token - here.tokens);
  if (const List<Expression*>* found = here.interpolations.find(at, at)) return *found;
  const auto& parts = token.kind.get<TokenKind::InterpolatedString>().parts();
  // One expression per interpolation: every part but the last.
  List<Expression*> results;
  if (parts.size() > 1) {
    const std::size_t bytes = sizeof(Expression*) * (parts.size() - 1);
    results.items = static_cast<Expression**>(arena_.allocate(bytes, alignof(Expression*)));
  }
  const auto push = [&results](Expression* expression) { results.items[results.count++] = expression; };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const TokenList& list = parts[i].tokens;
    auto all_tokens = [&](std::size_t from) {
      Vector<TokenRef> refs;
      for (std::size_t k = from; k < list.size(); ++k) refs.push_back(TokenRef::borrowed(&list[k]));
      return arena_.list<TokenRef>(refs);
    };
    if (list.empty()) {
      push(Expression::unknown_range(arena_, token.start, token.start, Code::EmptyInterpolation));
      continue;
    }
    if (std::all_of(list.begin(), list.end(), [](const Token& t) { return t.kind.is<TokenKind::Placeholder>(); })) {
      push(Expression::unknown(arena_, all_tokens(0), Code::EmptyInterpolation));
      continue;
    }
    if (list.back().kind.is<TokenKind::Eof>()) {
      push(Expression::unknown(arena_, all_tokens(0), Code::UnterminatedInterpolation));
      continue;
    }
    // Interpolations are short and many: each nesting level keeps one stream, whose memory the
    // next interpolation at that level reuses.
    if (open_inner_streams_ == inner_streams_.size()) inner_streams_.push_back(std::make_unique<Stream>());
    Stream& inner = *inner_streams_[open_inner_streams_++];
    inner.tokens = list.data();
    inner.count = static_cast<std::uint32_t>(list.size());
    const Token* here_cursor = cursor_;
    enter(inner.tokens, inner.count, inner.tokens);
    stream_ = &inner;
    Expression* expression_read = expression();
    std::size_t left = position();
    stream_ = &here;
    enter(here.tokens, here.count, here_cursor);
    inner.forget();
    --open_inner_streams_;
    if (failed_) {
      if (!failure_recorded_ && stream_ == &main_) {
        failure_position_ = position();
        failure_recorded_ = true;
      }
      return {};
    }
    if (expression_read == nullptr) {
      expression_read = Expression::unknown(arena_, all_tokens(0), Code::BadInterpolation);
    } else if (left < list.size()) {
      expression_read =
          checked(Expression::wrap_as_unknown(arena_, expression_read, all_tokens(left), Code::BadInterpolation));
    }
    push(expression_read);
  }
  here.interpolations.insert(at, at, results);
  return results;
}

// ---------------------------------------------------------------------------------------------
// Records, arrays and argument lists.

// comma_after -> [","~]   (none before a token that may end an element; false: the stream
// ended after the element, which is dropped)
bool Parser::comma_after(TokenRef& comma, StreamEnd stream_end) {
  const Token* next = peek();
  if (next == nullptr && stream_end == StreamEnd::DropsElement) return false;
  if (next != nullptr && ends_element_without_comma(*next)) return true;
  comma = token_or_insert(Operator::Comma, Code::MissingComma);
  return true;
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

// arguments -> element_list(".." expression | expression)
List<ListItem<Argument>> Parser::argument_elements() {
  return element_list<ListItem<Argument>>(
      [this](std::uint64_t at) { return Argument{PlainElement<Expression>{expression_expected(arena_, at)}}; },
      [this](const Token* first) -> std::optional<Argument> {
        if (first->kind.is_operator(Operator::DotDot)) {
          TokenRef dots = advance();
          Expression* value = expression();
          if (value == nullptr) return std::nullopt;
          return Argument{SpreadElement<Expression>{dots, value}};
        }
        Expression* value = expression();
        if (value == nullptr) return std::nullopt;
        return Argument{PlainElement<Expression>{value}};
      },
      StreamEnd::DropsElement);
}

// array_base(open, close) -> open~ arguments close~
Parser::Bracketed Parser::array_base(Operator open, DiagnosticCode open_code, Operator close,
                                     DiagnosticCode close_code) {
  Bracketed result;
  result.open = token_or_insert(open, open_code);
  result.items = argument_elements();
  result.close = token_or_insert(close, close_code);
  return result;
}

// array -> "[" element_list(".." expression~ | pratt(ranges allowed, lowest)) "]"~
Expression* Parser::array() {
  if (!at_operator(Operator::LBracket)) return nullptr;
  TokenRef open = advance();
  auto items = element_list<ListItem<ArrayElement>>(
      [this](std::uint64_t at) {
        return ArrayElement{PlainElement<Iterable>{arena_.make<Iterable>(expression_expected(arena_, at))}};
      },
      [this](const Token* first) -> std::optional<ArrayElement> {
        if (first->kind.is_operator(Operator::DotDot)) {
          TokenRef dots = advance();
          Expression* value = expression();
          if (value == nullptr) {
            std::uint64_t at = insertion_position();
            value = Expression::unknown_range(arena_, at, at, Code::BadArraySpread);
          }
          return ArrayElement{SpreadElement<Expression>{dots, value}};
        }
        Operand element = pratt(Ranges::Allowed, Precedence::Lowest);
        if (!element) return std::nullopt;
        Iterable* iterable = element.range != nullptr ? element.range : arena_.make<Iterable>(element.expression);
        return ArrayElement{PlainElement<Iterable>{iterable}};
      },
      StreamEnd::DropsElement);
  TokenRef close = token_or_insert(Operator::RBracket, Code::MissingCloseBracket);
  return make<Expression>(E::ArrayExpr{open, items, close});
}

// record_like -> "(" element_list(field) ")"~   (one unnamed field without comma: parentheses)
// field -> ".." expression | KEY_SEP expression | ISTRING KEY_SEP expression
//        | key KEY_SEP expression | expression
// key -> variable_token(underscore allowed, global allowed) | STRING | ORDINAL
Expression* Parser::record_like() {
  if (!at_operator(Operator::LParen)) return nullptr;
  TokenRef open = advance();
  auto items = element_list<ListItem<ExpressionField>>(
      [this](std::uint64_t at) {
        return ExpressionField{UnnamedElement<Expression>{expression_expected(arena_, at)}};
      },
      [this](const Token* first) -> std::optional<ExpressionField> {
        Checkpoint start = checkpoint();
        if (first->kind.is_operator(Operator::DotDot)) {
          TokenRef dots = advance();
          if (Expression* value = expression()) return ExpressionField{SpreadElement<Expression>{dots, value}};
          if (failed_) return std::nullopt;
          start.restore();
        }
        if (is_key_separator(first)) {
          TokenRef op = advance();
          if (Expression* value = expression()) return ExpressionField{OmitKeyElement<Expression>{op, value}};
          if (failed_) return std::nullopt;
          start.restore();
        }
        if (first->kind.is<TokenKind::InterpolatedString>() && is_key_separator(peek(1))) {
          advance();
          TokenRef op = advance();
          Expression* key = interpolated_string(*first);
          if (failed_) return std::nullopt;
          if (Expression* value = expression()) {
            return ExpressionField{InterpolatedNameElement<Expression, Expression>{key, op, value}};
          }
          if (failed_) return std::nullopt;
          start.restore();
        }
        TokenRef key = variable_token(Underscore::Allowed, Global::Allowed);
        if (!key && (first->kind.is<TokenKind::PlainString>() || first->kind.is<TokenKind::Ordinal>())) {
          key = advance();
        }
        if (key && is_key_separator(peek())) {
          TokenRef op = advance();
          if (Expression* value = expression()) return ExpressionField{NamedElement<Expression>{key, op, value}};
          if (failed_) return std::nullopt;
        }
        start.restore();
        if (Expression* value = expression()) return ExpressionField{UnnamedElement<Expression>{value}};
        return std::nullopt;
      },
      StreamEnd::DropsElement);
  if (items.size() == 1 && !items[0].comma) {
    if (auto* unnamed = std::get_if<UnnamedElement<Expression>>(&items[0].item)) {
      // Parentheses keep no list: the node takes its place.
      Expression* value = unnamed->value;
      arena_.give_back(items);
      TokenRef close = token_or_insert(Operator::RParen, Code::MissingCloseParen);
      return make<Expression>(E::ParenthesizedExpr{open, value, close});
    }
  }
  TokenRef close = token_or_insert(Operator::RParen, Code::MissingCloseParen);
  return make<Expression>(E::RecordExpr{open, items, close});
}

// json_expression -> "{" json_field {json_field} "}"~
// json_field -> (STRING | ISTRING) ":"~ expression~ ","~   (the last field's inserted comma is let go)
Expression* Parser::json_expression() {
  struct Field {
    TokenRef key_token;
    Expression* key_expression = nullptr;
    TokenRef colon;
    Expression* value = nullptr;
    TokenRef comma;
  };
  Checkpoint start = checkpoint();
  TokenRef open = advance();
  Vector<Field> read;
  while (!failed_) {
    Checkpoint field_start = checkpoint();
    const Token* key = peek();
    Field field;
    if (key != nullptr && key->kind.is<TokenKind::PlainString>()) {
      field.key_token = advance();
    } else if (key != nullptr && key->kind.is<TokenKind::InterpolatedString>()) {
      advance();
      field.key_expression = interpolated_string(*key);
      if (failed_) break;
    } else {
      break;
    }
    field.colon = token_or_insert(Operator::Colon, Code::MissingColon);
    field.value = expression_or_placeholder([](const Token& next) {
      return next.kind.is_operator(Operator::Comma) || next.kind.is_operator(Operator::RBrace);
    });
    if (failed_) break;
    if (field.value == nullptr) {
      field_start.restore();
      break;
    }
    field.comma = token_or_insert(Operator::Comma, Code::MissingComma);
    read.push_back(field);
  }
  if (failed_) return nullptr;
  if (read.empty()) return start.backtrack();
  TokenRef close = token_or_insert(Operator::RBrace, Code::MissingCloseBrace);
  Vector<ListItem<ExpressionField>> items;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Field& field = read[i];
    // A comma the reader inserted after the last field is no repair: it goes with its diagnostic.
    TokenRef comma = (i + 1 == read.size() && field.comma.is_owned()) ? TokenRef() : field.comma;
    if (field.key_token) {
      items.push_back({ExpressionField{NamedElement<Expression>{field.key_token, field.colon, field.value}}, comma});
    } else {
      items.push_back({ExpressionField{InterpolatedNameElement<Expression, Expression>{field.key_expression,
                                                                                       field.colon, field.value}},
                       comma});
    }
  }
  return make<Expression>(E::RecordExpr{open, arena_.list<ListItem<ExpressionField>>(items), close});
}

// ---------------------------------------------------------------------------------------------
// Blocks.

// block_expression -> "{"~ statements_and_expression "}"~   (never at a json_expression start)
Expression* Parser::block_expression() {
  // Every way here passes a guarded rule first (a statement, a primary, an `if`).
  return memoised(Rule::Block, [this]() -> Expression* {
    if (json_record_start()) return nullptr;
    TokenRef open = token_or_insert(Operator::LBrace, Code::MissingOpenBrace);
    StatementsAndExpression body = statements_and_expression();
    TokenRef close = token_or_insert(Operator::RBrace, Code::MissingCloseBrace);
    return make<Expression>(E::BlockExpr{open, body.statements, body.value, close});
  });
}

// block_expression_no_expr -> "{"~ statements_and_expression "}"~   (the value becomes a statement)
Expression* Parser::block_expression_no_expr() {
  TokenRef open = token_or_insert(Operator::LBrace, Code::MissingOpenBrace);
  StackRun<Statement*> statements = scratch_list<Statement*>();
  Expression* value = statements_then_value(statements);
  TokenRef close = token_or_insert(Operator::RBrace, Code::MissingCloseBrace);
  if (failed_) return nullptr;
  // A block-like last statement would be taken as the value and made a statement again: it stays.
  if (value != nullptr) {
    Statement* statement;
    if (value->is_block_like()) {
      statement = make<Statement>(S::BlockExpressionStatement{value});
    } else {
      std::uint64_t end = value->range().end;
      TokenRef semicolon = inserted(TokenKind::op(Operator::Semicolon), end, Code::MissingSemicolon);
      statement = make<Statement>(S::ExpressionStatement{value, semicolon});
    }
    statements.push_back(statement);
  }
  return make<Expression>(E::BlockExpr{open, arena_.list<Statement*>(statements), nullptr, close});
}

// optional_else -> ["else" (if_expression | block_expression)]
bool Parser::optional_else(ElseBlock*& out) {
  out = nullptr;
  if (!at_keyword(Keyword::Else)) return true;
  Checkpoint start = checkpoint();
  TokenRef else_token = advance();
  Expression* body = if_expression();
  if (body == nullptr && !failed_) body = block_expression();
  if (body == nullptr) {
    start.restore();
    return false;
  }
  out = arena_.make<ElseBlock>(ElseBlock{else_token, body});
  return true;
}

namespace {
bool stops_at_brace(const Token& token) { return token.kind.is_operator(Operator::LBrace); }
}  // namespace

// conditional(keyword, body_value) -> keyword expression~ (block_expression | block_expression_no_expr)
//                                      optional_else
// The shape `if` and `while` share; `body_value` picks the body.
bool Parser::conditional(Keyword keyword, TrailingValue body_value, Conditional& out) {
  if (!at_keyword(keyword)) return false;
  Checkpoint start = checkpoint();
  out.keyword = advance();
  out.condition = expression_or_placeholder(stops_at_brace);
  if (out.condition != nullptr) {
    out.body = body_value == TrailingValue::Kept ? block_expression() : block_expression_no_expr();
  }
  if (out.body == nullptr || !optional_else(out.else_block)) {
    start.restore();
    return false;
  }
  return true;
}

// if_expression -> "if" expression~ block_expression optional_else
Expression* Parser::if_expression() {
  return memoised(Rule::If, [this]() -> Expression* {
    // Counted here as well: `else if` chains recurse without passing a primary.
    DepthGuard guard(*this);
    Conditional parts;
    if (!guard.ok || !conditional(Keyword::If, TrailingValue::Kept, parts)) return nullptr;
    return make<Expression>(E::IfExpr{parts.keyword, parts.condition, parts.body, parts.else_block});
  });
}

// while_expression -> "while" expression~ block_expression_no_expr optional_else
Expression* Parser::while_expression() {
  return memoised(Rule::While, [this]() -> Expression* {
    Conditional parts;
    if (!conditional(Keyword::While, TrailingValue::AsStatement, parts)) return nullptr;
    return make<Expression>(E::WhileExpr{parts.keyword, parts.condition, parts.body, parts.else_block});
  });
}

// loop_expression -> "loop" block_expression_no_expr
Expression* Parser::loop_expression() {
  return memoised(Rule::Loop, [this]() -> Expression* {
    if (!at_keyword(Keyword::Loop)) return nullptr;
    TokenRef keyword = advance();
    Expression* body = block_expression_no_expr();
    if (body == nullptr) return nullptr;
    return make<Expression>(E::LoopExpr{keyword, body});
  });
}

// for_in_expression -> "for" or_pattern(binding) "in" pratt(ranges allowed, lowest)
//                      block_expression_no_expr optional_else
Expression* Parser::for_in_expression() {
  return memoised(Rule::For, [this]() -> Expression* {
    if (!at_keyword(Keyword::For)) return nullptr;
    Checkpoint start = checkpoint();
    TokenRef keyword = advance();
    Pattern* pattern = or_pattern(PatternMode::Binding);
    if (pattern == nullptr || !at_keyword(Keyword::In)) return start.backtrack();
    TokenRef in_token = advance();
    Operand iterable = pratt(Ranges::Allowed, Precedence::Lowest);
    Expression* body = iterable ? block_expression_no_expr() : nullptr;
    ElseBlock* else_block = nullptr;
    if (body == nullptr || !optional_else(else_block)) return start.backtrack();
    Iterable* it = iterable.range != nullptr ? iterable.range : arena_.make<Iterable>(iterable.expression);
    return make<Expression>(E::ForInExpr{keyword, pattern, in_token, it, body, else_block});
  });
}

// match_case -> "case" or_pattern(binding)~ ["if" expression~] block_expression
//             | "case"~ or_pattern(binding) ["if" expression] block_expression
// The second form, without placeholders, is read only when the first does not apply.
bool Parser::match_case(MatchCase& out) {
  Checkpoint start = checkpoint();
  MatchCase read{};
  bool head = false;
  if (at_keyword(Keyword::Case)) {
    read.case_token = advance();
    read.pattern = pattern_or_placeholder(PatternMode::Binding, [](const Token& next) {
      return next.kind.is_operator(Operator::LBrace) || next.kind.is_keyword(Keyword::If);
    });
    if (failed_) return false;
    if (read.pattern != nullptr) {
      head = true;
      if (at_keyword(Keyword::If)) {
        Checkpoint guard_start = checkpoint();
        read.if_token = advance();
        read.guard = expression_or_placeholder(stops_at_brace);
        if (failed_) return false;
        if (read.guard == nullptr) {
          guard_start.restore();
          read.if_token = {};
        }
      }
    } else {
      start.restore();
    }
  }
  if (!head) {
    read = MatchCase{};
    // The missing `case` is made only once a pattern is there: the brace that ends the match
    // comes here too.
    const std::uint64_t missing_at = insertion_position();
    const bool present = at_keyword(Keyword::Case);
    if (present) read.case_token = advance();
    read.pattern = or_pattern(PatternMode::Binding);
    if (read.pattern == nullptr) {
      start.restore();
      return false;
    }
    if (!present) read.case_token = inserted(TokenKind::keyword(Keyword::Case), missing_at, Code::MissingCase);
    if (at_keyword(Keyword::If)) {
      Checkpoint guard_start = checkpoint();
      read.if_token = advance();
      read.guard = expression();
      if (failed_) return false;
      if (read.guard == nullptr) {
        guard_start.restore();
        read.if_token = {};
      }
    }
  }
  read.body = block_expression();
  if (read.body == nullptr) {
    start.restore();
    return false;
  }
  out = read;
  return true;
}

// match_expression -> "match" expression~ "{"~ {match_case} "}"~
Expression* Parser::match_expression() {
  return memoised(Rule::Match, [this]() -> Expression* {
    if (!at_keyword(Keyword::Match)) return nullptr;
    Checkpoint start = checkpoint();
    TokenRef keyword = advance();
    Expression* subject = expression_or_placeholder(stops_at_brace);
    if (subject == nullptr) return start.backtrack();
    TokenRef open = token_or_insert(Operator::LBrace, Code::MissingOpenBrace);
    StackRun<MatchCase> cases = scratch_list<MatchCase>();
    while (!failed_) {
      const Token* case_start = cursor_;
      MatchCase read;
      if (!match_case(read)) break;
      if (cursor_ == case_start) {
        fail();
        break;
      }
      cases.push_back(read);
    }
    TokenRef close = token_or_insert(Operator::RBrace, Code::MissingCloseBrace);
    return make<Expression>(E::MatchExpr{keyword, subject, open, arena_.list<MatchCase>(cases), close});
  });
}

// ---------------------------------------------------------------------------------------------
// Statements.

// statement -> block_like | ("return" | "break") [expression] ";"~ | "continue" ";"~ | ";"
//            | mod_statement | fn_statement | const_statement | bind_statement
//            | rebind_statement | assign_or_expression_statement
// block_like -> block_expression | if_expression | loop_expression | while_expression
//             | match_expression | for_in_expression
// The first token picks a block-like form or a keyword statement, whose backtrack is final;
// otherwise the alternatives are tried in order.
Statement* Parser::statement() {
  DepthGuard guard(*this);
  if (!guard.ok) return nullptr;
  const Token* token = peek();
  if (token == nullptr) return nullptr;
  if (token->kind.is_operator(Operator::LBrace) || token->kind.is_keyword(Keyword::If) ||
      token->kind.is_keyword(Keyword::Loop) || token->kind.is_keyword(Keyword::While) ||
      token->kind.is_keyword(Keyword::Match) || token->kind.is_keyword(Keyword::For)) {
    Expression* block = nullptr;
    if (token->kind.is_operator(Operator::LBrace)) {
      block = block_expression();
    } else {
      switch (*token->kind.as_keyword()) {
        case Keyword::If: block = if_expression(); break;
        case Keyword::Loop: block = loop_expression(); break;
        case Keyword::While: block = while_expression(); break;
        case Keyword::Match: block = match_expression(); break;
        default: block = for_in_expression(); break;
      }
    }
    if (block == nullptr || failed_) return nullptr;
    return make<Statement>(S::BlockExpressionStatement{block});
  }
  if (token->kind.is_keyword(Keyword::Return) || token->kind.is_keyword(Keyword::Break)) {
    TokenRef keyword = advance();
    Expression* value = expression();
    if (failed_) return nullptr;
    TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
    if (token->kind.is_keyword(Keyword::Return)) return make<Statement>(S::ReturnStatement{keyword, value, semicolon});
    return make<Statement>(S::BreakStatement{keyword, value, semicolon});
  }
  if (token->kind.is_keyword(Keyword::Continue)) {
    TokenRef keyword = advance();
    TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
    return make<Statement>(S::ContinueStatement{keyword, semicolon});
  }
  if (token->kind.is_operator(Operator::Semicolon)) return make<Statement>(S::EmptyStatement{advance()});
  // The declarations open with `pub` or their keyword and give nothing back before any other token.
  const bool declaration = token->kind.is_keyword(Keyword::Pub) || token->kind.is_keyword(Keyword::Mod) ||
                           token->kind.is_keyword(Keyword::Fn) || token->kind.is_keyword(Keyword::Const) ||
                           token->kind.is_keyword(Keyword::Let);
  if (declaration) {
    // Without `pub`, each declaration but `mod` gives the others nothing: they would back off at
    // its keyword, so only its own rule is tried. (`mod` may leave the position moved.)
    const Keyword keyword = *token->kind.as_keyword();
    if (keyword == Keyword::Let || keyword == Keyword::Fn || keyword == Keyword::Const) {
      Statement* result = keyword == Keyword::Let  ? bind_statement()
                          : keyword == Keyword::Fn ? fn_statement()
                                                   : const_statement();
      if (result != nullptr) return failed_ ? nullptr : result;
      if (failed_) return nullptr;
    } else {
      for (Statement* (Parser::*alternative)() :
           {&Parser::mod_statement, &Parser::fn_statement, &Parser::const_statement, &Parser::bind_statement}) {
        if (Statement* result = (this->*alternative)()) return failed_ ? nullptr : result;
        if (failed_) return nullptr;
      }
    }
  }
  if (Statement* result = rebind_statement()) return failed_ ? nullptr : result;
  if (failed_) return nullptr;
  Statement* result = assign_or_expression_statement();
  return failed_ ? nullptr : result;
}

// optional_pub -> ["pub"]
TokenRef Parser::optional_pub() { return at_keyword(Keyword::Pub) ? advance() : TokenRef(); }

// declaration_name -> variable_token(underscore forbidden, global forbidden)~
TokenRef Parser::declaration_name(TokenRef keyword, DiagnosticCode missing) {
  if (TokenRef name = variable_token(Underscore::Forbidden, Global::Forbidden)) return name;
  return inserted(TokenKind::identifier("<name>"), keyword->end, missing);
}

// mod_statement -> optional_pub "mod" declaration_name block_expression_no_expr
Statement* Parser::mod_statement() {
  Checkpoint start = checkpoint();
  TokenRef pub = optional_pub();
  if (!at_keyword(Keyword::Mod)) return start.backtrack();
  TokenRef keyword = advance();
  TokenRef name = declaration_name(keyword, Code::MissingModuleName);
  Expression* body = block_expression_no_expr();
  if (body == nullptr) return nullptr;
  return make<Statement>(S::ModStatement{pub, keyword, name, body});
}

// fn_statement -> optional_pub "fn" declaration_name [parameter_list] block_expression
Statement* Parser::fn_statement() {
  Checkpoint start = checkpoint();
  TokenRef pub = optional_pub();
  if (!at_keyword(Keyword::Fn)) return start.backtrack();
  TokenRef keyword = advance();
  TokenRef name = declaration_name(keyword, Code::MissingFunctionName);
  ParameterList* parameters = parameter_list();
  Expression* body = failed_ ? nullptr : block_expression();
  if (body == nullptr) return start.backtrack();
  const auto* identifier = name.kind().get_if<TokenKind::Identifier>();
  if (identifier != nullptr && identifier->text() == "type") {
    name.wrap_as_unknown(arena_, Code::MissingOpenParenAfterType);
  }
  return make<Statement>(S::FnStatement{pub, keyword, name, parameters, body});
}

namespace {
bool stops_at_semicolon(const Token& token) { return token.kind.is_operator(Operator::Semicolon); }
bool stops_at_assign(const Token& token) { return token.kind.is_operator(Operator::Assign); }
}  // namespace

// const_statement -> optional_pub "const" variable_token(underscore forbidden, global forbidden)
//                    "="~ expression~ ";"~
Statement* Parser::const_statement() {
  Checkpoint start = checkpoint();
  TokenRef pub = optional_pub();
  if (!at_keyword(Keyword::Const)) return start.backtrack();
  TokenRef keyword = advance();
  TokenRef name = variable_token(Underscore::Forbidden, Global::Forbidden);
  if (!name) return start.backtrack();
  if (name.kind().is<TokenKind::Identifier>() && !starts_with_at(name)) {
    name.wrap_as_unknown(arena_, Code::InvalidConstantName);
  }
  TokenRef assign = token_or_insert(Operator::Assign, Code::MissingBindOperator);
  Expression* value = expression_or_placeholder(stops_at_semicolon);
  if (value == nullptr) return start.backtrack();
  TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
  return make<Statement>(S::ConstStatement{pub, keyword, name, assign, value, semicolon});
}

// bind_statement -> optional_pub "let" or_pattern(binding)~ "="~ expression~ ";"~
Statement* Parser::bind_statement() {
  Checkpoint start = checkpoint();
  TokenRef pub = optional_pub();
  if (!at_keyword(Keyword::Let)) return start.backtrack();
  TokenRef keyword = advance();
  Pattern* pattern = pattern_or_placeholder(PatternMode::Binding, stops_at_assign);
  if (pattern == nullptr) return start.backtrack();
  TokenRef assign = token_or_insert(Operator::Assign, Code::MissingBindOperator);
  Expression* value = expression_or_placeholder(stops_at_semicolon);
  if (value == nullptr) return start.backtrack();
  TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
  return make<Statement>(S::BindStatement{pub, keyword, pattern, assign, value, semicolon});
}

// A name or a literal followed by none of `=`, `and`, `or` or a range operator, and with no range
// operator after that, is a whole pattern with no `=` after it.
bool Parser::cannot_rebind() const noexcept {
  const Token* first = peek();
  if (first == nullptr || !is_leaf_token(first->kind)) return false;
  const Token* second = peek(1);
  if (second == nullptr) return true;
  return !is_op(second, Operator::Assign) && !continues_pattern(second) && !is_range_operator(peek(2));
}

// rebind_statement -> or_pattern(rebinding)~ "=" expression~ ";"~
// Most statements open with a name that is not assigned to: they are told from their first tokens
// and go to the expression statement without reading a pattern first.
Statement* Parser::rebind_statement() {
  if (cannot_rebind()) return nullptr;
  Checkpoint start = checkpoint();
  Pattern* pattern = pattern_or_placeholder(PatternMode::Rebinding, stops_at_assign);
  if (pattern == nullptr || !at_operator(Operator::Assign)) return start.backtrack();
  TokenRef assign = advance();
  Expression* value = expression_or_placeholder(stops_at_semicolon);
  if (value == nullptr) return start.backtrack();
  TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
  return make<Statement>(S::RebindStatement{pattern, assign, value, semicolon});
}

// assign_or_expression_statement -> expression~ ASSIGN_OP expression~ ";"~
//                                  | expression ";"~
// An expression before Eof, "}", "else" or "case" is no statement: it is the value of what
// encloses it, read next from the same position, so the expression is kept for that read.
Statement* Parser::assign_or_expression_statement() {
  Checkpoint start = checkpoint();
  Expression* target = expression();
  const bool read = target != nullptr;
  if (!read && !failed_) {
    const Token* next = peek();
    if (next != nullptr && (is_eof(next) || next->kind.is_operator(Operator::Assign) || is_compound(*next))) {
      target = expression_expected(arena_, insertion_position());
    }
  }
  if (target == nullptr || failed_) return nullptr;
  const Token* next = peek();
  if (next == nullptr || is_eof(next) || is_op(next, Operator::RBrace) || is_kw(next, Keyword::Else) ||
      is_kw(next, Keyword::Case)) {
    if (read) last_expression_ = ReadExpression{tokens_, start.cursor(), cursor_, target};
    return start.backtrack();
  }
  if (next->kind.is_operator(Operator::Assign) || is_compound(*next)) {
    TokenRef op = advance();
    Expression* value = expression_or_placeholder(stops_at_semicolon);
    if (value == nullptr) return start.backtrack();
    TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
    return make<Statement>(S::AssignStatement{target, op, value, semicolon});
  }
  TokenRef semicolon = token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
  return make<Statement>(S::ExpressionStatement{target, semicolon});
}

// A `}` starts neither a statement nor an expression. Tried there, the statement would open two
// levels of nesting (the statement, then the pattern of a rebinding or the prefix of an
// expression) and read nothing, and so would the expression after it: only the deepest level is
// kept. Near the nesting bound or the end of the stack the long way is taken, so that a parse
// that fails there fails at the same place.
bool Parser::at_block_close() {
  const Token* next = peek();
  if (next == nullptr || !next->kind.is_operator(Operator::RBrace)) return false;
  const std::uint32_t opened = depth_ + 2;
  if (opened > max_parse_nesting || !stack_.has(4 * stack_cost::parser_level + stack_cost::reserve)) return false;
  if (opened > deepest_) deepest_ = opened;
  last_expression_ = ReadExpression{};
  return true;
}

// statements_and_expression -> {statement} [expression]
StatementsAndExpression Parser::statements_and_expression() {
  StackRun<Statement*> statements = scratch_list<Statement*>();
  Expression* value = statements_then_value(statements);
  return construct_statements_and_expression(arena_.list<Statement*>(statements), value);
}

// The statements go on `statements`, still open for the caller; the value is returned.
Expression* Parser::statements_then_value(StackRun<Statement*>& statements) {
  while (!failed_) {
    if (at_block_close()) return nullptr;
    const Token* start = cursor_;
    Statement* statement_read = statement();
    if (statement_read == nullptr) break;
    if (cursor_ == start) {
      fail();
      break;
    }
    statements.push_back(statement_read);
  }
  return failed_ ? nullptr : expression_again();
}

// ---------------------------------------------------------------------------------------------
// Patterns.

// pattern_chain(keyword, operand) -> operand {keyword operand}
// `or` over `and` over primaries; both chains fold to the left, and a keyword with no operand
// after it is left for the caller.
template <class Node>
Pattern* Parser::pattern_chain(Keyword keyword, Pattern* (Parser::*operand)(PatternMode), PatternMode mode) {
  Pattern* left = (this->*operand)(mode);
  while (left != nullptr && !failed_ && at_keyword(keyword)) {
    Checkpoint start = checkpoint();
    TokenRef op = advance();
    Pattern* right = (this->*operand)(mode);
    if (right == nullptr) {
      start.restore();
      break;
    }
    left = make<Pattern>(Node{left, op, right});
  }
  return failed_ ? nullptr : left;
}

// or_pattern -> and_pattern {"or" and_pattern}   (memoised by position and mode when it opens with
//                                                  a bracket)
Pattern* Parser::or_pattern(PatternMode mode) {
  if (failed_) return nullptr;
  // Only a bracketed pattern can hold enough to make its re-reading costly.
  const Token* first = peek();
  if (first != nullptr) {
    // Most patterns are one token (a plain name, a literal, `_`), or `mut` and a name where they
    // bind, with neither chain nor range after them: the primary would read exactly that, so it is
    // read here, with the one level of nesting the primary would have opened.
    const bool mut = mode == PatternMode::Binding && first->kind.is_keyword(Keyword::Mut);
    const std::size_t length = mut ? 2 : 1;
    const Token* single = peek(length - 1);
    const Token* after = peek(length);
    if (single != nullptr && !continues_pattern(after) &&
        !is_range_operator(peek(length + 1))) {
      const bool name = is_plain_name(*single);
      const bool literal = !mut && is_literal(single->kind);
      const bool discard = !mut && single->kind.is_keyword(Keyword::Underscore);
      if (name || literal || discard) {
        if (!level_ok(depth_ + 1)) return nullptr;
        Pattern* read = nullptr;
        if (name) {
          TokenRef mut_token = mut ? advance() : TokenRef();
          read = make_plain<Pattern>(P::BindPattern{mut_token, advance()});
        } else if (literal) {
          read = make_plain<Pattern>(P::LiteralPattern{{}, advance()});
        } else {
          read = make_plain<Pattern>(P::DiscardPattern{advance()});
        }
        return failed_ ? nullptr : read;
      }
    }
  }
  return chained_pattern(mode);
}

// Out of line: its frame is the one of a pattern of more than one token.
[[gnu::noinline]] Pattern* Parser::chained_pattern(PatternMode mode) {
  const Token* first = peek();
  if (first == nullptr || !(first->kind.is_operator(Operator::LParen) || first->kind.is_operator(Operator::LBracket) ||
                            first->kind.is_operator(Operator::LBrace)))
    return pattern_chain<P::OrPattern>(Keyword::Or, &Parser::and_pattern, mode);
  Stream& stream = *stream_;
  const auto start = static_cast<std::uint32_t>(position());
  const std::uint64_t key = (std::uint64_t{start} << 1) | (mode == PatternMode::Rebinding ? 1 : 0);
  if (const PatternMemo* found = stream.patterns.find(start, key)) {
    if (found->result != nullptr) reset(found->end);
    return found->result;
  }
  Pattern* result = pattern_chain<P::OrPattern>(Keyword::Or, &Parser::and_pattern, mode);
  if (failed_) return nullptr;
  stream.patterns.insert(start, key, PatternMemo{result, static_cast<std::uint32_t>(position())});
  return result;
}

// and_pattern -> primary_pattern {"and" primary_pattern}
Pattern* Parser::and_pattern(PatternMode mode) {
  return pattern_chain<P::AndPattern>(Keyword::And, &Parser::primary_pattern, mode);
}

// primary_pattern -> RELATION_OP literal_constant_pattern
//                  | record_pattern
//                  | array_pattern_like("[", "]")
//                  | literal_constant_pattern RANGE_OP literal_constant_pattern
//                  | CONSTANT | literal_form
//                  | binding_pattern
//                  | "not" primary_pattern
//                  | unknown_pattern
Pattern* Parser::primary_pattern(PatternMode mode) {
  DepthGuard guard(*this);
  if (!guard.ok) return nullptr;
  const Token* token = peek();
  if (token == nullptr) return nullptr;
  // A name that is no constant and has no range operator in the next two places can only bind.
  if (is_plain_name(*token) &&
      !is_range_operator(peek(1)) && !is_range_operator(peek(2))) {
    return binding_pattern(mode);
  }
  Checkpoint start = checkpoint();
  // Relation.
  if (auto op = token->kind.as_operator(); op && is_relation(*op)) {
    TokenRef op_token = advance();
    if (Pattern* operand = literal_constant_pattern()) return make<Pattern>(P::RelationPattern{op_token, operand});
    if (failed_) return nullptr;
    start.restore();
  }
  // Record or parenthesized.
  if (token->kind.is_operator(Operator::LParen)) return record_pattern(mode);
  // Array.
  {
    PatternList list;
    if (array_pattern_like(Operator::LBracket, Operator::RBracket, Code::MissingCloseBracket, mode, mode, list)) {
      bool seen_spread = false;
      for (auto& item : list.items) {
        auto* spread = std::get_if<SpreadElement<Pattern>>(&item.item);
        if (spread == nullptr) continue;
        if (!seen_spread) {
          seen_spread = true;
          continue;
        }
        Pattern* value = checked(Pattern::wrap_as_unknown(arena_, spread->value, tokens_of(spread->dots.clone(arena_)),
                                                          Code::DuplicateSpreadPattern));
        item.item = PlainElement<Pattern>{value};
      }
      return make<Pattern>(P::ArrayPattern{list.open, list.items, list.close});
    }
    if (failed_) return nullptr;
  }
  // Range. A strict bound is one or two tokens, so without a range operator right after them
  // this alternative cannot apply.
  Pattern* lower = nullptr;
  if (is_range_operator(peek(1)) || is_range_operator(peek(2))) lower = literal_constant_pattern();
  if (lower != nullptr) {
    if (is_range_operator(peek())) {
      TokenRef op = advance();
      if (Pattern* upper = literal_constant_pattern()) return make<Pattern>(P::RangePattern{lower, op, upper});
    }
    if (failed_) return nullptr;
    start.restore();
  }
  if (failed_) return nullptr;
  // A constant, else a literal.
  {
    // Only a plain identifier can be a constant: any other name would come back repaired.
    if (starts_with_at(TokenRef::borrowed(token))) return make<Pattern>(P::ConstantPattern{advance()});
    if (Pattern* literal_read = literal_form()) return literal_read;
    if (failed_) return nullptr;
  }
  // Binding.
  if (Pattern* binding = binding_pattern(mode)) return binding;
  if (failed_) return nullptr;
  // Negation.
  if (token->kind.is_keyword(Keyword::Not)) {
    TokenRef op = advance();
    if (Pattern* operand = primary_pattern(mode)) return make<Pattern>(P::NotPattern{op, operand});
    if (failed_) return nullptr;
    start.restore();
  }
  return unknown_pattern();
}

// binding_pattern -> ["mut"] variable_token(underscore allowed, global forbidden)
Pattern* Parser::binding_pattern(PatternMode mode) {
  Checkpoint start = checkpoint();
  TokenRef mut_token = at_keyword(Keyword::Mut) ? advance() : TokenRef();
  TokenRef name = variable_token(Underscore::Allowed, Global::Forbidden);
  if (!name) return start.backtrack();
  if (name.is_owned()) {
    // `global` or a reserved word: the token carries its own diagnostic.
    List<TokenRef> tokens = mut_token ? tokens_of(mut_token, name) : tokens_of(name);
    return make<Pattern>(P::Unknown{nullptr, tokens, {}});
  }
  if (name.kind().is_keyword(Keyword::Underscore)) {
    if (mut_token) return checked(Pattern::unknown(arena_, tokens_of(mut_token, name), Code::MutInDiscardPattern));
    return make<Pattern>(P::DiscardPattern{name});
  }
  if (mode == PatternMode::Rebinding && mut_token) {
    mut_token.wrap_as_unknown(arena_, Code::MutInRebindPattern);
    return make<Pattern>(P::BindPattern{mut_token, name});
  }
  if (mut_token && starts_with_at(name)) {
    Pattern* bind = make<Pattern>(P::BindPattern{mut_token, name});
    return checked(Pattern::wrap_as_unknown(arena_, bind, tokens_of(mut_token.clone(arena_), name.clone(arena_)),
                                            Code::ConstantInBindPattern));
  }
  return make<Pattern>(P::BindPattern{mut_token, name});
}

// literal_constant_pattern -> variable_token(underscore forbidden, global forbidden) | literal_form
// The strict form of relation operands and range bounds: a plain identifier is reported, not bound.
Pattern* Parser::literal_constant_pattern() {
  Checkpoint start = checkpoint();
  TokenRef name = variable_token(Underscore::Forbidden, Global::Forbidden);
  if (name && !name.is_owned()) {
    if (starts_with_at(name)) return make<Pattern>(P::ConstantPattern{name});
    Pattern* constant = make<Pattern>(P::ConstantPattern{name.clone(arena_)});
    return checked(Pattern::wrap_as_unknown(arena_, constant, tokens_of(name), Code::InvalidConstantLiteral));
  }
  start.restore();
  return literal_form();
}

// literal_form -> ["!" | "+" | "-"] literal
Pattern* Parser::literal_form() {
  Checkpoint start = checkpoint();
  const Token* first = peek();
  TokenRef sign;
  if (is_op(first, Operator::Bang) || is_op(first, Operator::Plus) || is_op(first, Operator::Minus)) sign = advance();
  const Token* literal_token = peek();
  if (literal_token == nullptr || !is_literal(literal_token->kind)) return start.backtrack();
  TokenRef literal_ref = advance();
  if (!sign) return make<Pattern>(P::LiteralPattern{{}, literal_ref});
  const TokenKind& kind = literal_token->kind;
  bool numeric = kind.is<TokenKind::Ordinal>() || kind.is<TokenKind::Number>() || kind.is_keyword(Keyword::Inf);
  if (!sign.kind().is_operator(Operator::Bang) && numeric) return make<Pattern>(P::LiteralPattern{sign, literal_ref});
  DiagnosticCode code = sign.kind().is_operator(Operator::Bang) ? Code::ExclamationInLiteralPattern
                                                                : Code::NonNumberInArithmetic;
  Pattern* unsigned_literal = make<Pattern>(P::LiteralPattern{{}, literal_ref.clone(arena_)});
  return checked(Pattern::wrap_as_unknown(arena_, unsigned_literal, tokens_of(sign, literal_ref), code));
}

// record_field_value -> or_pattern~   (the placeholder goes at the end of the separator)
Pattern* Parser::record_field_value(PatternMode mode, TokenRef separator) {
  Pattern* value = or_pattern(mode);
  if (value != nullptr || failed_) return value;
  return pattern_expected(arena_, separator->end);
}

// record_pattern -> "(" element_list(field) ")"~   (one unnamed field without comma: parentheses)
// field -> ".." pattern_spread | KEY_SEP record_field_value | ISTRING KEY_SEP record_field_value
//        | key KEY_SEP record_field_value | or_pattern
// key -> variable_token(underscore allowed, global allowed) | STRING | ORDINAL
Pattern* Parser::record_pattern(PatternMode mode) {
  TokenRef open = advance();
  auto items = element_list<ListItem<PatternField>>(
      [this](std::uint64_t at) { return PatternField{UnnamedElement<Pattern>{pattern_expected(arena_, at)}}; },
      [this, mode](const Token* first) -> std::optional<PatternField> {
        if (first->kind.is_operator(Operator::DotDot)) {
          TokenRef dots = advance();
          return PatternField{SpreadElement<Pattern>{dots, pattern_spread(mode)}};
        }
        if (is_key_separator(first)) {
          TokenRef separator = advance();
          const Token* value_start = cursor_;
          Pattern* value = record_field_value(mode, separator);
          if (failed_) return std::nullopt;
          if (!value->is<P::BindPattern>() && !value->is<P::Unknown>()) {
            value = checked(Pattern::wrap_as_unknown(arena_, value, borrowed_since(value_start),
                                                     Code::BadOmitKeyRecordPattern));
          }
          return PatternField{OmitKeyElement<Pattern>{separator, value}};
        }
        if (first->kind.is<TokenKind::InterpolatedString>() && is_key_separator(peek(1))) {
          TokenRef key_token = advance();
          TokenRef separator = advance();
          Pattern* key = checked(Pattern::unknown(arena_, tokens_of(key_token), Code::InterpolatedNameRecordPattern));
          Pattern* value = record_field_value(mode, separator);
          if (failed_) return std::nullopt;
          return PatternField{InterpolatedNameElement<Pattern, Pattern>{key, separator, value}};
        }
        Checkpoint start = checkpoint();
        TokenRef key = variable_token(Underscore::Allowed, Global::Allowed);
        if (!key && (first->kind.is<TokenKind::PlainString>() || first->kind.is<TokenKind::Ordinal>())) key = advance();
        if (key && is_key_separator(peek())) {
          TokenRef separator = advance();
          Pattern* value = record_field_value(mode, separator);
          if (failed_) return std::nullopt;
          return PatternField{NamedElement<Pattern>{key, separator, value}};
        }
        start.restore();
        if (Pattern* value = or_pattern(mode)) return PatternField{UnnamedElement<Pattern>{value}};
        return std::nullopt;
      },
      StreamEnd::KeepsElement);
  TokenRef close = token_or_insert(Operator::RParen, Code::MissingCloseParen);
  if (failed_) return nullptr;
  if (items.size() == 1 && !items[0].comma) {
    if (auto* unnamed = std::get_if<UnnamedElement<Pattern>>(&items[0].item)) {
      return make<Pattern>(P::ParenthesizedPattern{open, unnamed->value, close});
    }
  }
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (auto* spread = std::get_if<SpreadElement<Pattern>>(&items[i].item)) {
      spread->dots.wrap_as_unknown(arena_, Code::MispositionedSpreadInRecordPattern);
    }
  }
  return make<Pattern>(P::RecordPattern{open, items, close});
}

// array_pattern_like(open, close) -> open element_list(".." pattern_spread | or_pattern) close~
bool Parser::array_pattern_like(Operator open, Operator close, DiagnosticCode close_code, PatternMode element_mode,
                                PatternMode spread_mode, PatternList& out) {
  if (!at_operator(open)) return false;
  out.open = advance();
  out.items = element_list<ListItem<PatternElement>>(
      [this](std::uint64_t at) { return PatternElement{PlainElement<Pattern>{pattern_expected(arena_, at)}}; },
      [this, element_mode, spread_mode](const Token* first) -> std::optional<PatternElement> {
        if (first->kind.is_operator(Operator::DotDot)) {
          TokenRef dots = advance();
          return PatternElement{SpreadElement<Pattern>{dots, pattern_spread(spread_mode)}};
        }
        const Token* start = cursor_;
        Pattern* element = or_pattern(element_mode);
        if (element == nullptr) return std::nullopt;
        if (element->is<P::RangePattern>()) {
          element = checked(Pattern::wrap_as_unknown(arena_, element, borrowed_since(start),
                                                     Code::AmbiguousRangePattern));
        }
        return PatternElement{PlainElement<Pattern>{element}};
      },
      StreamEnd::KeepsElement);
  out.close = token_or_insert(close, close_code);
  return !failed_;
}

// pattern_spread -> [or_pattern]   (nothing: an empty pattern at the end of the `..`)
Pattern* Parser::pattern_spread(PatternMode mode) {
  std::uint64_t at = insertion_position();
  Checkpoint start = checkpoint();
  Pattern* value = or_pattern(mode);
  if (failed_) return nullptr;
  if (value == nullptr) {
    start.restore();
    return make<Pattern>(P::EmptyPattern{at});
  }
  if (auto* discard = value->get_if<P::DiscardPattern>()) {
    return checked(Pattern::wrap_as_unknown(arena_, value, tokens_of(discard->token.clone(arena_)),
                                            Code::DiscardInSpreadPattern));
  }
  return value;
}

// unknown_pattern -> TOKEN {TOKEN}   (up to the next synchronisation token)
Pattern* Parser::unknown_pattern() {
  std::size_t start = position();
  std::size_t end = next_sync(Sync::Pattern);
  if (end == start) return nullptr;
  List<TokenRef> tokens = borrowed_span(start, end);
  reset(end);
  return Pattern::unknown(arena_, tokens, Code::UnknownPattern);
}

// parameter_list -> array_pattern_like("(", ")")   (binding; only the last item may be a spread)
ParameterList* Parser::parameter_list() {
  PatternList list;
  if (!array_pattern_like(Operator::LParen, Operator::RParen, Code::MissingCloseParen, PatternMode::Binding,
                          PatternMode::Binding, list)) {
    return nullptr;
  }
  for (std::size_t i = 0; i + 1 < list.items.size(); ++i) {
    if (auto* spread = std::get_if<SpreadElement<Pattern>>(&list.items[i].item)) {
      Pattern* value = checked(Pattern::wrap_as_unknown(arena_, spread->value, tokens_of(spread->dots.clone(arena_)),
                                                        Code::MispositionedRestParameter));
      list.items[i].item = PlainElement<Pattern>{value};
    }
  }
  return arena_.make<ParameterList>(ParameterList{list.open, list.items, list.close});
}

// ---------------------------------------------------------------------------------------------
// The top-level loop.

// script -> {statement | expression ";"~ | STRAY} [expression] [EOF]
// A stray token becomes an Unknown statement.
ParseOutcome parse_script(Arena& arena, const TokenList& tokens, StackLimit stack) {
  ParseOutcome outcome;
  Parser parser(arena, tokens.data(), tokens.size(), stack);
  Vector<Statement*> statements;
  Expression* value = nullptr;
  TokenRef end;
  while (!parser.failed()) {
    bool parsed_statements = false;
    for (;;) {
      std::size_t start = parser.position();
      Statement* statement = parser.statement();
      if (statement == nullptr) break;
      if (parser.position() == start) {
        parser.fail();
        break;
      }
      statements.push_back(statement);
      parsed_statements = true;
    }
    if (parser.failed()) break;
    Checkpoint start = parser.checkpoint();
    Expression* expression = parser.basic_expression();
    if (expression == nullptr && !parser.failed()) {
      start.restore();
      expression = parser.unknown_expression();
    }
    if (parser.failed()) break;
    const Token* next = parser.peek();
    if (next == nullptr) {
      value = expression;
      break;
    }
    if (next->kind.is<TokenKind::Eof>()) {
      end = parser.advance();
      value = expression;
      break;
    }
    if (expression != nullptr) {
      TokenRef semicolon = parser.token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
      statements.push_back(parser.make<Statement>(S::ExpressionStatement{expression, semicolon}));
      continue;
    }
    if (parsed_statements) continue;
    DiagnosticCode code = next->kind.is_operator(Operator::RParen)     ? Code::UnmatchedCloseParen
                          : next->kind.is_operator(Operator::RBracket) ? Code::UnmatchedCloseBracket
                          : next->kind.is_operator(Operator::RBrace)   ? Code::UnmatchedCloseBrace
                                                                       : Code::UnexpectedToken;
    statements.push_back(Statement::unknown(arena, parser.advance(), code));
  }
  outcome.deepest_nesting = parser.deepest_nesting();
  if (parser.failed()) {
    outcome.failed = true;
    if (!tokens.empty()) {
      std::size_t at = parser.failure_recorded() ? parser.failure_position() : parser.position();
      at = std::min(at, tokens.size() - 1);
      outcome.failure = ByteRange{tokens[at].start, tokens.back().end};
    }
    return outcome;
  }
  StatementsAndExpression body = construct_statements_and_expression(arena.list<Statement*>(statements), value);
  outcome.script.statements = body.statements;
  outcome.script.value = body.value;
  if (!end) end = make_owned_token(arena, TokenKind::unknown(TokenKind::eof(), 0, 0, Code::UnexpectedToken), 0, 0);
  outcome.script.end = end;
  return outcome;
}

}  // namespace ostrel
