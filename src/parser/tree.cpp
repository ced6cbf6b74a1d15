// The arena, TokenRef, the recovery constructors, node ranges and the diagnostics walk.
#include <algorithm>
#include <array>

#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "parser/ast_fields.hpp"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Arena.

namespace {
constexpr std::size_t first_block_size = 16 * 1024;
constexpr std::size_t max_block_size = 4 * 1024 * 1024;

std::uintptr_t align_up(std::uintptr_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
}
}  // namespace

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
  auto cursor = align_up(reinterpret_cast<std::uintptr_t>(cursor_), alignment);
  if (cursor_ == nullptr || cursor + bytes > reinterpret_cast<std::uintptr_t>(limit_)) {
    // Blocks grow with the arena, so a large tree takes few blocks.
    std::size_t size = std::clamp<std::size_t>(reserved_, first_block_size, max_block_size);
    size = std::max(size, bytes + alignment + sizeof(Block));
    auto* block = static_cast<Block*>(allocate_bytes(size, alignof(std::max_align_t)));
    block->next = blocks_;
    block->size = size;
    blocks_ = block;
    reserved_ += size;
    cursor_ = reinterpret_cast<char*>(block) + sizeof(Block);
    limit_ = reinterpret_cast<char*>(block) + size;
    cursor = align_up(reinterpret_cast<std::uintptr_t>(cursor_), alignment);
  }
  cursor_ = reinterpret_cast<char*>(cursor + bytes);
  return reinterpret_cast<void*>(cursor);
}

void Arena::add_cleanup(void (*destroy)(void*) noexcept, void* object) {
  auto* cleanup = static_cast<Cleanup*>(allocate(sizeof(Cleanup), alignof(Cleanup)));
  cleanup->destroy = destroy;
  cleanup->object = object;
  cleanup->next = cleanups_;
  cleanups_ = cleanup;
}

void Arena::release() noexcept {
  for (Cleanup* cleanup = cleanups_; cleanup != nullptr; cleanup = cleanup->next) cleanup->destroy(cleanup->object);
  cleanups_ = nullptr;
  Block* block = blocks_;
  while (block != nullptr) {
    Block* next = block->next;
    free_bytes(block);
    block = next;
  }
  blocks_ = nullptr;
  cursor_ = limit_ = nullptr;
  reserved_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Tokens.

TokenRef make_owned_token(Arena& arena, TokenKind kind, std::uint64_t start, std::uint64_t end) {
  Token* token = arena.make<Token>();
  token->kind = std::move(kind);
  token->start = start;
  token->end = end;
  return TokenRef::owned(token);
}

TokenRef TokenRef::clone(Arena& arena) const {
  if (!is_owned()) return *this;
  return make_owned_token(arena, get()->kind, get()->start, get()->end);
}

void TokenRef::wrap_as_unknown(Arena& arena, DiagnosticCode code) {
  if (Token* token = owned_token()) {
    TokenKind kind = std::exchange(token->kind, TokenKind());
    token->kind = TokenKind::unknown(std::move(kind), token->start, token->end, code);
    return;
  }
  const Token* token = get();
  *this = make_owned_token(arena, TokenKind::unknown(token->kind, token->start, token->end, code), token->start,
                           token->end);
}

// ---------------------------------------------------------------------------------------------
// Recovery constructors.

namespace {

List<SourceDiagnostic> one_diagnostic(Arena& arena, std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
  return arena.list<SourceDiagnostic>(std::array{SourceDiagnostic{start, end, code}});
}

List<SourceDiagnostic> diagnostic_over(Arena& arena, const List<TokenRef>& tokens, DiagnosticCode code) {
  // Every caller passes at least one token.
  if (tokens.empty()) return one_diagnostic(arena, 0, 0, code);
  return one_diagnostic(arena, tokens[0]->start, tokens.back()->end, code);
}

template <class Node>
Node* make_node(Arena& arena, typename Node::Variant variant, std::uint32_t height) {
  Node* node = arena.make<Node>();
  node->node = variant;
  node->height = height;
  return node;
}

}  // namespace

Statement* Statement::unknown(Arena& arena, TokenRef token, DiagnosticCode code) {
  Unknown unknown{arena.list<TokenRef>(std::array{token}), one_diagnostic(arena, token->start, token->end, code)};
  return make_node<Statement>(arena, unknown, 1);
}

Expression* Expression::unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code) {
  return make_node<Expression>(arena, Unknown{nullptr, tokens, diagnostic_over(arena, tokens, code)}, 1);
}

