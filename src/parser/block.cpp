// Blocks and the block-like forms.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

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

}  // namespace ostrel
