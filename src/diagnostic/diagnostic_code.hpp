// The diagnostic codes, made from codes.def: their values, categories, names and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

enum class DiagnosticCode : std::uint16_t {
#define OSTREL_DIAGNOSTIC(name, value, message) name = value,
#include "diagnostic/codes.def"
#undef OSTREL_DIAGNOSTIC
};

// The number of values in the table (markers included).
inline constexpr std::size_t diagnostic_code_count = 0
#define OSTREL_DIAGNOSTIC(name, value, message) +1
#include "diagnostic/codes.def"
#undef OSTREL_DIAGNOSTIC
    ;

constexpr std::uint16_t to_u16(DiagnosticCode code) noexcept { return static_cast<std::uint16_t>(code); }

// The category a code belongs to, which the configuration switches on and off as a whole.
enum class DiagnosticCategory : std::uint8_t { Error, Warning, Info, Hint, Reference, Tag, SourceMap, None };

// The categories are the blocks between the markers of codes.def. The error block leaves out its
// start marker, the others count theirs in; tags and tag references form one category; a marker
// outside every block (ErrorStart, ErrorEnd, WarningEnd, ...) belongs to none.
constexpr DiagnosticCategory diagnostic_category(DiagnosticCode code) noexcept {
  using enum DiagnosticCode;
  const auto v = to_u16(code);
  const auto in = [v](DiagnosticCode start, DiagnosticCode end) { return v >= to_u16(start) && v < to_u16(end); };
  if (v > to_u16(ErrorStart) && v < to_u16(ErrorEnd)) return DiagnosticCategory::Error;
  if (in(WarningStart, WarningEnd)) return DiagnosticCategory::Warning;
  if (in(InfoStart, InfoEnd)) return DiagnosticCategory::Info;
  if (in(HintStart, HintEnd)) return DiagnosticCategory::Hint;
  if (in(ReferenceStart, ReferenceEnd)) return DiagnosticCategory::Reference;
  if (in(TagStart, TagRefEnd)) return DiagnosticCategory::Tag;
  if (code == SourceMap) return DiagnosticCategory::SourceMap;
  return DiagnosticCategory::None;
}

// The code with this value, or none when the value is not in the table.
std::optional<DiagnosticCode> diagnostic_code_from_u16(std::uint16_t value) noexcept;

// "Error", "Warning", "Info", "Hint", "Reference" or "Unknown".
std::string_view diagnostic_kind(DiagnosticCode code) noexcept;
std::string_view diagnostic_name(DiagnosticCode code) noexcept;
std::string_view diagnostic_message(DiagnosticCode code) noexcept;

}  // namespace ostrel
