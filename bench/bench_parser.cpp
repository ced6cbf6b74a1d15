// Parser throughput over a generated multi-megabyte script, and parse time of nested and
// pathological inputs at growing depth (linear growth expected in every family).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "compile/pipeline.hpp"
#include "diagnostic/config.hpp"

namespace {

using namespace ostrel;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string generated_script(std::size_t bytes) {
  static const char* const chunk = R"(
let total = 0;
fn step(a, b, ..rest) {
  let (x: x, y?: y, ..others) = a;
  if x > 0 && y != nil { return x * 2 + y ^ 2 - -b; } else if x == 0 { return b ?? 1; }
  for i in 0..10 { total += i % 3; }
  while total < 100 { total = total + f(total)[0].next!; }
  match a.kind {
    case "one" if b > 1 { [1, 2, ..rest] }
    case [first, ..tail] { (first: first, tail: tail) }
    case 1..10 or @limit { "value $x and ${y + 1}" }
  }
}
let record = {"name": "x", "items": [1, 2.5, "s"], "nested": {"k": true}};
const @limit = 3;
mut_var::push(1, 2)::pop();
let text = record.name "suffix";
let check = value is (kind: "a", size: > 3) and not nil;
)";
  std::string out;
  out.reserve(bytes + 1024);
  while (out.size() < bytes) out += chunk;
  return out;
}

// The parse step alone (parse and walk), timed by hand around it: every run lexes afresh, untimed,
// as the step takes the token list over from the lex step.
void time_parse_step(const std::string& source, benchmark::State& state) {
  const CompileConfig config;
  std::size_t arena_bytes = 0, tokens = 0;
  for (auto _ : state) {
    Pipeline pipeline(source, config);
    if (!pipeline.lex().ok() || pipeline.ended()) {
      state.SkipWithError("the lex failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool parsed = pipeline.parse().ok() && !pipeline.ended();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!parsed) {
      state.SkipWithError("the parse failed");
      break;
    }
    arena_bytes = pipeline.arena().bytes_used();
    tokens = pipeline.tokens().size();
    benchmark::DoNotOptimize(pipeline.diagnostics().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  // The tree's footprint: memory first touched is time here.
  state.counters["arena_per_source_byte"] = static_cast<double>(arena_bytes) / static_cast<double>(source.size());
}

void BM_ParseScript(benchmark::State& state) {
  std::string source = generated_script(static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  time_parse_step(source, state);
}
BENCHMARK(BM_ParseScript)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// Nested inputs: family index, depth.
std::string nested(int family, std::size_t depth) {
  switch (family) {
    case 0: return repeat("(", depth) + "x" + repeat(")", depth);
    case 1: return repeat("[", depth) + "x" + repeat("]", depth);
    case 2: return repeat("{", depth) + "x" + repeat("}", depth);
    case 3: return repeat("-", depth) + "x";
    case 4: return repeat("a ? ", depth) + "a" + repeat(" : a", depth);
    case 5: return repeat("if c { ", depth) + "x" + repeat(" }", depth);
    case 6: return repeat("f({ ", depth) + "x" + repeat(" })", depth);
    case 7: return repeat("{-", depth) + "x" + repeat("}", depth);
    case 8: return repeat("\"${ ", depth) + "x" + repeat(" }\"", depth);
    case 9: return repeat("a[", depth) + "x";
    case 10: return repeat("if ", depth) + "{\"a\": 1}";
    case 11: return "if a { }" + repeat(" else if a { }", depth);
    case 12: return repeat("a+", depth) + "a";
    case 13: return "f" + repeat("()", depth);
    case 14: return repeat("(a: ", depth) + "x";
    case 15: return repeat("a ? ", depth) + "a;";
    case 16: return repeat("if c { } else ", depth) + "{\"a\": 1}";
    case 17: return repeat("a[", depth) + "x" + repeat("..]", depth);
    case 18: return repeat("x and ", depth) + "x = 1;";
    // Each key is read as a key, then again as a value when no value follows its colon.
    default: return repeat("(\"${ ", depth) + "x" + repeat(" }\": )", depth);
  }
}

const char* const family_names[] = {"parens",  "brackets",   "braces",   "prefix",     "conditional",
                                    "if",      "call_block", "neg_block", "interpolation", "open_index",
                                    "if_json", "else_if",    "flat_add", "flat_call",  "open_record", "open_conditional",
                                    "else_json", "slice_from", "and_rebind", "reread_key"};

void BM_Nested(benchmark::State& state) {
  auto family = static_cast<int>(state.range(0));
  auto depth = static_cast<std::size_t>(state.range(1));
  std::string source = nested(family, depth);
  state.SetLabel(family_names[family]);
  time_parse_step(source, state);
}

void nested_arguments(benchmark::internal::Benchmark* b) {
  for (int family = 0; family < 20; ++family) {
    // Interpolations nest as strings in the lexer too, which bounds them lower.
    std::int64_t top = family == 8 || family == 19 ? 160 : 640;
    for (std::int64_t depth : {10, 40, 160, 640}) {
      if (depth <= top) b->Args({family, depth});
    }
  }
}
BENCHMARK(BM_Nested)->Apply(nested_arguments)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
