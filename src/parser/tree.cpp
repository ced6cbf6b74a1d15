// The arena, TokenRef, the recovery constructors, node ranges and the diagnostics walk.
#include <algorithm>
#include <array>

#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "parser/ast_fields.hpp"
#include "parser/range_steps.hpp"
#include "support/overloaded.hpp"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Arena.

namespace {
// Sizes of arena blocks: the first block is 16 KiB, and a block is larger only when the total
// already reserved is, up to 4 MiB unless a single request needs more.
constexpr std::size_t first_block_size = 16 * 1024;
constexpr std::size_t max_block_size = 4 * 1024 * 1024;

std::uintptr_t align_up(std::uintptr_t value, std::size_t alignment) {
  // The alignment must be a power of two; for example, value 13 with alignment 8 gives (13 + 7) &
  // ~7 = 16.
  return (value + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
}
}  // namespace

void* Arena::allocate_in_new_block(std::size_t bytes, std::size_t alignment) {
  // Blocks grow with the arena, so a large tree takes few blocks.
  std::size_t size = std::clamp<std::size_t>(reserved_, first_block_size, max_block_size);
  // An oversized request still fits after the header and the worst-case alignment padding.
  size = std::max(size, bytes + alignment + sizeof(Block));
  auto* block = static_cast<Block*>(allocate_bytes(size, alignof(std::max_align_t)));
  // The new block goes at the head of the list, and `release` frees the whole list; whatever space
  // was left in the previous block is no longer used.
  block->next = blocks_;
  block->size = size;
  blocks_ = block;
  reserved_ += size;
  cursor_ = reinterpret_cast<char*>(block) + sizeof(Block);
  limit_ = reinterpret_cast<char*>(block) + size;
  auto cursor = align_up(reinterpret_cast<std::uintptr_t>(cursor_), alignment);
  cursor_ = reinterpret_cast<char*>(cursor + bytes);
  return reinterpret_cast<void*>(cursor);
}

void Arena::add_cleanup(void (*destroy)(void*) noexcept, void* object) {
  // The cleanup record is itself allocated in the arena and pushed at the head of the list, so
  // `release` runs the destructors newest first.
  auto* cleanup = static_cast<Cleanup*>(allocate(sizeof(Cleanup), alignof(Cleanup)));
  cleanup->destroy = destroy;
  cleanup->object = object;
  cleanup->next = cleanups_;
  cleanups_ = cleanup;
}

void Arena::release() noexcept {
  // Destructors run before any block is freed, because the records and the objects they name may
  // lie in those blocks.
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
  // With nothing reserved, the next block is clamped back up to first_block_size.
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
  // A borrowed reference is returned as it is; an owned token gets a fresh arena copy, so later
  // changes to the copy leave the original alone.
  if (!is_owned()) return *this;
  return make_owned_token(arena, get()->kind, get()->start, get()->end);
}

void TokenRef::wrap_as_unknown(Arena& arena, DiagnosticCode code) {
  if (Token* token = owned_token()) {
    // The old kind is moved out, leaving a default kind behind, so that it can become the inner
    // kind of the Unknown written back into the same token.
    TokenKind kind = std::exchange(token->kind, TokenKind());
    token->kind = TokenKind::unknown(std::move(kind), token->start, token->end, code);
    return;
  }
  // A borrowed token is not changed: this reference is pointed at a new owned Unknown token over
  // the same bytes instead.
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

template <class Family, class Alternative>
Family* make_with_height(Arena& arena, const Alternative& fields, std::uint32_t height) {
  // Every recovery node is marked repaired, so the diagnostics walk visits it; an unrepaired
  // subtree is skipped.
  Family* node = make_node<Family>(arena, fields);
  node->height = height;
  node->repaired = true;
  return node;
}

}  // namespace

Statement* Statement::unknown(Arena& arena, TokenRef token, DiagnosticCode code) {
  Unknown unknown{arena.list<TokenRef>(std::array{token}), one_diagnostic(arena, token->start, token->end, code)};
  return make_with_height<Statement>(arena, unknown, 1);
}

Expression* Expression::unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code) {
  return make_with_height<Expression>(arena, Unknown{nullptr, tokens, diagnostic_over(arena, tokens, code)}, 1);
}

Expression* Expression::wrap_as_unknown(Arena& arena, Expression* inner, List<TokenRef> tokens, DiagnosticCode code) {
  // The wrapper is one level above its inner node; for example, an inner node of height 3 gives a
  // wrapper of height 4.
  return make_with_height<Expression>(arena, Unknown{inner, tokens, diagnostic_over(arena, tokens, code)},
                               inner->height + 1);
}

Expression* Expression::unknown_range(Arena& arena, std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
  // The only token is a zero-width placeholder with a default kind, which gives the node its
  // start..end range.
  List<TokenRef> tokens = arena.list<TokenRef>(std::array{make_owned_token(arena, TokenKind(), start, end)});
  return make_with_height<Expression>(arena, Unknown{nullptr, tokens, one_diagnostic(arena, start, end, code)}, 1);
}

Expression* expression_expected(Arena& arena, std::uint64_t offset) {
  return Expression::unknown_range(arena, offset, offset, DiagnosticCode::ExpressionExpected);
}

Pattern* Pattern::unknown(Arena& arena, List<TokenRef> tokens, DiagnosticCode code) {
  return make_with_height<Pattern>(arena, Unknown{nullptr, tokens, diagnostic_over(arena, tokens, code)}, 1);
}

Pattern* Pattern::wrap_as_unknown(Arena& arena, Pattern* inner, List<TokenRef> tokens, DiagnosticCode code) {
  return make_with_height<Pattern>(arena, Unknown{inner, tokens, diagnostic_over(arena, tokens, code)},
                                   inner->height + 1);
}

