// Throughput of the lexer over generated scripts of a few megabytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "compile/pipeline.hpp"
#include "lexer/lexer.hpp"

namespace {

// A script that looks like real code: declarations, calls, records, strings with
// interpolations, numbers of every form, comments.
std::string generate_script(std::size_t target_bytes) {
  std::string out;
  out.reserve(target_bytes + 256);
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "// item " + n + ": compute the totals\n";
    out += "let value_" + n + " = compute(items[" + n + "], 1.5e3, 0x1F, " + n + ") ?? nil;\n";
    out += "fn helper_" + n + "(a, b) {\n  if a >= b and not (a in list) { return a.0 + b.total * 2 }\n";
    out += "  /* fallback */ else { b -= 1; a }\n}\n";
    out += "const label_" + n + " = \"name: ${value_" + n + "} and $(helper_" + n + "(1, 2): .2f)\\n\";\n";
    out += "mut record_" + n + " = { key: 'text', count: " + n + "_000, \xC3\xA9t\xC3\xA9: true };\n";
  }
  return out;
}

void lex_script(benchmark::State& state) {
  const std::string source = generate_script(static_cast<std::size_t>(state.range(0)) << 20);
  std::size_t tokens = 0;
  for (auto _ : state) {
    ostrel::LexResult result = ostrel::lex(source);
    tokens = result.ok() ? result.tokens().size() : 0;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(lex_script)->Arg(4)->Unit(benchmark::kMillisecond);

// The driver's lex step: the lex, with token recovery into the diagnostic list (tags kept, so
// every string reports).
void lex_and_recover_script(benchmark::State& state) {
  const std::string source = generate_script(static_cast<std::size_t>(state.range(0)) << 20);
  ostrel::CompileConfig config;
  config.report_tags = 1;
  for (auto _ : state) {
    ostrel::Pipeline pipeline(source, config);
    benchmark::DoNotOptimize(pipeline.lex().ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(lex_and_recover_script)->Arg(4)->Unit(benchmark::kMillisecond);

// Releasing the driver's token list (with the rest of a pipeline stopped after the lex): the walk
// over every token and the boxes it frees.
void release_tokens(benchmark::State& state) {
  const std::string source = generate_script(static_cast<std::size_t>(state.range(0)) << 20);
  ostrel::CompileConfig config;
  for (auto _ : state) {
    state.PauseTiming();
    auto pipeline = std::make_unique<ostrel::Pipeline>(source, config);
    benchmark::DoNotOptimize(pipeline->lex().ok());
    state.ResumeTiming();
    pipeline.reset();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(release_tokens)->Arg(4)->Unit(benchmark::kMillisecond);

// One long line of `/` ending in a lone carriage return: every `//` would rescan to it.
void lex_slashes_before_lone_cr(benchmark::State& state) {
  const std::string source = std::string(static_cast<std::size_t>(state.range(0)), '/') + "\r";
  for (auto _ : state) {
    ostrel::LexResult result = ostrel::lex(source);
    benchmark::DoNotOptimize(result.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(lex_slashes_before_lone_cr)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A template of text with frequent interpolations.
void lex_template(benchmark::State& state) {
  std::string source;
  while (source.size() < (static_cast<std::size_t>(state.range(0)) << 20)) {
    source += "Dear $name, your order ${order.id} of $(total: .2f) ships on $date.\n";
  }
  for (auto _ : state) {
    ostrel::LexResult result = ostrel::lex_string(source);
    benchmark::DoNotOptimize(result.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(lex_template)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
