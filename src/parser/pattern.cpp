// Patterns and parameter lists.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

namespace {

// An identifier that is no constant: in a pattern it can only bind.
bool is_plain_name(const Token& token) {
  return token.kind.is<TokenKind::Identifier>() && !starts_with_at(TokenRef::borrowed(&token));
}

}  // namespace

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

// chained_pattern -> and_pattern {"or" and_pattern}   (or_pattern past its patterns of one token;
// memoised by position and mode when it opens with a bracket)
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

}  // namespace ostrel
