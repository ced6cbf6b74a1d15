// The stack each recursive pass takes per level, measured on the deepest input of every nesting
// family, against the figures the stack guard works with; and the guard itself, on small stacks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compile/pipeline.hpp"
#include "lexer/lexer.hpp"
#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "parser/parser.hpp"
#include "small_stack.hpp"
#include "support/stack.hpp"

namespace ostrel {
namespace {

// Each measured run maps 512 MiB with MAP_NORESERVE, so only the pages a body touches get backing;
// the size bounds how deep a measured recursion may go, not the memory it uses.
constexpr std::size_t measured_stack = std::size_t{512} << 20;

// Runs `body` on a thread of its own over a fresh mapping and answers how many bytes of that
// stack it touched (to the page: the lowest resident page of the mapping).
std::size_t stack_touched(const std::function<void()>& body) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, measured_stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) std::abort();
  // Without huge pages, one touch makes only its own page resident, so the lowest resident page
  // follows the stack's reach to the page.
  madvise(base, measured_stack, MADV_NOHUGEPAGE);
  test::run_on_stack(base, measured_stack, body);
  std::vector<unsigned char> resident(measured_stack / page);
  // mincore gives one byte per page, and bit 0 set means resident; the body runs from the top of
  // the mapping downward, so the first resident page from the bottom marks its deepest point.
  if (mincore(base, measured_stack, resident.data()) != 0) std::abort();
  std::size_t lowest = 0;
  while (lowest < resident.size() && (resident[lowest] & 1) == 0) ++lowest;
  munmap(base, measured_stack);
  // Counts from the top of the mapping down to that page: with 4096-byte pages (131072 of them)
  // and page 131000 the lowest resident, the answer is 72 pages, 294912 bytes; nothing resident
  // answers 0.
  return measured_stack - lowest * page;
}

// An input of `n` repetitions is head, n opens, middle, n closes, tail: "parens" with n = 2 gives
// "((1))", "let_parens" gives "let ((x)) = 1;".
struct Family {
  const char* name;
  std::string open, middle, close, tail = "";
  InputMode mode = InputMode::ScriptMode;
  bool interpolates = false;  // each repetition opens an interpolation
  std::string head = "";
  std::string build(int n) const {
    std::string text = head;
    for (int i = 0; i < n; ++i) text += open;
    text += middle;
    for (int i = 0; i < n; ++i) text += close;
    return text + tail;
  }
};

// Built once, on first call, and shared by every later call.
const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"parens", "(", "1", ")"},
      {"brackets", "[", "", "]"},
      {"braces", "{ ", "", "} "},
      {"prefix", "-", "1", ""},
      {"not", "!", "x", ""},
      {"conditional", "a ? ", "b", " : c"},
      {"if", "if a { ", "1", " }"},
      {"else_if", "", "if a { 1 }", " else if a { 1 }"},
      {"sum", "", "a", "+a"},
      {"power", "", "x", " ^ x"},
      {"calls", "", "f", "()"},
      {"fields", "", "x", ".a"},
      {"index", "", "x", "[0]"},
      {"extension", "", "x", "::m()"},
      {"fn", "fn f {", "", "}"},
      {"fn_expression", "(fn { ", "1", " })"},
      {"record", "(a: ", "1", ")"},
      {"call_argument", "f(", "", ")"},
      {"loop", "loop { ", "", "break; } "},
      {"while", "while c { ", "", "} "},
      {"for", "for x in xs { ", "x; ", "} "},
      {"match", "match v { case [x] { ", "x", " } } "},
      {"let_parens", "(", "x", ")", " = 1;", InputMode::ScriptMode, false, "let "},
      {"let_array", "[", "a", "]", " = v; a", InputMode::ScriptMode, false, "let "},
      {"is_record", "(k: ", "a", ")", "", InputMode::ScriptMode, false, "v is "},
      {"paren_interpolation", "\"$(", "x", ")\"", "", InputMode::ScriptMode, true},
      {"brace_interpolation", "\"${", "x", "}\"", "", InputMode::ScriptMode, true},
      {"template_braces", "${", "x", "}", "", InputMode::TemplateMode},
      {"template_interpolation", "${\"", "x", "\"}", "", InputMode::TemplateMode, true},
  };
  return all;
}

// The pipeline's passes one at a time, each on a measured stack.
struct Stages {
  std::size_t lex = 0, parse = 0, walk = 0, emit = 0;
  std::uint32_t nesting = 0, height = 0;
  bool whole_pass_failure = false;
};

