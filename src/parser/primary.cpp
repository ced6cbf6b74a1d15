// Primaries and postfix chains.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

// A slice bound takes arithmetic but no range.
static_assert(Precedence::Range < Precedence::SliceBound && Precedence::SliceBound < Precedence::Additive);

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

// type_arguments(expected) -> [expression]   (over the arguments already read: one plain
// argument, or none, as `expected` says)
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

}  // namespace ostrel
