// Emitter foundations at scale: operand insertion behind deeply nested heads, constant
// de-duplication and name lookup; and the lowering of whole scripts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "compile/pipeline.hpp"
#include "emitter/emitter.hpp"

namespace ostrel {
namespace {

// `depth` nested function and loop units, each with one instruction before and after its inner
// unit; then serialisation, which applies the insertions.
void BM_NestedInsertion(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    CompileConfig config;
    Emitter e("", config);
    std::vector<InstructionHead> open;
    open.reserve(depth);
    for (std::size_t level = 0; level < depth; ++level) {
      e.op_2(0, 0, OpCode::Assign, Register{1}, Register{0});
      open.push_back(e.op_head(0, 0, level % 2 ? OpCode::Loop : OpCode::Func));
    }
    for (std::size_t level = depth; level-- > 0;) {
      e.op_1(0, 0, OpCode::Return, Register{1});
      const InstructionHead head = open.back();
      open.pop_back();
      const std::uint64_t registers = level % 3 ? 2 : 200;
      if (level % 2) {
        e.op_0(0, 0, OpCode::LoopEnd);
        benchmark::DoNotOptimize(e.insert_loop_operands(head, OpCode::Loop, registers).ok());
      } else {
        e.op_0(0, 0, OpCode::FuncEnd);
        benchmark::DoNotOptimize(e.insert_function_operands(head, OpCode::Func, Register{1}, 1, registers).ok());
      }
    }
    auto image = Chunk::serialize(std::move(e.output));
    bytes = image.ok() ? image->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["units"] = benchmark::Counter(double(depth) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["image_bytes"] = double(bytes);
}
BENCHMARK(BM_NestedInsertion)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond);

// The literal algorithm for comparison: insert into the stream at once, moving the tail.
void BM_NestedInsertionInPlace(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::uint8_t> code(8, 0);
    std::vector<std::size_t> open;
    for (std::size_t level = 0; level < depth; ++level) {
      code.insert(code.end(), {40, 1, 0});
      open.push_back(code.size());
      code.push_back(93);
    }
    for (std::size_t level = depth; level-- > 0;) {
      code.insert(code.end(), {96, 1, 95});
      const std::uint8_t operands[] = {1, 1, 2};
      code.insert(code.begin() + static_cast<std::ptrdiff_t>(open.back() + 1), operands, operands + 3);
      open.pop_back();
    }
    benchmark::DoNotOptimize(code.data());
  }
  state.counters["units"] = benchmark::Counter(double(depth) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NestedInsertionInPlace)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

// n distinct numbers, then every one of them again.
void BM_ConstantNumbers(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Chunk chunk;
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(chunk.add_constant(NumberConstant{double(i) * 0.5}));
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(chunk.add_constant(NumberConstant{double(i) * 0.5}));
  }
  state.counters["adds"] = benchmark::Counter(2.0 * double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConstantNumbers)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

// n distinct borrowed strings (as names in a script), then each again, then serialisation.
void BM_ConstantStrings(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string source;
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < n; ++i) source += "name_" + std::to_string(i) + " ";
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t space = source.find(' ', at);
    names.emplace_back(source.data() + at, space - at);
    at = space + 1;
  }
  for (auto _ : state) {
    Chunk chunk;
    for (auto text : names) benchmark::DoNotOptimize(chunk.add_constant(StringConstant{text}));
    for (auto text : names) benchmark::DoNotOptimize(chunk.add_constant(StringConstant{text}));
    auto image = Chunk::serialize(std::move(chunk));
    benchmark::DoNotOptimize(image.ok());
  }
  state.counters["adds"] = benchmark::Counter(2.0 * double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConstantStrings)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

// n distinct names declared in one scope (each declaration runs the duplicate check), each
// looked up, then the scope closed.
void BM_ScopeNames(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("v" + std::to_string(i));
  for (auto _ : state) {
    CompileConfig config;
    Emitter e("", config);
    e.push_function_frame(0);
    e.enter_scope(0, 0);
    for (std::size_t i = 0; i < n; ++i)
      benchmark::DoNotOptimize(e.declare_variable(NameToken{names[i], {i, i + 1}, true}, false, VariableKind::LetBinding).ok());
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(e.scopes.find_variable(names[i]));
    e.exit_scope();
  }
  state.counters["names"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScopeNames)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Unit(benchmark::kMillisecond);

// The emit and finish steps alone (timed by hand around them): a script of `lines` statements of
// the forms that are lowered, with functions, globals, fields, compound assignments and operators.
void BM_LowerScript(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  std::string source;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: source += "let mut v" + n + " = " + n + " * 2 + g.h[k" + n + "];\n"; break;
      case 1: source += "fn f" + n + "(a, b) { let c = a + b; return c - -1; }\n"; break;
      case 2: source += "v" + std::to_string(i - 2) + " += o.p" + n + " ?? \"s" + n + "\";\n"; break;
      default: source += "o.q" + n + " = not v" + std::to_string(i - 3) + " && x" + n + ";\n"; break;
    }
  }
  CompileConfig config;
  config.report_source_map = static_cast<std::uint8_t>(state.range(1));
  for (auto _ : state) {
    // The emit step takes the name table and the diagnostic list over, as in the driver: every
    // run lexes and parses afresh, untimed.
    Pipeline pipeline(source, config);
    if (!pipeline.lex().ok() || !pipeline.parse().ok() || pipeline.ended()) {
      state.SkipWithError("lex or parse failed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto emitted = pipeline.emit();
    if (!emitted.ok()) {
      state.SkipWithError("emission failed");
      return;
    }
    auto finished = pipeline.finish();
    benchmark::DoNotOptimize(finished.ok());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LowerScript)
    ->UseManualTime()
    ->ArgsProduct({benchmark::CreateRange(1 << 6, 1 << 18, 8), {0, 1}})
    ->ArgNames({"lines", "source_map"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
