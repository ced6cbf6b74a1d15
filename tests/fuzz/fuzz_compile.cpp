// Drives the whole pipeline with arbitrary text in either input mode, and fills the diagnostics as
// the Python module does; an internal failure, or a fill that differs from the plain encoder, is a
// bug.
#include <cstddef>
#include <cstdint>

#include "fill_check.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ostrel::fuzz::Input input = ostrel::fuzz::split(data, size);
  ostrel::fuzz::compile_and_fill(input, ostrel::fuzz::config_for(input));
  return 0;
}
