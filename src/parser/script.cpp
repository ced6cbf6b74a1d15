// The top-level loop.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

// script -> {statement | expression ";"~ | STRAY} [expression] [EOF]
// A stray token becomes an Unknown statement.
ParseOutcome parse_script(Arena& arena, const TokenList& tokens, StackLimit stack) {
  ParseOutcome outcome;
  Parser parser(arena, tokens.data(), tokens.size(), stack);
  Vector<Statement*> statements;
  Expression* value = nullptr;
  TokenRef end;
  // Each round reads a run of statements, then at most one expression; the loop ends on a hard
  // failure, on running out of tokens or at an Eof token, and otherwise goes round again.
  while (!parser.failed()) {
    bool parsed_statements = false;
    for (;;) {
      std::size_t start = parser.position();
      Statement* statement = parser.statement();
      if (statement == nullptr) break;
      // A statement that consumed nothing would let this loop repeat at the same position forever,
      // so it counts as a hard failure.
      if (parser.position() == start) {
        parser.fail();
        break;
      }
      statements.push_back(statement);
      parsed_statements = true;
    }
    if (parser.failed()) break;
    // If no basic expression starts here, the position goes back to this checkpoint before the
    // fallback reads an unknown expression.
    Checkpoint start = parser.checkpoint();
    Expression* expression = parser.basic_expression();
    if (expression == nullptr && !parser.failed()) {
      start.restore();
      expression = parser.unknown_expression();
    }
    if (parser.failed()) break;
    const Token* next = parser.peek();
    // With no token left, the last expression (which may be null) is the script's value, and no
    // Eof token is taken.
    if (next == nullptr) {
      value = expression;
      break;
    }
    if (next->kind.is<TokenKind::Eof>()) {
      end = parser.advance();
      value = expression;
      break;
    }
    // An expression with tokens after it becomes an expression statement; if no `;` follows, one
    // is inserted with MissingSemicolon.
    if (expression != nullptr) {
      TokenRef semicolon = parser.token_or_insert(Operator::Semicolon, Code::MissingSemicolon);
      statements.push_back(parser.make<Statement>(S::ExpressionStatement{expression, semicolon}));
      continue;
    }
    // A round that read statements but no expression goes round again before anything is treated
    // as stray.
    if (parsed_statements) continue;
    // A stray token is consumed as a one-token Unknown statement so that the next round moves on;
    // for example, a `)` at the top level gets UnmatchedCloseParen.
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
      // The position can equal the token count; with 5 tokens and position 5, `at` becomes 4, so
      // the range still starts on a real token.
      at = std::min(at, tokens.size() - 1);
      outcome.failure = ByteRange{tokens[at].start, tokens.back().end};
    }
    return outcome;
  }
  // With no value, a trailing block-like statement (for example, a final `if`) is taken off the
  // list and becomes the value.
  StatementsAndExpression body = construct_statements_and_expression(arena.list<Statement*>(statements), value);
  outcome.script.statements = body.statements;
  outcome.script.value = body.value;
  // When no Eof token was read, a zero-width end token at offset 0 is made, wrapped as Unknown
  // with UnexpectedToken.
  if (!end) end = make_owned_token(arena, TokenKind::unknown(TokenKind::eof(), 0, 0, Code::UnexpectedToken), 0, 0);
  outcome.script.end = end;
  return outcome;
}

}  // namespace ostrel