Expression* Expression::wrap_as_unknown(Arena& arena, Expression* inner, List<TokenRef> tokens, DiagnosticCode code) {
  return make_node<Expression>(arena, Unknown{inner, tokens, diagnostic_over(arena, tokens, code)},
                               inner->height + 1);
}

Expression* Expression::unknown_range(Arena& arena, std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
  List<TokenRef> tokens = arena.list<TokenRef>(std::array{make_owned_token(arena, TokenKind(), start, end)});
  return make_node<Expression>(arena, Unknown{nullptr, tokens, one_diagnostic(arena, start, end, code)}, 1);
}

Expression* expression_expected(Arena& arena, std::uint64_t offset) {
  return Expression::unknown_range(arena, offset, offset, DiagnosticCode::ExpressionExpected);
}

Pattern* Pattern::unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code) {
  return make_node<Pattern>(arena, Unknown{nullptr, tokens, diagnostic_over(arena, tokens, code)}, 1);
}

Pattern* Pattern::wrap_as_unknown(Arena& arena, Pattern* inner, List<TokenRef> tokens, DiagnosticCode code) {
  return make_node<Pattern>(arena, Unknown{inner, tokens, diagnostic_over(arena, tokens, code)}, inner->height + 1);
}

Pattern* pattern_expected(Arena& arena, std::uint64_t offset) {
  List<TokenRef> tokens = arena.list<TokenRef>(std::array{make_owned_token(arena, TokenKind(), offset, offset)});
  return make_node<Pattern>(
      arena, Pattern::Unknown{nullptr, tokens, one_diagnostic(arena, offset, offset, DiagnosticCode::PatternExpected)},
      1);
}

bool Expression::is_block_like() const noexcept {
  return is<BlockExpr>() || is<LoopExpr>() || is<WhileExpr>() || is<ForInExpr>() || is<IfExpr>() ||
         is<MatchExpr>();
}

// ---------------------------------------------------------------------------------------------
// Ranges. Each edge is followed down the tree in a loop, stopping at a node whose range the walk
// has cached, so no range costs more than the depth of the tree and none costs more than a
// constant after the walk.

