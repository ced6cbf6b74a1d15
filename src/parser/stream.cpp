// The stream and the parser layer: the parser's set-up, the hard failure, lookaheads, the
// synchronisation tokens, and the tokens repairs insert.
// Productions are written in the notation set out in grammar.hpp.
#include "parser/grammar.hpp"

namespace ostrel {

static_assert(std::is_trivially_destructible_v<Expression>);
static_assert(std::is_trivially_destructible_v<Pattern>);
static_assert(std::is_trivially_destructible_v<Statement>);

namespace {

bool is_string(const Token* token) {
  return token != nullptr &&
         (token->kind.is<TokenKind::PlainString>() || token->kind.is<TokenKind::InterpolatedString>());
}

}  // namespace

Parser::Parser(Arena& arena, const Token* tokens, std::size_t count, StackLimit stack)
    : arena_(arena), tokens_(tokens), end_(tokens + count), cursor_(tokens), stream_(&main_), stack_(stack) {
  main_.tokens = tokens;
  main_.count = static_cast<std::uint32_t>(count);
  // About one block-like form in a dozen tokens and one bracketed pattern in sixty-four, each read
  // once on valid input: their logs hold that many without growing.
  main_.rules.reserve(count / 12 + 8);
  main_.patterns.reserve(count / 64 + 8);
  // The later passes start about where the parse does: what remains here is theirs.
  const std::size_t remaining = stack.remaining();
  // Every rule runs below this frame and so inside the stack it lies in: a rule's frame lacks
  // room exactly when it lies less than a level and the reserve above the stack's end.
  if (remaining != ~std::size_t{0}) {
    stack_bias_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - remaining + 1;
    stack_span_ = stack_cost::parser_level + stack_cost::reserve - 1;
  }
  const std::size_t levels =
      remaining > stack_cost::reserve ? (remaining - stack_cost::reserve) / stack_cost::later_level : 0;
  if (levels < height_bound_) height_bound_ = static_cast<std::uint32_t>(levels);
}

Parser::~Parser() = default;

std::uint64_t Parser::insertion_position() const noexcept {
  if (cursor_ > tokens_) return cursor_[-1].end;
  if (cursor_ < end_) return cursor_->start;
  return 0;
}

void Parser::fail() noexcept {
  if (!failed_ && stream_ == &main_) {
    failure_position_ = position();
    failure_recorded_ = true;
  }
  failed_ = true;
}

bool Parser::at_operator(Operator op, std::size_t ahead) const noexcept { return is_op(peek(ahead), op); }
bool Parser::at_keyword(Keyword keyword, std::size_t ahead) const noexcept { return is_kw(peek(ahead), keyword); }

// json_record_start -> "{" (STRING | ISTRING) ":"   (a lookahead: nothing is consumed)
bool Parser::json_record_start() const noexcept {
  return peek(2) != nullptr && at_operator(Operator::LBrace) && is_string(peek(1)) && at_operator(Operator::Colon, 2);
}

std::uint32_t Parser::next_sync(Sync whose) {
  Stream& s = *stream_;
  const std::uint8_t fact = whose == Sync::Pattern ? PatternSync : ExpressionSync;
  // Most calls stand on a synchronisation token already (a block's `}`, the end) or a few tokens
  // before one: a short scan answers them without touching a table. Only a longer run makes the
  // table of the whole stream, once, so every call stays within a constant after it.
  constexpr std::uint32_t short_scan = 32;
  const auto here = static_cast<std::uint32_t>(position());
  const std::uint32_t limit = std::min(s.count, here + short_scan);
  for (std::uint32_t i = here; i < limit; ++i) {
    if ((facts_of(s.tokens[i].kind) & fact) != 0) return i;
  }
  if (limit == s.count) return s.count;
  Vector<std::uint32_t>& table = whose == Sync::Pattern ? s.pattern_sync : s.expression_sync;
  if (table.empty()) {
    table.resize(s.count + 1);
    table[s.count] = s.count;
    for (std::uint32_t i = s.count; i-- > 0;) table[i] = (facts_of(s.tokens[i].kind) & fact) != 0 ? i : table[i + 1];
  }
  return table[here];
}

TokenRef Parser::inserted(TokenKind kind, std::uint64_t at, DiagnosticCode code) {
  return make_owned_token(arena_, TokenKind::unknown(std::move(kind), at, at, code), at, at);
}

// Runs of stream tokens are slices of one array of borrowed references per stream, so nested
// recovery nodes over overlapping runs cost nothing per token.
List<TokenRef> Parser::borrowed_span(std::size_t from, std::size_t to) {
  Stream& s = *stream_;
  if (s.borrowed == nullptr) {
    s.borrowed = static_cast<TokenRef*>(arena_.allocate(sizeof(TokenRef) * (s.count + 1), alignof(TokenRef)));
    for (std::uint32_t i = 0; i < s.count; ++i) ::new (s.borrowed + i) TokenRef(TokenRef::borrowed(s.tokens + i));
  }
  return List<TokenRef>{s.borrowed + from, static_cast<std::uint32_t>(to - from)};
}

[[gnu::noinline]] TokenRef Parser::insert_operator(Operator op, DiagnosticCode code) {
  return inserted(TokenKind::op(op), insertion_position(), code);
}

}  // namespace ostrel
