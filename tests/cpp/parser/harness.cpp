/*
 * Renders a parsed tree as compact S-expression text for the tests. parse runs the pipeline's lex
 * and parse steps, and optionally its walk, copying the lexer's and the tree's diagnostics into
 * the Parsed result. print feeds each top-level statement and then the script value to a Printer,
 * which appends to its out string. fields::of is handed the printer itself to print each node's
 * fields, while the closers stack keeps every bracket opened by open() matched by the next
 * close().
 */
#include "harness.hpp"

#include <variant>

#include "diagnostic/diagnostic_code.hpp"
#include "parser/ast_fields.hpp"

namespace ostrel::test {

namespace {

// Only brackets, comma, semicolon and the listed keywords count. Identifiers, other operators and
// other kinds give false, so they always print.
bool structural(const TokenKind& kind) {
  if (auto op = kind.as_operator()) {
    switch (*op) {
      case Operator::LParen: case Operator::RParen: case Operator::LBracket: case Operator::RBracket:
      case Operator::LBrace: case Operator::RBrace: case Operator::Comma: case Operator::Semicolon:
        return true;
      default:
        return false;
    }
  }
  if (auto keyword = kind.as_keyword()) {
    switch (*keyword) {
      case Keyword::If: case Keyword::Else: case Keyword::While: case Keyword::For: case Keyword::Loop:
      case Keyword::Match: case Keyword::Case: case Keyword::Let: case Keyword::Const: case Keyword::Fn:
      case Keyword::Mod: case Keyword::Return: case Keyword::Break: case Keyword::Continue: case Keyword::In:
      case Keyword::Is:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Gives the text for a token the parser made, which has no source span. An Unknown wraps its inner
// kind recursively: an Unknown around the identifier x gives "!x".
std::string kind_text(const TokenKind& kind) {
  switch (kind.tag()) {
    case TokenTag::Eof: return "<eof>";
    case TokenTag::Identifier: return std::string(kind.get<TokenKind::Identifier>().text());
    case TokenTag::OperatorToken: return std::string(operator_text(kind.get<TokenKind::OperatorToken>().op));
    case TokenTag::KeywordToken: return std::string(keyword_text(kind.get<TokenKind::KeywordToken>().keyword));
    case TokenTag::Placeholder: return "?";
    case TokenTag::Unknown: return "!" + kind_text(kind.get<TokenKind::Unknown>().inner());
    default: return "<token>";
  }
}

struct Printer {
  std::string_view source;
  bool ranges;
  std::string out;
  std::vector<char> closers;

  // There is no separator at the very start or right after an opening bracket, so a call prints as
  // "(Call f [a])" rather than "(Call f [ a])".
  void space() {
    if (!out.empty() && out.back() != '(' && out.back() != '[') out += ' ';
  }
  void range(ByteRange r) {
    if (ranges) out += "@" + std::to_string(r.start) + ".." + std::to_string(r.end);
  }
  // Owned tokens are the parser's repairs and print as "~" plus their kind, such as "~;". Source
  // tokens print exactly as written, taken from the byte range start..end.
  std::string text(TokenRef token) {
    if (token.is_owned()) return "~" + kind_text(token.kind());
    return std::string(source.substr(token->start, token->end - token->start));
  }
  void token(TokenRef& token) {
    if (!token) return;
    // Structural tokens from the source are dropped, but repaired ones stay visible.
    if (!token.is_owned() && structural(token.kind())) return;
    space();
    out += text(token);
  }
  // Prints every token, structural or not, for raw token lists such as an Unknown's.
  void any_token(TokenRef token) {
    space();
    out += text(token);
  }
  // A name beginning with '[' opens an unnamed list bracket. Any other name opens "(name".
  void open(const char* name) {
    space();
    if (name[0] == '[') {
      out += "[";
      closers.push_back(']');
    } else {
      out += "(";
      out += name;
      closers.push_back(')');
    }
  }
  void close() {
    out += closers.back();
    closers.pop_back();
  }
  void offset(std::uint64_t at) { out += "@" + std::to_string(at); }

  // Prints all the skipped tokens, then the recovered inner node after "inner:" if there is one.
  template <class Node, class U>
  void unknown(Node& node, U& u) {
    space();
    out += "(Unknown";
    range(node.range());
    for (TokenRef t : u.tokens) any_token(t);
    if (u.inner != nullptr) {
      space();
      out += "inner:";
      print_inner(u.inner);
    }
    out += ")";
  }
  void print_inner(Expression*& e) { expression(e); }
  void print_inner(Pattern*& p) { pattern(p); }

  void expression(Expression*& e) {
    if (e == nullptr) return;
    if (auto* u = e->get_if<Expression::Unknown>()) return unknown(*e, *u);
    if (auto* literal = e->get_if<Expression::LiteralExpr>()) return bare(literal->token, e->range());
    if (auto* variable = e->get_if<Expression::VariableExpr>()) return bare(variable->name, e->range());
    node(*e, e->kind_name());
  }
  void pattern(Pattern*& p) {
    if (p == nullptr) return;
    if (auto* u = p->get_if<Pattern::Unknown>()) return unknown(*p, *u);
    // Only a bind without mut, or a literal without a sign, prints bare. Otherwise the node form
    // shows the extra token.
    if (auto* bind = p->get_if<Pattern::BindPattern>(); bind && !bind->mut_token) return bare(bind->name, p->range());
    if (auto* lit = p->get_if<Pattern::LiteralPattern>(); lit && !lit->sign) return bare(lit->literal, p->range());
    node(*p, p->kind_name());
  }
  void statement(Statement*& s) { node(*s, s->kind_name()); }
  void unknown_statement(Statement& s) {
    auto& u = s.as<Statement::Unknown>();
    for (TokenRef t : u.tokens) any_token(t);
  }

  void bare(TokenRef token, ByteRange r) {
    space();
    out += text(token);
    range(r);
  }
  // An Unknown statement prints its raw tokens in place of fields. Every other node goes through
  // fields::of.
  template <class Node>
  void node(Node& n, std::string_view name) {
    space();
    out += "(";
    out += name;
    range(n.range());
    if constexpr (std::is_same_v<Node, Statement>) {
      if (n.template is<Statement::Unknown>()) {
        unknown_statement(n);
        out += ")";
        return;
      }
    }
    fields::of(*this, n);
    out += ")";
  }
};

}  // namespace

// The stack stays unknown, as on a thread of the tests' own.
Parsed::Parsed(std::string_view text, bool walk)
    : source(text), pipeline(source, config, PipelineOptions{.stack = {}, .walk = walk}), outcome(pipeline.parsed()) {}

std::unique_ptr<Parsed> parse(std::string_view source, bool walk) {
  auto parsed = std::make_unique<Parsed>(source, walk);
  Pipeline& pipeline = parsed->pipeline;
  // A lex or a parse that gives up leaves every diagnostic list empty (its own error is not asked
  // for here); a lex that gives up, an empty tree.
  if (!pipeline.lex().ok() || pipeline.ended()) return parsed;
  const DiagnosticList lexer = pipeline.take_diagnostics();
  parsed->lexer_diagnostics.assign(lexer.begin(), lexer.end());
  // Without walk, diagnostics stays empty even after a successful parse.
  if (!pipeline.parse().ok() || pipeline.ended() || !walk) return parsed;
  parsed->diagnostics.assign(pipeline.diagnostics().begin(), pipeline.diagnostics().end());
  return parsed;
}

std::string print(const Parsed& parsed, bool ranges) {
  // A failed parse has no tree to show, so it prints "<failed>" as a marker.
  if (parsed.outcome.failed) return "<failed>";
  Printer printer{parsed.source, ranges, {}, {}};
  for (Statement* statement : parsed.outcome.script.statements) printer.statement(statement);
  if (Expression* value = parsed.outcome.script.value) {
    printer.space();
    printer.out += "=>";
    printer.expression(value);
  }
  return printer.out;
}

std::string print_expression(const Parsed& parsed, const Expression* expression, bool ranges) {
  Printer printer{parsed.source, ranges, {}, {}};
  // The printer's methods take a non-const reference to the node pointer, so the const is cast
  // away.
  auto* mutable_expression = const_cast<Expression*>(expression);
  printer.expression(mutable_expression);
  return printer.out;
}

}  // namespace ostrel::test
