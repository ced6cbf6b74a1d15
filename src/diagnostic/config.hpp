// The whole configuration of one compile, fixed when its Config object is made.
#pragma once

#include <cstdint>

namespace ostrel {

enum class InputMode : std::uint8_t { ScriptMode = 0, TemplateMode = 1 };

// The unit in which reported columns are counted.
enum class PositionEncoding : std::uint8_t { Utf8Bytes = 0, Utf16Units = 1, CodePoints = 2 };

struct CompileConfig {
  InputMode input_mode = InputMode::ScriptMode;
  std::uint8_t report_errors = 1;
  std::uint8_t report_warnings = 1;
  std::uint8_t report_infos = 1;
  std::uint8_t report_hints = 1;
  std::uint8_t report_references = 1;
  std::uint8_t report_tags = 0;
  std::uint8_t report_source_map = 1;
  PositionEncoding position_encoding = PositionEncoding::CodePoints;
};

static_assert(sizeof(CompileConfig) == 9);

}  // namespace ostrel
