// The grammar's machinery, private to the parser: the stream, precedence levels, the named
// choices the rules take, and the rules themselves (defined in the rooms that grammar.hpp lists).
//
// Every grammar function ends in one of three outcomes: success (a node, its tokens consumed),
// backtrack (null, the position where it was) or hard failure (null with failed() set; the whole
// parse gives up and the driver reports ParserError). Repairs live in the tree until the
// diagnostics walk, so an alternative that backtracks leaves no trace.
//
// The parsers are pure functions of (stream, position, parameters), so results are memoised by
// position where the grammar would otherwise parse the same tokens again after a backtrack; the
// tree and its diagnostics are the same as without the memo, and the cost stays linear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <type_traits>

#include "diagnostic/collector.hpp"
#include "lexer/token.hpp"
#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "parser/parser.hpp"
#include "support/hash_index.hpp"
#include "support/memory.hpp"
#include "support/stack_run.hpp"

namespace ostrel {

// Binding powers for precedence climbing, lowest first. An operator is taken into an operand
// only when it binds tighter than the operand's minimum.
enum class Precedence : std::uint8_t {
  Lowest = 0,            // no operator; as a minimum it takes every operator
  Conditional = 30,      // ? :  (and prefix ?)
  Coalesce = 50,         // ??
  Or = 60,               // || or
  And = 70,              // && and
  Equality = 90,         // == != =~ !~
  Comparison = 100,      // > >= < <= in not in
  Is = 120,              // is
  Range = 140,           // .. ..<
  SliceBound = 142,      // the minimum of a slice bound: everything that binds tighter than a range
  Additive = 170,        // + -  (and prefix + -)
  Multiplicative = 180,  // * / %
  Negation = 190,        // ! not  (prefix, also read as infix)
  Power = 200,           // ^
};

// Binding power of a token for precedence climbing.
struct BindingPower {
  Precedence precedence = Precedence::Lowest;  // Lowest: not an operator
  bool prefix = false;
  bool right_associative = false;
};

namespace detail {
// The operator table: every token that binds, with its level, whether it also starts a prefix
// expression (`prefix`) or only joins two operands (`infix`), and which way it groups. Every
// other token binds nothing.
constexpr BindingPower operator_power(Operator op) noexcept {
  constexpr bool prefix = true, infix = false;
  constexpr bool right = true, left = false;
  switch (op) {
    case Operator::Question: return {Precedence::Conditional, prefix, right};
    case Operator::QuestionQuestion: return {Precedence::Coalesce, infix, left};
    case Operator::OrOr: return {Precedence::Or, infix, left};
    case Operator::AndAnd: return {Precedence::And, infix, left};
    case Operator::Equal: case Operator::NotEqual: case Operator::Matches: case Operator::NotMatches:
      return {Precedence::Equality, infix, left};
    case Operator::Greater: case Operator::GreaterEqual: case Operator::Less: case Operator::LessEqual:
      return {Precedence::Comparison, infix, left};
    case Operator::DotDot: case Operator::DotDotLess: return {Precedence::Range, infix, left};
    case Operator::Plus: case Operator::Minus: return {Precedence::Additive, prefix, left};
    case Operator::Star: case Operator::Slash: case Operator::Percent:
      return {Precedence::Multiplicative, infix, left};
    case Operator::Bang: return {Precedence::Negation, prefix, left};
    case Operator::Caret: return {Precedence::Power, infix, right};
    default: return {};
  }
}
constexpr BindingPower keyword_power(Keyword keyword) noexcept {
  constexpr bool prefix = true, infix = false;
  constexpr bool left = false;
  switch (keyword) {
    case Keyword::Or: return {Precedence::Or, infix, left};
    case Keyword::And: return {Precedence::And, infix, left};
    case Keyword::In: case Keyword::NotIn: return {Precedence::Comparison, infix, left};
    case Keyword::Is: return {Precedence::Is, infix, left};
    case Keyword::Not: return {Precedence::Negation, prefix, left};
    default: return {};
  }
}
// Looked up by number on every token of every operator chain: a table, not a switch.
inline constexpr auto operator_powers = [] {
  std::array<BindingPower, 256> table{};
  for (std::size_t i = 1; i <= operator_count; ++i) table[i] = operator_power(static_cast<Operator>(i));
  return table;
}();
inline constexpr auto keyword_powers = [] {
  std::array<BindingPower, 256> table{};
  for (std::size_t i = 0; i < keyword_count; ++i) table[i] = keyword_power(static_cast<Keyword>(i));
  return table;
}();
}  // namespace detail

// A token's tag and the byte after it: an operator's or a keyword's number (meaningless for the
// other tags, whose table rows are alike throughout). Tables by these two answer in one load.
struct TokenHead {
  std::uint8_t tag;
  std::uint8_t number;
};
inline TokenHead token_head(const TokenKind& kind) noexcept {
  static_assert(offsetof(TokenKind::OperatorToken, op) == 1 && offsetof(TokenKind::KeywordToken, keyword) == 1,
                "the number is the byte after the tag");
  TokenHead head;
  std::memcpy(&head, static_cast<const void*>(&kind), sizeof head);
  return head;
}
template <class T>
using TokenTable = std::array<std::array<T, 256>, token_tag_count>;

namespace detail {
inline constexpr TokenTable<Precedence> token_levels = [] {
  TokenTable<Precedence> table{};
  for (std::size_t i = 0; i < 256; ++i) {
    table[static_cast<std::size_t>(TokenTag::OperatorToken)][i] = operator_powers[i].precedence;
    table[static_cast<std::size_t>(TokenTag::KeywordToken)][i] = keyword_powers[i].precedence;
  }
  return table;
}();
}  // namespace detail

// The level of precedence_of(kind), in one load: where a chain asks only whether a token binds
// tighter than its minimum.
inline Precedence binding_level(const TokenKind& kind) noexcept {
  const TokenHead head = token_head(kind);
  return detail::token_levels[head.tag][head.number];
}

inline BindingPower precedence_of(const TokenKind& kind) noexcept {
  if (const auto* op = kind.get_if<TokenKind::OperatorToken>()) {
    return detail::operator_powers[static_cast<std::uint8_t>(op->op)];
  }
  if (const auto* keyword = kind.get_if<TokenKind::KeywordToken>())
    return detail::keyword_powers[static_cast<std::uint8_t>(keyword->keyword)];
  return {};
}

// The minimum of an infix operator's right operand: right-associative operators take their own
// level again, so `a ^ b ^ c` and `a ? b : c ? d : e` group to the right.
constexpr Precedence right_operand_minimum(BindingPower power) noexcept {
  auto level = static_cast<std::uint8_t>(power.precedence);
  return static_cast<Precedence>(power.right_associative ? level - 1 : level);
}

// The choices a rule is told by its caller.
enum class Ranges : bool { Forbidden, Allowed };      // may `pratt` answer `a..b` as a Range
enum class Underscore : bool { Forbidden, Allowed };  // is `_` a plain name here
enum class Global : bool { Forbidden, Allowed };      // is `global` a plain name here
enum class PatternMode : bool { Binding, Rebinding };  // `let`, `for`, `is` and cases bind; rebinds assign
enum class TrailingValue : bool { Kept, AsStatement };  // a block's last expression: its value, or a statement
enum class TypeArguments : bool { None, ExactlyOne };  // `x::type()` takes none, `type(x)` one
enum class StreamEnd : bool { KeepsElement, DropsElement };  // an element the stream ends after
enum class Sync : bool { Expression, Pattern };        // whose synchronisation tokens

// What `pratt` yields: an expression, or a range where ranges are allowed. The range is made as
// the Iterable that a loop or an array element keeps, so neither copies it.
struct Operand {
  Expression* expression = nullptr;
  Iterable* range = nullptr;  // holds a Range
  explicit operator bool() const noexcept { return expression != nullptr || range != nullptr; }
};

struct StatementsAndExpression {
  List<Statement*> statements;
  Expression* value = nullptr;
};

StatementsAndExpression construct_statements_and_expression(List<Statement*> statements, Expression* value);

class Checkpoint;

// The prefix rule's reads by position. Reads start at increasing positions and come back, if at
// all, mostly to one of the last few started: while they do, a log sorted by position answers,
// one entry per read. The first question it cannot answer from its last entries, and the first read
// behind the furthest start, turn it into a table with a slot per token, filled from the log; so
// every question costs a constant either way.
class PrefixMemo {
 public:
  struct Read {
    Expression* result;
    std::uint32_t end;
  };
  // A read that starts at `position`; its handle goes to `finish` with the same position (the
  // log may have become a table in between).
  std::uint32_t start(std::uint32_t position, std::uint32_t count) {
    if (!dense() && position >= frontier_) {
      // Names and literals read without the memo, so about one token in twenty starts a read
      // here; a script denser in them grows the log.
      if (log_.capacity() == 0) log_.reserve(count / 16 + 8);
      log_.push_back(Entry{position, 0, nullptr});
      frontier_ = position + 1;
      return static_cast<std::uint32_t>(log_.size() - 1);
    }
    if (!dense()) make_dense(count);
    return position;
  }
  void finish(std::uint32_t position, std::uint32_t handle, Expression* result, std::uint32_t end) {
    if (!dense()) {
      log_[handle].end = end + 1;
      log_[handle].result = result;
      return;
    }
    ends_[position] = end + 1;
    results_[position] = result;
  }
  // The finished read from `position`, if there is one.
  bool find(std::uint32_t position, std::uint32_t count, Read& out) {
    if (!dense()) {
      if (position >= frontier_) return false;
      constexpr std::size_t window = 8;
      for (std::size_t i = log_.size(), seen = 0; i-- > 0 && seen < window; ++seen) {
        const Entry& entry = log_[i];
        if (entry.position < position) return false;  // the log holds every start since
        if (entry.position == position) {
          if (entry.end == 0) return false;
          out = Read{entry.result, entry.end - 1};
          return true;
        }
      }
      make_dense(count);
    }
    if (ends_[position] == 0) return false;
    out = Read{results_[position], ends_[position] - 1};
    return true;
  }
  // Forgets every read and keeps the memory, for the next stream.
  void clear() noexcept {
    log_.clear();
    ends_.clear();
    results_.clear();
    frontier_ = 0;
  }
  void swap(PrefixMemo& other) noexcept {
    log_.swap(other.log_);
    ends_.swap(other.ends_);
    results_.swap(other.results_);
    std::swap(frontier_, other.frontier_);
  }