namespace {

std::uint64_t pattern_start(const Pattern* p);
std::uint64_t pattern_end(const Pattern* p);
std::uint64_t expression_start(const Expression* e);
std::uint64_t expression_end(const Expression* e);

// The tokens of an Unknown are in source order, so the first starts and the last ends first.
template <class U, class F>
std::uint64_t unknown_start(const U& u, F inner_start) {
  std::uint64_t start = u.tokens.empty() ? UINT64_MAX : u.tokens[0]->start;
  if (u.inner != nullptr) start = std::min(start, inner_start(u.inner));
  return start == UINT64_MAX ? 0 : start;
}
template <class U, class F>
std::uint64_t unknown_end(const U& u, F inner_end) {
  std::uint64_t end = u.tokens.empty() ? 0 : u.tokens.back()->end;
  if (u.inner != nullptr) end = std::max(end, inner_end(u.inner));
  return end;
}

std::uint64_t pattern_start(const Pattern* p) {
  using P = Pattern;
  for (;;) {
    if (p->cache.known) return p->cache.range.start;
    switch (p->node.index()) {
      case 0: return std::get<P::ParenthesizedPattern>(p->node).open->start;
      case 1: {
        const auto& literal = std::get<P::LiteralPattern>(p->node);
        return (literal.sign ? literal.sign : literal.literal)->start;
      }
      case 2: return std::get<P::ConstantPattern>(p->node).name->start;
      case 3: return std::get<P::RelationPattern>(p->node).op->start;
      case 4: p = std::get<P::RangePattern>(p->node).lower; break;
      case 5: return std::get<P::DiscardPattern>(p->node).token->start;
      case 6: {
        const auto& bind = std::get<P::BindPattern>(p->node);
        return (bind.mut_token ? bind.mut_token : bind.name)->start;
      }
      case 7: return std::get<P::RecordPattern>(p->node).open->start;
      case 8: return std::get<P::ArrayPattern>(p->node).open->start;
      case 9: return std::get<P::EmptyPattern>(p->node).position;
      case 10: p = std::get<P::AndPattern>(p->node).left; break;
      case 11: p = std::get<P::OrPattern>(p->node).left; break;
      case 12: return std::get<P::NotPattern>(p->node).op->start;
      default: return unknown_start(std::get<P::Unknown>(p->node), &pattern_start);
    }
  }
}

std::uint64_t pattern_end(const Pattern* p) {
  using P = Pattern;
  for (;;) {
    if (p->cache.known) return p->cache.range.end;
    switch (p->node.index()) {
      case 0: return std::get<P::ParenthesizedPattern>(p->node).close->end;
      case 1: return std::get<P::LiteralPattern>(p->node).literal->end;
      case 2: return std::get<P::ConstantPattern>(p->node).name->end;
      case 3: p = std::get<P::RelationPattern>(p->node).operand; break;
      case 4: p = std::get<P::RangePattern>(p->node).upper; break;
      case 5: return std::get<P::DiscardPattern>(p->node).token->end;
      case 6: return std::get<P::BindPattern>(p->node).name->end;
      case 7: return std::get<P::RecordPattern>(p->node).close->end;
      case 8: return std::get<P::ArrayPattern>(p->node).close->end;
      case 9: return std::get<P::EmptyPattern>(p->node).position;
      case 10: p = std::get<P::AndPattern>(p->node).right; break;
      case 11: p = std::get<P::OrPattern>(p->node).right; break;
      case 12: p = std::get<P::NotPattern>(p->node).operand; break;
      default: return unknown_end(std::get<P::Unknown>(p->node), &pattern_end);
    }
  }
}

std::uint64_t expression_start(const Expression* e) {
  using E = Expression;
  for (;;) {
    if (e->cache.known) return e->cache.range.start;
    switch (e->node.index()) {
      case 0: return std::get<E::LiteralExpr>(e->node).token->start;
      case 1: return std::get<E::InterpolatedStringExpr>(e->node).string->start;
      case 2: return std::get<E::VariableExpr>(e->node).name->start;
      case 3: return std::get<E::ParenthesizedExpr>(e->node).open->start;
      case 4: return std::get<E::RecordExpr>(e->node).open->start;
      case 5: return std::get<E::ArrayExpr>(e->node).open->start;
      case 6: {
        const Callable& callee = std::get<E::CallExpr>(e->node).callee;
        if (const auto* name = std::get_if<TokenRef>(&callee)) return (*name)->start;
        e = std::get<Expression*>(callee);
        break;
      }
      case 7: e = std::get<E::StringCallExpr>(e->node).callee; break;
      case 8: e = std::get<E::ExtensionCallExpr>(e->node).receiver; break;
      case 9: e = std::get<E::FieldAccessExpr>(e->node).object; break;
      case 10: e = std::get<E::IndexAccessExpr>(e->node).object; break;
      case 11: e = std::get<E::SliceAccessExpr>(e->node).object; break;
      case 12: e = std::get<E::AssertNonNilExpr>(e->node).operand; break;
      case 13: return std::get<E::PrefixExpr>(e->node).op->start;
      case 14: e = std::get<E::InfixExpr>(e->node).left; break;
      case 15: e = std::get<E::IsExpr>(e->node).operand; break;
      case 16: return std::get<E::BlockExpr>(e->node).open->start;
      case 17: return std::get<E::LoopExpr>(e->node).keyword->start;
      case 18: return std::get<E::WhileExpr>(e->node).keyword->start;
      case 19: return std::get<E::ForInExpr>(e->node).keyword->start;
      case 20: return std::get<E::IfExpr>(e->node).keyword->start;
      case 21: e = std::get<E::ConditionalExpr>(e->node).condition; break;
      case 22: return std::get<E::MatchExpr>(e->node).keyword->start;
      case 23: return std::get<E::FnExpr>(e->node).keyword->start;
      default: return unknown_start(std::get<E::Unknown>(e->node), &expression_start);
    }
  }
}

std::uint64_t expression_end(const Expression* e) {
  using E = Expression;
  for (;;) {
    if (e->cache.known) return e->cache.range.end;
    switch (e->node.index()) {
      case 0: return std::get<E::LiteralExpr>(e->node).token->end;
      case 1: return std::get<E::InterpolatedStringExpr>(e->node).string->end;
      case 2: return std::get<E::VariableExpr>(e->node).name->end;
      case 3: return std::get<E::ParenthesizedExpr>(e->node).close->end;
      case 4: return std::get<E::RecordExpr>(e->node).close->end;
      case 5: return std::get<E::ArrayExpr>(e->node).close->end;
      case 6: return std::get<E::CallExpr>(e->node).close->end;
      case 7: e = std::get<E::StringCallExpr>(e->node).argument; break;
      case 8: return std::get<E::ExtensionCallExpr>(e->node).close->end;
      case 9: return std::get<E::FieldAccessExpr>(e->node).name->end;
      case 10: return std::get<E::IndexAccessExpr>(e->node).close->end;
      case 11: return std::get<E::SliceAccessExpr>(e->node).close->end;
      case 12: return std::get<E::AssertNonNilExpr>(e->node).bang->end;
      case 13: e = std::get<E::PrefixExpr>(e->node).operand; break;
      case 14: e = std::get<E::InfixExpr>(e->node).right; break;
      case 15: return pattern_end(std::get<E::IsExpr>(e->node).pattern);
      case 16: return std::get<E::BlockExpr>(e->node).close->end;
      case 17: e = std::get<E::LoopExpr>(e->node).body; break;
      case 18: {
        const auto& loop = std::get<E::WhileExpr>(e->node);
        e = loop.else_block != nullptr ? loop.else_block->body : loop.body;
        break;
      }
      case 19: {
        const auto& loop = std::get<E::ForInExpr>(e->node);
        e = loop.else_block != nullptr ? loop.else_block->body : loop.body;
        break;
      }
      case 20: {
        const auto& branch = std::get<E::IfExpr>(e->node);
        e = branch.else_block != nullptr ? branch.else_block->body : branch.then_block;
        break;
      }
      case 21: e = std::get<E::ConditionalExpr>(e->node).else_expression; break;
      case 22: return std::get<E::MatchExpr>(e->node).close->end;
      case 23: e = std::get<E::FnExpr>(e->node).body; break;
      default: return unknown_end(std::get<E::Unknown>(e->node), &expression_end);
    }
  }
}

ByteRange statement_range(const Statement& s) {
  using S = Statement;
  auto from = [](TokenRef pub, TokenRef keyword) { return (pub ? pub : keyword)->start; };
  switch (s.node.index()) {
    case 0: return std::get<S::EmptyStatement>(s.node).semicolon.range();
    case 1: {
      const auto& n = std::get<S::ExpressionStatement>(s.node);
      return {expression_start(n.expression), n.semicolon->end};
    }
    case 2: return std::get<S::BlockExpressionStatement>(s.node).expression->range();
    case 3: {
      const auto& n = std::get<S::ModStatement>(s.node);
      return {from(n.pub, n.keyword), expression_end(n.body)};
    }
    case 4: {
      const auto& n = std::get<S::BindStatement>(s.node);
      return {from(n.pub, n.keyword), n.semicolon->end};
    }
    case 5: {
      const auto& n = std::get<S::RebindStatement>(s.node);
      return {pattern_start(n.pattern), n.semicolon->end};
    }
    case 6: {
      const auto& n = std::get<S::ConstStatement>(s.node);
      return {from(n.pub, n.keyword), n.semicolon->end};
    }
    case 7: {
      const auto& n = std::get<S::AssignStatement>(s.node);
      return {expression_start(n.target), n.semicolon->end};
    }
    case 8: {
      const auto& n = std::get<S::FnStatement>(s.node);
      return {from(n.pub, n.keyword), expression_end(n.body)};
    }
    case 9: {
      const auto& n = std::get<S::ReturnStatement>(s.node);
      return {n.keyword->start, n.semicolon->end};
    }
    case 10: {
      const auto& n = std::get<S::BreakStatement>(s.node);
      return {n.keyword->start, n.semicolon->end};
    }
    case 11: {
      const auto& n = std::get<S::ContinueStatement>(s.node);
      return {n.keyword->start, n.semicolon->end};
    }
    default: {
      const auto& n = std::get<S::Unknown>(s.node);
      if (n.tokens.empty()) return {};
      return {n.tokens[0]->start, n.tokens.back()->end};
    }
  }
}

}  // namespace

