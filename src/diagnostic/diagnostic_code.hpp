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

// The code with this value, or none when the value is not in the table.
std::optional<DiagnosticCode> diagnostic_code_from_u16(std::uint16_t value) noexcept;

// "Error", "Warning", "Info", "Hint", "Reference" or "Unknown".
std::string_view diagnostic_kind(DiagnosticCode code) noexcept;
std::string_view diagnostic_name(DiagnosticCode code) noexcept;
std::string_view diagnostic_message(DiagnosticCode code) noexcept;

}  // namespace ostrel