 private:
  struct Entry {
    std::uint32_t position;
    std::uint32_t end;  // plus one; 0 while the read is open
    Expression* result;
  };
  bool dense() const noexcept { return !ends_.empty(); }
  void make_dense(std::uint32_t count) {
    ends_.assign(count + 1, 0);
    results_.assign(count + 1, nullptr);
    for (const Entry& entry : log_) {
      ends_[entry.position] = entry.end;
      results_[entry.position] = entry.result;
    }
    log_.clear();
  }

  Vector<Entry> log_;
  std::uint32_t frontier_ = 0;  // past every start in the log
  Vector<std::uint32_t> ends_;  // plus one; 0: not read
  Vector<Expression*> results_;
};

// How a RereadMemo keeps its log: each entry its key and its value.
template <class Value>
struct PlainLog {
  struct Entry {
    std::uint64_t key;
    Value value;
  };
  static Entry entry(std::uint32_t, std::uint64_t key, const Value& value) noexcept { return Entry{key, value}; }
  static std::uint64_t key(const Entry& entry) noexcept { return entry.key; }
  static Value value(const Entry& entry) noexcept { return entry.value; }
};

// A log for a node and the position it ends at, under keys made of the position shifted by
// `TagBits` and a tag below it: 16 bytes an entry rather than 24, the tag kept in the low bits
// of the node's address (nodes lie at multiples of 8).
template <class Value, unsigned TagBits>
struct TaggedNodeLog {
  static_assert(TagBits <= 3, "nodes are aligned to 8 bytes");
  using Node = std::remove_pointer_t<decltype(Value::result)>;
  static constexpr std::uintptr_t mask = (std::uintptr_t{1} << TagBits) - 1;
  struct Entry {
    std::uintptr_t word;  // the node's address, or 0, with the tag
    std::uint32_t position;
    std::uint32_t end;
  };
  static Entry entry(std::uint32_t position, std::uint64_t key, const Value& value) noexcept {
    return Entry{reinterpret_cast<std::uintptr_t>(value.result) | (key & mask), position, value.end};
  }
  static std::uint64_t key(const Entry& entry) noexcept {
    return (std::uint64_t{entry.position} << TagBits) | (entry.word & mask);
  }
  static Value value(const Entry& entry) noexcept {
    return Value{reinterpret_cast<Node*>(entry.word & ~mask), entry.end};
  }
};

// Results of a rule by (position, parameters), for a rule that a backtrack may bring the parser
// back to. A call at a position past every stored one cannot have been made before, so it is
// only appended to a log; the table over the log is built when a call comes back to a position
// already passed. Valid input almost never does, so its reads cost an append and no hashing.
template <class Value, class Log = PlainLog<Value>>
class RereadMemo {
 public:
  // The value stored for `key` (whose position is `position`), or null.
  Value* find(std::uint32_t position, std::uint64_t key) {
    if (position >= frontier_) return nullptr;
    for (; indexed_ < log_.size(); ++indexed_) index_.insert(Log::key(log_[indexed_]), Log::value(log_[indexed_]));
    return index_.find(key);
  }
  // Room for this many values before the log first grows (a grown log has touched its old
  // memory and the new at once).
  void reserve(std::size_t values) { log_.reserve(values); }
  // Stores a value under a key that is not stored yet.
  void insert(std::uint32_t position, std::uint64_t key, Value value) {
    log_.push_back(Log::entry(position, key, value));
    if (position >= frontier_) frontier_ = position + 1;
  }
  // Forgets every value and keeps the log's memory, for the next stream.
  void clear() noexcept {
    log_.clear();
    indexed_ = 0;
    if (!index_.empty()) index_ = KeyedMemo<Value>{};
    frontier_ = 0;
  }
  void swap(RereadMemo& other) noexcept {
    log_.swap(other.log_);
    std::swap(indexed_, other.indexed_);
    std::swap(index_, other.index_);
    std::swap(frontier_, other.frontier_);
  }

