// Expressions: precedence climbing.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

// expression -> basic_expression | unknown_expression
Expression* Parser::expression() {
  if (failed_) return nullptr;
  Checkpoint start = checkpoint();
  if (Expression* result = basic_expression()) return result;
  if (failed_) return nullptr;
  start.restore();
  return unknown_expression();
}

// expression_again -> expression   (where the statement rule may just have read it: that read is
// taken as it is)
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

// leaf_operand -> IDENT | literal   (pratt calls it only at one of them)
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

// pratt_chain(ranges, minimum, leading) -> (leaf_operand | prefix) {operation}   (as pratt; the
// first operand as `leading` says)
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

}  // namespace ostrel
