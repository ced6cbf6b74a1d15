// The C++ pipeline alone (lex, parse, walk, emit, serialise, encode) over a generated script.
#include <benchmark/benchmark.h>

#include <string>

#include "compile/compiler.hpp"

namespace {

std::string generated_script(std::size_t bytes) {
  std::string script;
  for (std::size_t i = 0; script.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    script += "let mut a" + n + " = " + n + " + " + n + " * 2 - b.c" + n + ";\n";
    script += "a" + n + " += x" + n + ".y ?? 1;\n";
  }
  return script;
}

void BM_CompilePipeline(benchmark::State& state) {
  const std::string script = generated_script(static_cast<std::size_t>(state.range(0)));
  const ostrel::CompileConfig config;
  for (auto _ : state) {
    auto result = ostrel::compile(script, config);
    if (!result) state.SkipWithError("internal failure");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_CompilePipeline)->RangeMultiplier(8)->Range(1 << 10, 32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
