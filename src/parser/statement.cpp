// Statements, and the statements of a block.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

namespace {

bool is_compound(const Token& token) {
  auto op = token.kind.as_operator();
  return op && has_property(*op, OperatorProperty::Compound);
}

}  // namespace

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

// cannot_rebind -> (IDENT | literal) [TOKEN [TOKEN]]   (a lookahead: nothing is consumed)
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

// at_block_close -> "}"   (a lookahead: nothing is consumed)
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

// statements_then_value -> {statement} [expression_again]   (a "}" ends both: at_block_close)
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

}  // namespace ostrel
