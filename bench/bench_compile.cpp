// The C++ pipeline alone (lex, parse, walk, emit, serialise, encode) over a generated script, and
// the encoding of its diagnostics on its own.
#include <benchmark/benchmark.h>

#include <string>

#include "compile/compiler.hpp"

namespace {

// `comment` ends every line with a comment that is not ASCII, so columns need counting there.
std::string generated_script(std::size_t bytes, bool comment = false) {
  std::string script;
  const std::string end = comment ? "; // \xc3\xa9t\xc3\xa9\n" : ";\n";
  for (std::size_t i = 0; script.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    script += "let mut a" + n + " = " + n + " + " + n + " * 2 - b.c" + n + end;
    script += "a" + n + " += x" + n + ".y ?? 1" + end;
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

// Arguments: source bytes, whether every line ends in a non-ASCII comment.
void BM_EncodeDiagnostics(benchmark::State& state) {
  const std::string script = generated_script(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  const ostrel::CompileConfig config;
  auto raw = ostrel::compile_raw(script, config);
  if (!raw) {
    state.SkipWithError("internal failure");
    return;
  }
  for (auto _ : state) {
    auto encoded = ostrel::encode_diagnostics(script, raw->diagnostics, config.position_encoding);
    if (!encoded) state.SkipWithError("internal failure");
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * raw->diagnostics.size()));
}
BENCHMARK(BM_EncodeDiagnostics)->ArgsProduct({{1 << 20, 8 << 20}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