 private:
  Vector<typename Log::Entry> log_;
  std::size_t indexed_ = 0;
  KeyedMemo<Value> index_;
  std::uint32_t frontier_ = 0;  // past every stored position
};

class Parser {
 public:
  // The tokens must stay where they are until the tree is released.
  Parser(Arena& arena, const Token* tokens, std::size_t count, StackLimit stack = {});
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser();

  // The stream.
  std::size_t position() const noexcept { return static_cast<std::size_t>(cursor_ - tokens_); }
  // The current position of the current stream, to come back to.
  Checkpoint checkpoint() noexcept;
  // The token `ahead` places after the current one, or null past the end. Compared as addresses,
  // so that a place past the end is never formed as a pointer.
  // A token inside the list is never null: said to the compiler, the callers' null tests of a
  // token found then cost nothing.
  const Token* peek(std::size_t ahead = 0) const noexcept {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(cursor_) + ahead * sizeof(Token);
    if (at >= reinterpret_cast<std::uintptr_t>(end_)) return nullptr;
    if (at == 0) __builtin_unreachable();
    return reinterpret_cast<const Token*>(at);
  }
  TokenRef advance() noexcept { return TokenRef::borrowed(cursor_++); }
  // Where a missing piece goes: the end of the last consumed token, else the start of the
  // current one, else 0.
  std::uint64_t insertion_position() const noexcept;

