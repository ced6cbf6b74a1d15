// Records, arrays and argument lists. element_list, which the patterns' lists share, is in
// grammar.hpp.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

// comma_after -> [","~]   (none before a token that may end an element; false: the stream
// ended after the element, which is dropped)
bool Parser::comma_after(TokenRef& comma, StreamEnd stream_end) {
  const Token* next = peek();
  // At the end of the stream in DropsElement mode the caller discards the element just read; in
  // any other mode a comma is still taken or inserted.
  if (next == nullptr && stream_end == StreamEnd::DropsElement) return false;
  // A token that can end an element leaves comma unset, so the element just before such a token
  // carries no comma.
  if (next != nullptr && ends_element_without_comma(*next)) return true;
  comma = token_or_insert(Operator::Comma, Code::MissingComma);
  return true;
}

// arguments -> element_list(".." expression | expression)
List<ListItem<Argument>> Parser::argument_elements() {
  // The first lambda builds the placeholder for an element missing at offset `at`; the second
  // reads one element from its first token and gives nullopt when no expression follows.
  return element_list<ListItem<Argument>>(
      [this](std::uint64_t at) { return Argument{PlainElement<Expression>{expression_expected(arena_, at)}}; },
      [this](const Token* first) -> std::optional<Argument> {
        if (first->kind.is_operator(Operator::DotDot)) {
          // The `..` is consumed first, so a spread without a value gives nullopt rather than a
          // spread holding null.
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
  // Both brackets are taken or inserted under the caller's codes, so the arguments are read
  // whether or not the opening bracket was present.
  result.open = token_or_insert(open, open_code);
  result.items = argument_elements();
  result.close = token_or_insert(close, close_code);
  return result;
}

// array -> "[" element_list(".." expression~ | pratt(ranges allowed, lowest)) "]"~
Expression* Parser::array() {
  // Not at `[`: nothing is consumed and null lets the caller try another form.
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
          // Unlike an argument spread, a bare `..` keeps its dots: an Unknown at the insertion
          // position, coded BadArraySpread, stands in for the value.
          if (value == nullptr) {
            std::uint64_t at = insertion_position();
            value = Expression::unknown_range(arena_, at, at, Code::BadArraySpread);
          }
          return ArrayElement{SpreadElement<Expression>{dots, value}};
        }
        Operand element = pratt(Ranges::Allowed, Precedence::Lowest);
        if (!element) return std::nullopt;
        // With ranges allowed, pratt may give a range, which is already the Iterable; a plain
        // expression is wrapped in a new arena Iterable.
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
        // Each alternative below may consume tokens and rewind here when its value is missing, so
        // the next alternative starts again from the element's first token.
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
        // peek(1) looks past the string: only a string directly followed by a key separator is a
        // computed key; otherwise the string falls through to be read as a value.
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
        // For `(x)`, x is taken as a key, no separator follows, and the restore below rereads x as
        // an unnamed expression.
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
  // Only one unnamed element with no trailing comma is a parenthesis: `(x,)` and `(a: 1)` stay
  // one-field records.
  if (items.size() == 1 && !items[0].comma) {
    if (auto* unnamed = std::get_if<UnnamedElement<Expression>>(&items[0].item)) {
      // Parentheses keep no list: the node takes its place.
      Expression* value = unnamed->value;
      // Given back before the close token is made, while the list is still the arena's last
      // allocation; any allocation in between would leave it in place.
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
  // The `{` is consumed unchecked, so the caller must already be at it.
  TokenRef open = advance();
  Vector<Field> read;
  while (!failed_) {
    Checkpoint field_start = checkpoint();
    const Token* key = peek();
    Field field;
    // A field starts only with a plain or interpolated string; any other token ends the list.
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
    // A missing value rewinds to the field's start and ends the list, leaving its key and colon
    // unread.
    if (field.value == nullptr) {
      field_start.restore();
      break;
    }
    // Every field takes or inserts a comma; whether the last one stays is decided below.
    field.comma = token_or_insert(Operator::Comma, Code::MissingComma);
    read.push_back(field);
  }
  if (failed_) return nullptr;
  // With no field read, the `{` did not open a JSON object, and the parse rewinds to before it.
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
  // The growable Vector is copied into a fixed arena list, which the node holds.
  return make<Expression>(E::RecordExpr{open, arena_.list<ListItem<ExpressionField>>(items), close});
}

}  // namespace ostrel
