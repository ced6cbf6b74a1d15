// Register frames and lexical scopes. Variables of all open scopes live in one stack whose
// elements never move, so a Variable* stays valid until its scope closes; names are found through
// an index that maps each name to its innermost declaration.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "emitter/status.hpp"
#include "emitter/variable.hpp"
#include "lexer/name_table.hpp"
#include "lexer/token.hpp"
#include "support/memory.hpp"

namespace ostrel {

struct Closure {
  std::uint64_t register_count = 0;
  bool is_function = false;
};

// The open register frames, innermost last.
class Closures {
 public:
  std::size_t size() const noexcept { return frames_.size(); }
  bool empty() const noexcept { return frames_.empty(); }
  Closure& operator[](std::size_t i) noexcept { return frames_[i]; }
  const Closure& operator[](std::size_t i) const noexcept { return frames_[i]; }
  Closure& back() noexcept { return frames_.back(); }

  void push(Closure frame);
  Status pop();
  // Whether a function frame is open at index `depth` or above.
  bool has_function_frame_from(std::uint64_t depth) const noexcept {
    return !frames_.empty() && innermost_function_.back() >= 0 &&
           static_cast<std::uint64_t>(innermost_function_.back()) >= depth;
  }
  // A new register of the innermost frame. Inline: it runs for most values the code computes.
  Result<Register> fresh_register() {
    if (frames_.empty()) [[unlikely]]
      return no_frame_failure();
    Closure& frame = frames_.back();
    ++frame.register_count;
    return Register{static_cast<std::uint32_t>(frame.register_count)};
  }
  // Gives the variable a register of the innermost frame if it has none yet and marks it
  // initialized.
  Result<Register> initialize_variable(Variable& variable);

 private:
  [[gnu::cold, gnu::noinline]] static Failure no_frame_failure();

  Vector<Closure> frames_;
  // For each open frame, the index of the innermost function frame at or below it (-1: none), so
  // the initialisation check does not walk the frames.
  Vector<std::int64_t> innermost_function_;
};

struct Scope {
  std::uint32_t first_variable = 0;  // its variables are the stack entries from here to the next scope's
  std::uint64_t closure_depth = 0;   // the frame its variables are declared in from now on
};

// A stack whose elements keep their addresses: fixed-size blocks, reused after pops.
template <class T>
class StableStack {
 public:
  StableStack() = default;
  StableStack(const StableStack&) = delete;
  StableStack& operator=(const StableStack&) = delete;
  StableStack(StableStack&& other) noexcept
      : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
  StableStack& operator=(StableStack&&) = delete;
  ~StableStack() {
    while (size_ > 0) pop_back();
    for (T* block : blocks_) free_bytes(block);
  }

  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return blocks_[i / block_size][i % block_size]; }
  const T& operator[](std::size_t i) const noexcept { return blocks_[i / block_size][i % block_size]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  // Constructs the new element in place from `arguments`.
  template <class... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    return emplace_made([&] { return T(std::forward<Arguments>(arguments)...); });
  }
  T& push_back(T&& value) { return emplace_back(std::move(value)); }
  // Constructs the new element in place from what `make` returns, with nothing moved.
  template <class Make>
  T& emplace_made(Make&& make) {
    if (size_ / block_size == blocks_.size()) [[unlikely]]
      add_block();
    T* slot = &(*this)[size_];
    new (slot) T(make());
    ++size_;
    return *slot;
  }
  void pop_back() noexcept {
    --size_;
    (*this)[size_].~T();
  }
  // Hands each element from `first` on to `visit`, in order, and destroys it after; the stack
  // then ends before `first`. One pass over the blocks. Should a visit throw (memory running
  // out), the elements it did not reach are destroyed all the same, each once.
  template <class Visit>
  void consume_from(std::size_t first, Visit&& visit) {
    struct Rest {
      StableStack& stack;
      std::size_t at;
      const std::size_t end;
      ~Rest() {
        for (; at < end; ++at) stack[at].~T();
      }
    } rest{*this, first, size_};
    size_ = std::min(size_, first);
    while (rest.at < rest.end) {
      T* const block = blocks_[rest.at / block_size];
      const std::size_t stop = std::min(rest.end, (rest.at / block_size + 1) * block_size);
      // Walked by address: indexing each element again cost a multiply per variable.
      for (T* element = block + rest.at % block_size; rest.at < stop; ++rest.at, ++element) {
        visit(*element);
        element->~T();
      }
    }
  }

 private:
  static constexpr std::size_t block_size = 64;
  [[gnu::noinline]] void add_block() {
    blocks_.push_back(static_cast<T*>(allocate_bytes(sizeof(T) * block_size, alignof(T))));
  }
  Vector<T*> blocks_;
  std::size_t size_ = 0;
};

// The open lexical scopes, innermost last.
class Scopes {
 public:
  std::size_t size() const noexcept { return scopes_.size(); }
  bool empty() const noexcept { return scopes_.empty(); }
  const Scope& operator[](std::size_t i) const noexcept { return scopes_[i]; }
  const Scope& innermost() const noexcept { return scopes_.back(); }

  void push_scope(std::uint64_t closure_depth);
  // Changes the frame of the variables declared in the innermost scope from now on; those already
  // declared keep theirs. A for loop's scope belongs to the loop frame, but the names bound while
  // its iterable runs belong to the enclosing one.
  void set_innermost_depth(std::uint64_t closure_depth) noexcept { scopes_.back().closure_depth = closure_depth; }

