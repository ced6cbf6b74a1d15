// Drives the whole pipeline with arbitrary text in either input mode; any internal failure is a
// bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compile/compiler.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ostrel::fuzz::Input input = ostrel::fuzz::split(data, size);
  ostrel::CompileConfig config;
  config.input_mode = input.mode;
  config.report_tags = 1;
  auto result = ostrel::compile(input.source, config);
  if (!result) std::abort();
  if (result->diagnostics.size() % 5 != 0) std::abort();
  return 0;
}