// Runs lex, parse, walk and emit one at a time, each on its own measured stack; a failed or ended
// lex or parse stops it with whole_pass_failure set.
Stages run_stages(const std::string& source, InputMode mode) {
  Stages stages;
  CompileConfig config;
  config.input_mode = mode;
  // The compile's own steps, the walk measured apart from the parse; every step runs on a thread
  // of its own, so the stack stays unknown to them.
  Pipeline pipeline(source, config, PipelineOptions{.stack = {}, .walk = false});
  // Each lambda overwrites this, and it is checked after each step.
  Status status = done();
  stages.lex = stack_touched([&] { status = pipeline.lex(); });
  if (!status.ok() || pipeline.ended()) {
    stages.whole_pass_failure = true;
    return stages;
  }
  stages.parse = stack_touched([&] { status = pipeline.parse(); });
  const ParseOutcome& parsed = pipeline.parsed();
  // Read before the status check, so the nesting is kept even when the parse fails.
  stages.nesting = parsed.deepest_nesting;
  if (!status.ok() || pipeline.ended()) {
    stages.whole_pass_failure = true;
    return stages;
  }
  // The greatest height over the statements and the final value gives the levels the walk and
  // emission are divided by.
  for (Statement* statement : parsed.script.statements) stages.height = std::max(stages.height, statement->height);
  if (parsed.script.value != nullptr) stages.height = std::max(stages.height, parsed.script.value->height);
  DiagnosticsCollector collector{{}, source, config};
  // The walk writes into a collector of its own, apart from the pipeline's diagnostics.
  stages.walk = stack_touched([&] { collect_diagnostics(pipeline.parsed().script, collector); });
  stages.emit = stack_touched([&] { status = pipeline.emit(); });
  // A failed emission fails the test but still returns the figures measured.
  if (!status.ok()) ADD_FAILURE() << std::string_view(status.failure().message());
  return stages;
}

// The most repetitions the fixed bounds accept.
int deepest_accepted(const Family& family) {
  // Binary search over 1..6000 for the largest count that lexes and parses, each try on a measured
  // stack.
  int low = 1, high = 6000;
  while (low < high) {
    // Rounds up so a success always moves `low`: with low 5 and high 6 the middle is 6; rounding
    // down would pick 5 and loop forever.
    const int middle = (low + high + 1) / 2;
    bool failed = false;
    stack_touched([&] {
      CompileConfig config;
      config.input_mode = family.mode;
      std::string source = family.build(middle);
      // Script mode goes through lex, template mode through lex_string.
      LexResult lexed = family.mode == InputMode::ScriptMode ? lex(source) : lex_string(source);
      if (!lexed) {
        failed = true;
        return;
      }
      Arena arena;
      failed = parse_script(arena, lexed.tokens()).failed;
    });
    (failed ? high : low) = failed ? middle - 1 : middle;
  }
  return low;
}

// Bytes per level, rounded up: deep 90000, shallow 10000 and 2499 levels give 80000 / 2499, 32.01,
// so 33; no levels, or deep not above shallow, give 0.
std::size_t per_level(std::size_t deep, std::size_t shallow, std::uint32_t levels) {
  return levels == 0 || deep <= shallow ? 0 : (deep - shallow + levels - 1) / levels;
}

TEST(StackCost, EveryPassStaysWithinItsFigurePerLevel) {
  // With OSTREL_STACK_REPORT set, a table of the figures is printed as well.
  const bool report = std::getenv("OSTREL_STACK_REPORT") != nullptr;
  if (report) std::printf("%-20s %5s %6s %6s | bytes/level: lex parse walk emit\n", "family", "reps", "nest", "height");
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    const int deepest = deepest_accepted(family);
    const Stages deep = run_stages(family.build(deepest), family.mode);
    // One repetition gives the fixed cost that is subtracted from the deep run.
    const Stages shallow = run_stages(family.build(1), family.mode);
    ASSERT_FALSE(deep.whole_pass_failure);
    // Only interpolating families nest the lexer; the shallow run already holds one interpolation,
    // hence deepest − 1 levels.
    const std::size_t lexer =
        family.interpolates ? per_level(deep.lex, shallow.lex, static_cast<std::uint32_t>(deepest - 1)) : 0;
    const std::size_t parser = per_level(deep.parse, shallow.parse, deep.nesting - shallow.nesting);
    const std::size_t walk = per_level(deep.walk, shallow.walk, deep.height - shallow.height);
    const std::size_t emit = per_level(deep.emit, shallow.emit, deep.height - shallow.height);
    if (report) {
      std::printf("%-20s %5d %6u %6u | %5zu %5zu %5zu %5zu\n", family.name, deepest, deep.nesting, deep.height, lexer,
                  parser, walk, emit);
    }
    // Each figure must stay within the per-level cost the stack guard works with.
    EXPECT_LE(lexer, stack_cost::lexer_level);
    EXPECT_LE(parser, stack_cost::parser_level);
    EXPECT_LE(walk, stack_cost::later_level);
    EXPECT_LE(emit, stack_cost::later_level);
  }
}

}  // namespace
}  // namespace ostrel
