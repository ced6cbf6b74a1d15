// The input of the fuzz targets: the first byte picks the input mode (odd: script, even:
// template, so a seed reads "S..." or "T..."), the rest is the source. Python hands the compiler
// only valid UTF-8, so the source is made valid first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostic/config.hpp"

namespace ostrel::fuzz {

// Keeps well-formed UTF-8 sequences and turns every other byte into '?'.
inline std::string valid_utf8(const std::uint8_t* data, std::size_t size) {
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

struct Input {
  InputMode mode = InputMode::ScriptMode;
  std::string source;
};

inline Input split(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  return {(data[0] & 1) != 0 ? InputMode::ScriptMode : InputMode::TemplateMode, valid_utf8(data + 1, size - 1)};
}

}  // namespace ostrel::fuzz