Pattern* pattern_expected(Arena& arena, std::uint64_t offset) {
  List<TokenRef> tokens = arena.list<TokenRef>(std::array{make_owned_token(arena, TokenKind(), offset, offset)});
  return make_with_height<Pattern>(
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

namespace detail {

namespace {

// Follows the steps from `node` on one side of its range (`side`: its start or its end) to the
// first node with a cached range or the first step that stops.
template <class Node, class Steps>
std::uint64_t follow(const Node* node, const Steps& steps, std::uint64_t ByteRange::*side) {
  for (;;) {
    // The walk is a loop rather than recursion; it stops at the first node whose range is cached,
    // or at a step with no next node, whose `at` is the offset.
    if (node->range_known) return node->cached_range().*side;
    const Step<Node> step = visit_node(steps, *node);
    if (step.next == nullptr) return step.at;
    node = step.next;
  }
}

}  // namespace

std::uint64_t pattern_start(const Pattern* p) { return follow(p, pattern_start_steps, &ByteRange::start); }
std::uint64_t pattern_end(const Pattern* p) { return follow(p, pattern_end_steps, &ByteRange::end); }
std::uint64_t expression_start(const Expression* e) { return follow(e, expression_start_steps, &ByteRange::start); }
std::uint64_t expression_end(const Expression* e) { return follow(e, expression_end_steps, &ByteRange::end); }

}  // namespace detail

namespace {

using detail::expression_end;
using detail::expression_start;
using detail::pattern_end;
using detail::pattern_start;

ByteRange statement_range(const Statement& s) { return visit_node(detail::statement_ranges, s); }

}  // namespace

ByteRange Expression::computed_range() const {
  return ByteRange{expression_start(this), expression_end(this)};
}

ByteRange Pattern::computed_range() const {
  return ByteRange{pattern_start(this), pattern_end(this)};
}

ByteRange Statement::computed_range() const {
  return statement_range(*this);
}

ByteRange range_of(const Iterable& iterable) {
  if (const auto* expression = std::get_if<Expression*>(&iterable)) return (*expression)->range();
  // A Range iterable runs from the start of its start node to the end of its end node.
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
  // The list is emptied once it has been handed over, so a second walk over the same node appends
  // nothing again.
  list.count = 0;
  collector.append(moved);
}

// A repaired node's range as the walk leaves it: from its own fields, since the range the parser
// cached may cover an Unknown that the walk has since replaced by its inner node.
template <class Node>
void recache_range(Node& node) {
  // Clearing the flag first keeps `follow` from stopping at this node's own stale cached range.
  node.range_known = false;
  node.cache_range(node.range());
}

// The visitor that fields::of drives over a node: each child is passed by reference, so an Unknown
// child can be replaced in its parent's field, and the open, close and offset calls are ignored.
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
  // Returns false for a node that is not an Unknown, so the caller walks that node's fields
  // instead.
  if (unknown == nullptr) return false;
  append_diagnostics(unknown->diagnostics, collector);
  for (TokenRef token : unknown->tokens) collect_diagnostics(token, collector);
  if (unknown->inner != nullptr) {
    Node* inner = unknown->inner;
    collect_diagnostics(inner, collector);
    // The parent's field now points at the inner node, and the Unknown drops out of the tree; an
    // Unknown with no inner node stays in place with a recomputed range.
    slot = inner;
    return true;
  }
  recache_range(*slot);
  return true;
}

}  // namespace

void collect_diagnostics(TokenRef token, DiagnosticsCollector& collector) {
  Token* owned = token.owned_token();
  // Only owned tokens can carry an Unknown kind here; borrowed tokens are left untouched.
  if (owned == nullptr) return;
  if (auto* unknown = owned->kind.get_if<TokenKind::Unknown>()) {
    collector.append(unknown->diagnostics());
    // The box keeps the inner kind alive while the Unknown it sits in is replaced.
    Box<UnknownInfo> info = std::move(unknown->info);
    // The token keeps its inner kind, so a later walk finds no Unknown and appends nothing.
    owned->kind = std::move(info->inner);
  }
}

// A subtree without repairs has no diagnostics and no Unknown, and the parser cached its ranges.
void collect_diagnostics(Expression*& slot, DiagnosticsCollector& collector) {
  if (!slot->repaired) return;
  if (walk_unknown(slot, collector)) return;
  Walker walker{collector};
  fields::of(walker, *slot);
  // The range is recomputed after the fields are walked, since a child may have been replaced by
  // its inner node.
  recache_range(*slot);
}

void collect_diagnostics(Pattern*& slot, DiagnosticsCollector& collector) {
  if (!slot->repaired) return;
  if (walk_unknown(slot, collector)) return;
  Walker walker{collector};
  fields::of(walker, *slot);
  recache_range(*slot);
}

void collect_diagnostics(Statement* statement, DiagnosticsCollector& collector) {
  if (!statement->repaired) return;
  // A statement Unknown has no inner node to unwrap: its own diagnostics are taken, then its
  // fields are walked for its tokens' diagnostics.
  if (auto* unknown = statement->get_if<Statement::Unknown>()) append_diagnostics(unknown->diagnostics, collector);
  Walker walker{collector};
  fields::of(walker, *statement);
  recache_range(*statement);
}

void collect_diagnostics(Script& script, DiagnosticsCollector& collector) {
  // The collector receives the statements' diagnostics first, then the value's, then the end
  // token's, which may be the synthetic end token made by parse_script.
  for (Statement* statement : script.statements) collect_diagnostics(statement, collector);
  if (script.value != nullptr) collect_diagnostics(script.value, collector);
  if (script.end) collect_diagnostics(script.end, collector);
}

}  // namespace ostrel
