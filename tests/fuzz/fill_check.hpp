// What both fuzz targets run on an input: compile_raw, then the fill the Python module ships, in
// every position encoding, each checked against the plain encoder. Aborts on an internal failure
// or any difference.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "compile/compiler.hpp"
#include "diagnostic/encode.hpp"
#include "diagnostic/fill.hpp"
#include "fuzz_input.hpp"

namespace ostrel::fuzz {

struct Filled {
  std::optional<Vector<std::uint8_t>> bytes;
  std::array<EncodedDiagnostics, 3> numbers;  // by position encoding
};

inline CompileConfig config_for(const Input& input) {
  CompileConfig config;
  config.input_mode = input.mode;
  config.report_tags = 1;
  return config;
}

inline Filled compile_and_fill(const Input& input, const CompileConfig& config) {
  auto raw = compile_raw(input.source, config);
  if (!raw) std::abort();
  Filled filled{std::move(raw->bytes), {}};
  for (const auto encoding : {PositionEncoding::Utf8Bytes, PositionEncoding::Utf16Units, PositionEncoding::CodePoints}) {
    auto numbers = fill_numbers(input.source, raw->diagnostics, encoding, module_quick_columns);
    auto plain = encode_diagnostics(input.source, raw->diagnostics, encoding);
    if (!numbers || !plain || *numbers != *plain) std::abort();
    filled.numbers[static_cast<std::size_t>(encoding)] = std::move(numbers).value();
  }
  return filled;
}

}  // namespace ostrel::fuzz
