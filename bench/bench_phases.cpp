// The C++ pipeline stage by stage over a generated program that uses the whole language
// (functions, loops, `match`, records, arrays, calls, interpolation): the unit is the one
// bench/lua_compare.py times against Lua and CPython. Each step's share (compile/pipeline.hpp,
// then the encoding) is a counter in milliseconds per compile; bytes_per_second is the whole
// pipeline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>

#include "compile/pipeline.hpp"

namespace {

// Every '@' is replaced with the copy's index, which gives each copy distinct names (area12,
// shapes12, sum12). It also gives number literals and string text, as in side: 12.
constexpr std::string_view unit_text = R"(fn area@(shape, scale) {
  let mut total = 0;
  for i in 1..scale { total += i * 2; if total > 100 { break; } }
  while total < 10 { total = total + 1; }
  match shape {
    case (kind: "square", side: s) { s * s + total }
    case (kind: "rect", w, h) if w > 0 { w * h }
    case _ { 0 }
  }
}
let shapes@ = [(kind: "square", side: @), (kind: "rect", w: 3, h: 4), (kind: "none")];
let mut sum@ = 0;
for s in shapes@ { sum@ += area@(s, @); }
print("sum ${sum@} of $(shapes@[0].kind) and @");
)";

// Whole copies are appended until the size reaches `bytes`, so the program overshoots by less than
// one copy. A size of 0 gives an empty program.
std::string whole_language_program(std::size_t bytes) {
  std::string program;
  for (std::size_t i = 0; program.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    for (const char c : unit_text) {
      if (c == '@')
        program += n;
      else
        program += c;
    }
  }
  return program;
}

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_Phases(benchmark::State& state) {
  const std::string program = whole_language_program(static_cast<std::size_t>(state.range(0)));
  const ostrel::CompileConfig config;
  double lex = 0, parse = 0, emit = 0, finish = 0, encode = 0;
  for (auto _ : state) {
    // compile_raw's steps one by one, then compile's encoding.
    const auto t0 = Clock::now();
    // t0 is taken before construction, so building the pipeline counts toward lex_ms.
    ostrel::Pipeline pipeline(program, config);
    const bool lexed = pipeline.lex().ok();
    const auto t1 = Clock::now();
    const bool parsed = lexed && pipeline.parse().ok();
    const auto t2 = Clock::now();
    const bool emitted = parsed && pipeline.emit().ok();
    const auto t3 = Clock::now();
    // Each step runs only after the previous one succeeded. The check sits here, before any sums
    // change, so a failing iteration adds nothing to any counter.
    if (!emitted || pipeline.ended()) {
      state.SkipWithError("the program must compile");
      break;
    }
    auto finished = pipeline.finish();
    const auto t4 = Clock::now();
    if (!finished) {
      state.SkipWithError("internal failure while finishing");
      break;
    }
    // Encoding uses the same position encoding that compile passes.
    auto encoded = ostrel::encode_diagnostics(program, finished->diagnostics, config.position_encoding);
    const auto t5 = Clock::now();
    benchmark::DoNotOptimize(finished);
    benchmark::DoNotOptimize(encoded);
    lex += milliseconds(t0, t1);
    parse += milliseconds(t1, t2);
    emit += milliseconds(t2, t3);
    finish += milliseconds(t3, t4);
    encode += milliseconds(t4, t5);
  }
  // kAvgIterations divides each sum by the iteration count: 5 iterations whose lex times total 50
  // ms report lex_ms 10.
  const auto per_compile = benchmark::Counter::kAvgIterations;
  state.counters["lex_ms"] = benchmark::Counter(lex, per_compile);
  state.counters["parse_walk_ms"] = benchmark::Counter(parse, per_compile);
  state.counters["emit_ms"] = benchmark::Counter(emit, per_compile);
  state.counters["finish_ms"] = benchmark::Counter(finish, per_compile);
  state.counters["encode_ms"] = benchmark::Counter(encode, per_compile);
  // This rate covers the whole iteration, including destroying the pipeline after t5, which none
  // of the step counters include.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_Phases)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