  // The number of a name, the same for all of its occurrences during the compile; the name is
  // added the first time it is seen. Its bytes are hashed here only, so a caller that looks one
  // name up more than once asks for its number once. No variable is ever found by the empty name.
  NameId intern(std::string_view name);
  // The same for an identifier token, by the number the lexer gave it when it has one.
  NameId intern(const TokenKind::Identifier& identifier) { return intern(identifier.text(), identifier.number); }
  // The same for a name whose token stored `number` (see TokenKind::Identifier::number).
  NameId intern(std::string_view name, std::uint32_t number) {
    const NameId id = lexer_number(number);
    return id != no_name ? id : intern(name);
  }
  // Takes over the lexer's table, whose numbers the tokens carry; before any name is interned.
  void adopt_names(NameTable&& names);

  // Appends a variable to the innermost scope (which must exist) and returns it. A named variable
  // becomes findable unless the innermost scope already holds that name, so the first
  // declaration in a scope wins.
  Variable& push_variable(Variable&& variable);
  // A new variable of the name with the number `id`, built in place from what `make` returns,
  // then linked into the scopes. Building it elsewhere and moving it here copied fields just
  // written one by one in wider loads, which waited on those stores. Inline: it runs for every
  // declaration.
  template <class Make>
  Variable& push_variable(NameId id, Make&& make) {
    Variable& added = variables_.emplace_made(std::forward<Make>(make));
    index_variable(added, id);
    return added;
  }
  // The same for a variable without a name, which is never findable.
  template <class Make>
  Variable& push_unnamed_variable(Make&& make) {
    Variable& added = variables_.emplace_made(std::forward<Make>(make));
    place_variable(added);
    return added;
  }

  // Closes the innermost scope: its variables, handed to `visit` in declaration order first,
  // stop being findable and are released. A name is linked into the index at most once per
  // scope, so unlinking them in this order restores the index as well as the reverse would.
  template <class Visit>
  void pop_scope(Visit&& visit) {
    if (scopes_.empty()) return;
    variables_.consume_from(scopes_.back().first_variable, [&](Variable& variable) {
      visit(variable);
      if (variable.indexed) innermost_of_name_[variable.name_id] = variable.shadowed;
    });
    scopes_.pop_back();
  }

  // Innermost scope outwards, first declaration within a scope: the variable's closure_depth and
  // the variable.
  std::optional<std::pair<std::uint64_t, Variable*>> find_variable(std::string_view name);
  std::optional<std::pair<std::uint64_t, Variable*>> find_variable(const TokenKind::Identifier& identifier) {
    const NameId id = lexer_number(identifier.number);
    return id != no_name ? find_variable(id) : find_variable(identifier.text());
  }
  std::optional<std::pair<std::uint64_t, Variable*>> find_variable(NameId id) noexcept {
    const std::uint32_t innermost = innermost_of_name_[id];
    if (innermost == 0) return std::nullopt;
    Variable& variable = variables_[innermost - 1];
    return std::pair{variable.closure_depth, &variable};
  }
  // The same search limited to the innermost scope; nothing when no scope is open.
  Variable* find_in_innermost(std::string_view name);
  Variable* find_in_innermost(const TokenKind::Identifier& identifier) {
    const NameId id = lexer_number(identifier.number);
    return id != no_name ? find_in_innermost(id) : find_in_innermost(identifier.text());
  }
  Variable* find_in_innermost(NameId id) noexcept {
    const std::uint32_t innermost = innermost_of_name_[id];
    if (innermost == 0 || scopes_.empty()) return nullptr;
    Variable& variable = variables_[innermost - 1];
    return variable.scope_index == scopes_.size() - 1 ? &variable : nullptr;
  }

 private:
  static constexpr NameId no_name = UINT32_MAX;
  // The lexer's number of a name from what its token stored, or no_name when it has none or this
  // table is not the lexer's (0, none, wraps past every number).
  NameId lexer_number(std::uint32_t stored) const noexcept { return stored - 1 < numbered_ ? stored - 1 : no_name; }

  // Puts a new variable in the innermost scope and its frame, not linked into the index; the
  // scope's index.
  std::uint32_t place_variable(Variable& variable) noexcept {
    const auto scope_index = static_cast<std::uint32_t>(scopes_.size() - 1);
    variable.scope_index = scope_index;
    variable.closure_depth = scopes_.back().closure_depth;
    variable.indexed = false;
    return scope_index;
  }
  // Links the innermost stack entry, a variable of the name with the number `id`, into the index.
  void index_variable(Variable& variable, NameId id) {
    const auto index = static_cast<std::uint32_t>(variables_.size() - 1);
    const std::uint32_t scope_index = place_variable(variable);
    const std::uint32_t current = innermost_of_name_[id];
    if (current == 0 || variables_[current - 1].scope_index != scope_index) {
      variable.name_id = id;
      variable.shadowed = current;
      variable.indexed = true;
      innermost_of_name_[id] = index + 1;
    }
  }
  // The number of a name plus one, or 0 for a name not seen yet.
  std::uint32_t name_id(std::string_view name) const { return names_.find(name, TextIndex::key(name)); }

  Vector<Scope> scopes_;
  StableStack<Variable> variables_;
  // Interned names, and for each the innermost findable declaration (stack index plus one, 0 none).
  NameTable names_;
  Vector<std::uint32_t> innermost_of_name_;
  // Names numbered by the lexer: tokens below this number carry it.
  std::uint32_t numbered_ = 0;
};

// Whether reading `variable` (of a scope with closure_depth `depth`) is allowed here. A refused
// read reports UninitializedVariable over the read and the declared-here code over the
// declaration.
bool check_variable_initialized(DiagnosticsCollector& collector, const Closures& frames, std::uint64_t start,
                                std::uint64_t end, const Variable& variable, std::uint64_t depth);

}  // namespace ostrel
