// The one way through the compile's stages. The driver runs every step; the test harnesses and
// the benchmarks run the same steps, stop after the one they look at, or time a step alone, so
// that what they test and time is what the module runs.
//
// Each step takes over what the step before handed on, and the pipeline keeps it in between:
//
//   lex     the source text      -> the token list and the name table
//   parse   the token list       -> the arena and the walked tree (the tokens stay: the tree
//                                   points into them)
//   emit    the tree, the names  -> the emitter's chunk
//   finish  the chunk            -> the serialised bytes (unless an error was kept)
//
// The compile has one diagnostic list, which every step appends to: the pipeline's collector
// holds it, except while `emit` runs, when the emitter's own collector does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "compile/compiler.hpp"
#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "emitter/emitter.hpp"
#include "emitter/status.hpp"
#include "lexer/name_table.hpp"
#include "lexer/token.hpp"
#include "parser/arena.hpp"
#include "parser/parser.hpp"
#include "support/result.hpp"
#include "support/stack.hpp"

namespace ostrel {

// The defaults are the driver's; the rest is what the tests need to look at one stage.
struct PipelineOptions {
  // Read once: every step runs on this thread, and the lexer and the parser fail as a whole
  // rather than let a later step run out of it. A harness that runs a step on a thread of its own
  // leaves it unknown (every check passes).
  StackLimit stack = StackLimit::of_this_thread();
  // How many identifiers the lexer numbers.
  std::uint32_t name_numbers = NameTable::token_number_limit;
  // Whether the emitter takes the lexer's name table over; without it, it finds every name by
  // its text (the scope tests check that both bind alike).
  bool adopt_names = true;
  // Whether the parse step walks the tree for its diagnostics (the parser's tests look at the
  // tree as the parser left it, too).
  bool walk = true;
  // Whether a kept error withholds the bytes (the lowering tests list the code of any script).
  bool withhold_bytes_on_error = true;
};

class Pipeline {
 public:
  // The source and the configuration must outlive the pipeline.
  Pipeline(std::string_view source, const CompileConfig& config, PipelineOptions options = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The steps, in order; each returns a Failure only for a broken invariant of the compiler (or
  // a step run out of order). When the lexer or the parser gives up, its error is reported (as the
  // configuration asks), the compile has ended, and the steps up to `finish` do nothing.
  // Refuses a source of 4 GiB or more, then lexes and recovers every token (lex_and_recover).
  Status lex();
  // Parses the tokens into the arena and, unless the parse failed, walks the tree, moving its
  // diagnostics into the list in walk order (every node's range is cached afterwards).
  Status parse();
  // Emits the walked script as the chunk's implicit function, into the emitter made here: it
  // takes over the name table, the diagnostic list and the stack, with room reserved up front.
  Status emit();
  // Serialises the chunk (none when the compile ended early) and hands it on with the
  // diagnostic list; the pipeline keeps nothing of either.
  Result<RawCompileResult> finish();

  // Whether the lexer or the parser gave up.
  bool ended() const { return ended_; }

  // What the steps have handed on so far.
  const TokenList& tokens() const { return tokens_; }
  ParseOutcome& parsed() { return parsed_; }
  Arena& arena() { return arena_; }
  // The compile's diagnostics so far (between steps).
  const DiagnosticList& diagnostics() const { return collector_.diagnostics; }
  // Hands those over and goes on with an empty list: for a test that looks at what each stage
  // reports apart.
  DiagnosticList take_diagnostics();

 private:
  enum class Step : std::uint8_t { Lex, Parse, Emit, Finish, Finished };
  // Whether `step` is the one due; a step run out of order is an internal failure.
  Status begin(Step step);

  std::string_view source_;
  const CompileConfig& config_;
  PipelineOptions options_;
  DiagnosticsCollector collector_;
  Step next_ = Step::Lex;
  bool ended_ = false;
  TokenList tokens_;
  NameTable names_;  // the lexer's, until the emitter takes it over
  Arena arena_;
  ParseOutcome parsed_;
  std::optional<Emitter> emitter_;
};

}  // namespace ostrel
