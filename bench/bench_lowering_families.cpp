// The whole pipeline on input families that stress one construct each, every family at two sizes a
// factor 4 apart: a cost that grows by more than 4 between them is superlinear. Long chains and
// deep nesting stay within the parser's depth bounds.
#include <benchmark/benchmark.h>

#include <string>

#include "compile/compiler.hpp"

namespace ostrel {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Builds one if with n else-if branches and a final else: n = 500 gives 502 branches in all.
std::string else_if_chain(std::size_t n) { return "if a { 1 }" + repeat(" else if a { 1 }", n) + " else { 2 }"; }
std::string call_chain(std::size_t n) { return "f" + repeat("(1)", n); }
std::string method_chain(std::size_t n) { return "o" + repeat(".m(1)", n); }
// Each repeated piece holds a named and a positional entry, so n/2 pieces give about n entries:
// 250'000 gives 125'000 pieces. An odd n loses one entry. The literal keeps a trailing comma
// before its parenthesis.
std::string record_literal(std::size_t n) { return "(" + repeat("a: 1, 2, ", n / 2) + ")"; }
// Each piece holds four elements (a number, a name, a spread and a range), so n/4 pieces give
// about n elements: 1'000'000 gives 250'000 pieces.
std::string array_literal(std::size_t n) { return "[" + repeat("1, x, ..y, 1..2, ", n / 4) + "]"; }
// One string of n text-and-name parts. string_call below is the same string following the name f.
std::string interpolation(std::size_t n) { return "\"" + repeat("a$x", n) + "\""; }
std::string string_call(std::size_t n) { return "f\"" + repeat("a$x", n) + "\""; }
// n identical guarded cases, each with a record pattern holding an array pattern with a rest, then
// a wildcard case.
std::string match_cases(std::size_t n) {
  return "match v {" + repeat(" case (k: 1, [a, ..b]) if a { b }", n) + " case _ { 0 } }";
}
// The names a0 to a(n-1) are distinct, followed by a rest binding.
std::string array_pattern(std::size_t n) {
  std::string names;
  for (std::size_t i = 0; i < n; ++i) names += "a" + std::to_string(i) + ", ";
  return "let [" + names + "..rest] = v;";
}
// Keys k0 to k(n-1) bound to a0 to a(n-1), closed by a rest, inside an `is` test rather than a
// declaration.
std::string record_pattern(std::size_t n) {
  std::string names;
  for (std::size_t i = 0; i < n; ++i) names += "k" + std::to_string(i) + ": a" + std::to_string(i) + ", ";
  return "v is (" + names + "..rest)";
}
// All n loops open before any closes, so nesting depth equals n and only the innermost body
// breaks.
std::string nested_loops(std::size_t n) { return repeat("loop { ", n) + repeat("break; } ", n); }
std::string nested_blocks(std::size_t n) { return repeat("{ let a = 1; ", n) + repeat("a } ", n); }
// Each function expression sits in parentheses with the next one as its body, down to a body of 1.
std::string nested_fns(std::size_t n) { return repeat("(fn { ", n) + "1" + repeat(" })", n); }
std::string nested_for(std::size_t n) { return repeat("for x in xs { ", n) + repeat("} ", n); }

// The source is generated once, outside the timed loop, and every iteration compiles it through
// the whole pipeline. A Failure ends the benchmark with its message. Diagnostics do not end it.
void BM_Family(benchmark::State& state, std::string (*generate)(std::size_t)) {
  const std::string source = generate(static_cast<std::size_t>(state.range(0)));
  CompileConfig config;
  bool bytes = false;
  for (auto _ : state) {
    auto result = compile(source, config);
    if (!result.ok()) {
      state.SkipWithError(std::string(result.failure().message()).c_str());
      return;
    }
    bytes = result->bytes.has_value();
    benchmark::DoNotOptimize(result->diagnostics.data());
  }
  // A value of 0 means the last compile produced no bytes, so the time was spent on input that
  // ended in a kept error.
  state.counters["compiled"] = bytes ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The time per iteration at the second argument divided by that at the first should stay near 4,
// as with 500 and 2000 branches here.
BENCHMARK_CAPTURE(BM_Family, else_if_chain, else_if_chain)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, call_chain, call_chain)->Arg(900)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, method_chain, method_chain)->Arg(450)->Arg(1800)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, record_literal, record_literal)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, array_literal, array_literal)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, interpolation, interpolation)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, string_call, string_call)->Arg(250'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, match_cases, match_cases)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, array_pattern, array_pattern)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, record_pattern, record_pattern)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, nested_loops, nested_loops)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, nested_blocks, nested_blocks)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, nested_fns, nested_fns)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family, nested_for, nested_for)->Arg(300)->Arg(1200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