  // A hard failure ended the parse; the position of the main stream when it happened.
  bool failed() const noexcept { return failed_; }
  std::uint32_t deepest_nesting() const noexcept { return deepest_; }
  bool failure_recorded() const noexcept { return failure_recorded_; }
  std::size_t failure_position() const noexcept { return failure_position_; }
  // Ends the whole parse.
  void fail() noexcept;
  Arena& arena() noexcept { return arena_; }

  // Makes a node in the arena; a node deeper than max_tree_depth fails the parse.
  template <class Node, class Alternative>
  Node* make(const Alternative& alternative);
  template <class Node>
  Node* checked(Node* node);
  // `make` for a node with no child whose tokens are borrowed from the stream, of a kind that
  // reads its range from those tokens: height one, nothing repaired, without walking the fields.
  template <class Node, class Alternative>
  Node* make_plain(const Alternative& alternative);
  // `checked` for a node whose kind the caller knows: the same figures without dispatching on it.
  template <class Node, class Alternative>
  Node* checked_as(NodeOf<Node, Alternative>* node);

  // Recovery.
  // token_or_insert(op) -> op~
  // Inline: nearly every call finds the operator, and the repair is a call of its own.
  TokenRef token_or_insert(Operator op, DiagnosticCode code) {
    if (const Token* next = peek(); next != nullptr && next->kind.is_operator(op)) return advance();
    return insert_operator(op, code);
  }

