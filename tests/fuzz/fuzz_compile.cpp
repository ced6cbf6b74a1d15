// Drives the whole pipeline with arbitrary text in both input modes. Python hands the compiler
// only valid UTF-8, so the input is made valid first; after that, any internal failure is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "compile/compiler.hpp"

namespace {

// Keeps well-formed UTF-8 sequences and turns every other byte into '?'.
std::string valid_utf8(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = data[i];
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool ok = length != 0 && i + length <= size;
    for (std::size_t k = 1; ok && k < length; ++k) ok = (data[i + k] & 0xC0) == 0x80;
    if (ok && length > 1) {
      std::uint32_t cp = lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (data[i + k] & 0x3F);
      const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= minimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      text.append(reinterpret_cast<const char*>(data + i), length);
      i += length;
    } else {
      text.push_back('?');
      ++i;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string source = valid_utf8(data, size);
  for (auto mode : {ostrel::InputMode::ScriptMode, ostrel::InputMode::TemplateMode}) {
    ostrel::CompileConfig config;
    config.input_mode = mode;
    config.report_tags = 1;
    auto result = ostrel::compile(source, config);
    if (!result) std::abort();
    if (result->diagnostics.size() % 5 != 0) std::abort();
  }
  return 0;
}