ByteRange Expression::range() const {
  if (cache.known) return cache.range;
  return ByteRange{expression_start(this), expression_end(this)};
}

ByteRange Pattern::range() const {
  if (cache.known) return cache.range;
  return ByteRange{pattern_start(this), pattern_end(this)};
}

ByteRange Statement::range() const {
  if (cache.known) return cache.range;
  return statement_range(*this);
}

ByteRange range_of(const Iterable& iterable) {
  if (const auto* expression = std::get_if<Expression*>(&iterable)) return (*expression)->range();
  const Range& range = std::get<Range>(iterable);
  return ByteRange{range.start->range().start, range.end->range().end};
}

ByteRange range_of(const Callable& callable) {
  if (const auto* name = std::get_if<TokenRef>(&callable)) return name->range();
  return std::get<Expression*>(callable)->range();
}

// ---------------------------------------------------------------------------------------------
// The diagnostics walk.

namespace {

void append_diagnostics(List<SourceDiagnostic>& list, DiagnosticsCollector& collector) {
  if (list.empty()) return;
  Diagnostics moved(list.begin(), list.end());
  list.count = 0;
  collector.append(moved);
}

struct Walker {
  DiagnosticsCollector& collector;

  void token(TokenRef& token) {
    if (token) collect_diagnostics(token, collector);
  }
  void expression(Expression*& slot) {
    if (slot != nullptr) collect_diagnostics(slot, collector);
  }
  void pattern(Pattern*& slot) {
    if (slot != nullptr) collect_diagnostics(slot, collector);
  }
  void statement(Statement*& statement) { collect_diagnostics(statement, collector); }
  void open(const char*) {}
  void close() {}
  void offset(std::uint64_t) {}
};

// An Unknown with an inner node: its own diagnostics, then its tokens', then the inner node's;
// the inner node then takes the Unknown's place.
template <class Node>
bool walk_unknown(Node*& slot, DiagnosticsCollector& collector) {
  auto* unknown = slot->template get_if<typename Node::Unknown>();
  if (unknown == nullptr) return false;
  append_diagnostics(unknown->diagnostics, collector);
  for (TokenRef token : unknown->tokens) collect_diagnostics(token, collector);
  if (unknown->inner != nullptr) {
    Node* inner = unknown->inner;
    collect_diagnostics(inner, collector);
    slot = inner;
    return true;
  }
  slot->cache = RangeCache{slot->range(), true};
  return true;
}

}  // namespace