  // Expressions.
  Expression* expression();
  Expression* expression_again();
  Expression* basic_expression();
  Expression* unknown_expression();
  Operand pratt(Ranges ranges, Precedence minimum);
  // The first operand of a chain: a leaf that an operator follows, or one read by memoised_prefix.
  enum class Leading : bool { Prefix, Leaf };
  Operand pratt_chain(Ranges ranges, Precedence minimum, Leading leading);
  [[gnu::always_inline]] inline Expression* leaf_operand(const Token& token);
  Expression* memoised_prefix();
  TokenRef variable_token(Underscore underscore, Global global);

  // Statements and blocks.
  Statement* statement();
  StatementsAndExpression statements_and_expression();
  bool at_block_close();
  Expression* statements_then_value(StackRun<Statement*>& statements);
  Expression* block_expression();
  Expression* block_expression_no_expr();
  Expression* if_expression();
  Expression* while_expression();
  Expression* loop_expression();
  Expression* for_in_expression();
  Expression* match_expression();

  // Patterns.
  Pattern* or_pattern(PatternMode mode);
  ParameterList* parameter_list();

  // Records, arrays and argument lists.
  Expression* record_like();
  Expression* array();

 private:
  struct Memo {
    Expression* result;
    std::uint32_t end;
  };
  struct PatternMemo {
    Pattern* result;
    std::uint32_t end;
  };
  // A chain of operations that could not be continued from a position: it failed there at this
  // nesting depth with a left operand of this height, and fails again wherever neither is larger.
  struct ChainFailure {
    std::uint32_t depth;
    std::uint32_t height;
  };
  // The memos and tables of one token list; where the parser stands in it is the parser's own
  // (`cursor_`), kept apart from these so that reading a token costs no extra load.
  struct Stream {
    const Token* tokens = nullptr;
    std::uint32_t count = 0;
    // Results by (position, rule); the prefix rule has a dense table of its own: the end of each
    // read plus one (0: not read yet) apart from its result, which is looked at only after a read.
    PrefixMemo prefix;
    // Keys: the position, then the rule in 3 bits.
    RereadMemo<Memo, TaggedNodeLog<Memo, 3>> rules;
    // Patterns by (position, mode): a statement that starts with one is first read as a rebinding
    // and re-read when that backtracks, at every retry of the statement loop.
    // Keys: the position, then the mode in 1 bit.
    RereadMemo<PatternMemo, TaggedNodeLog<PatternMemo, 1>> patterns;
    // Interpolated strings by the position of their token: a string read again after a backtrack
    // keeps the expressions of its first read.
    RereadMemo<List<Expression*>> interpolations;
    // Continuations of operation chains known to fail, by (position, ranges, minimum); and the
    // continuation positions the open pratt calls have passed, innermost last.
    KeyedMemo<ChainFailure> chain_failures;
    struct ChainStep {
      std::uint64_t key;
      std::uint32_t height;  // of the left operand there
    };
    Vector<ChainStep> chain_positions;
    // For each position, the index of the next synchronisation token of unknown_expression and
    // of unknown_pattern (computed on first use).
    Vector<std::uint32_t> expression_sync;
    Vector<std::uint32_t> pattern_sync;
    TokenRef* borrowed = nullptr;  // in the arena: a borrowed reference to every token
    // Forgets everything read from the tokens and keeps the memory, for the next ones.
    void forget() noexcept {
      prefix.clear();
      rules.clear();
      patterns.clear();
      interpolations.clear();
      if (!chain_failures.empty()) chain_failures = KeyedMemo<ChainFailure>{};
      chain_positions.clear();
      expression_sync.clear();
      pattern_sync.clear();
      borrowed = nullptr;
    }
  };
  enum class Rule : std::uint8_t { Block, If, While, Loop, For, Match };
  friend struct DepthGuard;
  friend class Checkpoint;

  void reset(std::size_t position) noexcept { cursor_ = tokens_ + position; }
  // The stream the rules read from now on, from `cursor`.
  void enter(const Token* tokens, std::size_t count, const Token* cursor) noexcept {
    tokens_ = tokens;
    end_ = tokens + count;
    cursor_ = cursor;
  }

  template <class F>
  Expression* memoised(Rule rule, F&& parse);

  TokenRef inserted(TokenKind kind, std::uint64_t at, DiagnosticCode code);
  TokenRef insert_operator(Operator op, DiagnosticCode code);
  List<TokenRef> borrowed_span(std::size_t from, std::size_t to);
  // The tokens from `from` up to the current one. A rule keeps where it started as a pointer and
  // turns it into a position only on this path, which repairs take.
  List<TokenRef> borrowed_since(const Token* from) {
    return borrowed_span(static_cast<std::size_t>(from - tokens_), position());
  }
  template <class... Tokens>
  List<TokenRef> tokens_of(Tokens... tokens);

  bool at_operator(Operator op, std::size_t ahead = 0) const noexcept;
  bool at_keyword(Keyword keyword, std::size_t ahead = 0) const noexcept;
  bool json_record_start() const noexcept;
  std::uint32_t next_sync(Sync whose);

  // Placeholder rule: `expression` (or `or_pattern`), else a placeholder when the next token is
  // Eof or a stop token.
  template <class Stops>
  Expression* expression_or_placeholder(Stops stops);
  template <class Stops>
  Pattern* pattern_or_placeholder(PatternMode mode, Stops stops);

  Expression* prefix_body();
  Expression* postfix(Expression* primary);
  bool access_index(Expression*& object);
  bool extension_call(Expression*& receiver);
  Expression* additive();
  Expression* type_form();
  Expression* fn_expression();
  Expression* interpolated_string(const Token& token);
  List<Expression*> to_interpolate_expr(const Token& token);
  Expression* literal(TokenRef token);
  List<ListItem<Argument>> type_arguments(List<ListItem<Argument>> items, TokenRef type, TokenRef close,
                                          TypeArguments expected);

  List<ListItem<Argument>> argument_elements();
  struct Bracketed {
    TokenRef open;
    List<ListItem<Argument>> items;
    TokenRef close;
  };
  Bracketed array_base(Operator open, DiagnosticCode open_code, Operator close, DiagnosticCode close_code);
  Expression* json_expression();
  template <class Item, class Elide, class Read>
  List<Item> element_list(Elide elide, Read read, StreamEnd stream_end);
  bool comma_after(TokenRef& comma, StreamEnd stream_end);

  bool optional_else(ElseBlock*& out);
  struct Conditional {
    TokenRef keyword;
    Expression* condition = nullptr;
    Expression* body = nullptr;
    ElseBlock* else_block = nullptr;
  };
  bool conditional(Keyword keyword, TrailingValue body_value, Conditional& out);
  bool match_case(MatchCase& out);

  Statement* mod_statement();
  Statement* fn_statement();
  Statement* const_statement();
  Statement* bind_statement();
  Statement* rebind_statement();
  bool cannot_rebind() const noexcept;
  Statement* assign_or_expression_statement();
  TokenRef declaration_name(TokenRef keyword, DiagnosticCode missing);
  TokenRef optional_pub();