void collect_diagnostics(TokenRef token, DiagnosticsCollector& collector) {
  Token* owned = token.owned_token();
  if (owned == nullptr) return;
  if (auto* unknown = owned->kind.get_if<TokenKind::Unknown>()) {
    collector.append(unknown->diagnostics);
    TokenKind inner = std::move(*unknown->inner);
    owned->kind = std::move(inner);
  }
}

void collect_diagnostics(Expression*& slot, DiagnosticsCollector& collector) {
  if (walk_unknown(slot, collector)) return;
  Walker walker{collector};
  fields::of(walker, *slot);
  slot->cache = RangeCache{slot->range(), true};
}

void collect_diagnostics(Pattern*& slot, DiagnosticsCollector& collector) {
  if (walk_unknown(slot, collector)) return;
  Walker walker{collector};
  fields::of(walker, *slot);
  slot->cache = RangeCache{slot->range(), true};
}

void collect_diagnostics(Statement* statement, DiagnosticsCollector& collector) {
  if (auto* unknown = statement->get_if<Statement::Unknown>()) append_diagnostics(unknown->diagnostics, collector);
  Walker walker{collector};
  fields::of(walker, *statement);
  statement->cache = RangeCache{statement->range(), true};
}

void collect_diagnostics(Script& script, DiagnosticsCollector& collector) {
  for (Statement* statement : script.statements) collect_diagnostics(statement, collector);
  if (script.value != nullptr) collect_diagnostics(script.value, collector);
  if (script.end) collect_diagnostics(script.end, collector);
}

}  // namespace ostrel