  Pattern* chained_pattern(PatternMode mode);
  Pattern* and_pattern(PatternMode mode);
  template <class Node>
  Pattern* pattern_chain(Keyword keyword, Pattern* (Parser::*operand)(PatternMode), PatternMode mode);
  Pattern* primary_pattern(PatternMode mode);
  Pattern* literal_constant_pattern();
  Pattern* literal_form();
  Pattern* binding_pattern(PatternMode mode);
  Pattern* record_pattern(PatternMode mode);
  Pattern* record_field_value(PatternMode mode, TokenRef separator);
  struct PatternList {
    TokenRef open;
    List<ListItem<PatternElement>> items;
    TokenRef close;
  };
  bool array_pattern_like(Operator open, Operator close, DiagnosticCode close_code, PatternMode element_mode,
                          PatternMode spread_mode, PatternList& out);
  Pattern* pattern_spread(PatternMode mode);
  Pattern* unknown_pattern();

  Arena& arena_;
  // The current stream: its tokens, their end and the next token to read.
  const Token* tokens_;
  const Token* end_;
  const Token* cursor_;
  Stream main_;
  Stream* stream_;
  // The last expression a statement read and gave back, for the read that follows it.
  struct ReadExpression {
    const Token* tokens = nullptr;
    const Token* start = nullptr;
    const Token* end = nullptr;
    Expression* result = nullptr;
  };
  ReadExpression last_expression_;
  // The streams of the interpolations being read, one per nesting level, kept for the next ones.
  Vector<std::unique_ptr<Stream>> inner_streams_;
  std::size_t open_inner_streams_ = 0;
  StackLimit stack_;
  // What the nesting guard asks of `stack_`, as one subtraction and one comparison: the frame
  // address less `stack_bias_` is below `stack_span_` exactly when fewer than a level and the
  // reserve remain (a span of 0 when the stack's end is unknown).
  std::uintptr_t stack_bias_ = 0;
  std::uintptr_t stack_span_ = 0;
  [[gnu::always_inline]] bool stack_short() const noexcept {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - stack_bias_ < stack_span_;
  }
  // Whether a level of grammar nesting `level` deep may open: it may be the deepest yet, and the
  // fixed bound and the stack must allow it (the stack as seen from the caller's frame). Only a
  // new deepest level can pass the fixed bound, which `deepest_` never exceeds by more than the
  // one level that fails.
  [[gnu::always_inline]] bool level_ok(std::uint32_t level) noexcept {
    if (level > deepest_) {
      deepest_ = level;
      if (level > max_parse_nesting) fail();
    }
    if (stack_short()) fail();
    return !failed_;
  }
  std::uint32_t height_bound_ = max_tree_depth;  // the fixed bound, or less when the stack is short
  std::uint32_t depth_ = 0;
  std::uint32_t deepest_ = 0;
  bool failed_ = false;
  bool failure_recorded_ = false;
  std::size_t failure_position_ = 0;
  // The stacks under every list being read (see StackRun).
  std::tuple<Vector<ListItem<Argument>>, Vector<ListItem<ArrayElement>>, Vector<ListItem<ExpressionField>>,
             Vector<ListItem<PatternField>>, Vector<ListItem<PatternElement>>, Vector<Statement*>, Vector<MatchCase>>
      scratch_;
  template <class T>
  StackRun<T> scratch_list() noexcept {
    return StackRun<T>(std::get<Vector<T>>(scratch_));
  }
};

// A position of the current stream to come back to when an alternative does not apply. It is
// restored only when asked, so an alternative that applies simply goes on from where it is.
class Checkpoint {
 public:
  explicit Checkpoint(Parser& parser) noexcept : parser_(parser), cursor_(parser.cursor_) {}
  std::size_t position() const noexcept { return static_cast<std::size_t>(cursor_ - parser_.tokens_); }
  const Token* cursor() const noexcept { return cursor_; }
  void restore() const noexcept { parser_.cursor_ = cursor_; }
  // Restores the position and answers "does not apply" for a rule that returns a node.
  std::nullptr_t backtrack() const noexcept {
    restore();
    return nullptr;
  }

 private:
  Parser& parser_;
  const Token* cursor_;
};

inline Checkpoint Parser::checkpoint() noexcept { return Checkpoint(*this); }

}  // namespace ostrel
