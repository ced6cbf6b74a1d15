/*
 * Builds a constant table of each code's value, name and message from codes.def, checked at
 * compile time to be strictly increasing so that lookups by value can binary-search it; the public
 * functions map a raw number back to a code, and a code to its name, message or category label.
 */
#include "diagnostic/diagnostic_code.hpp"

#include <algorithm>
#include <array>

namespace ostrel {
namespace {

#define OSTREL_NO_MESSAGE "Unknown error"

struct CodeEntry {
  std::uint16_t value;
  std::string_view name;
  std::string_view message;
};

constexpr std::array<CodeEntry, diagnostic_code_count> table{{
#define OSTREL_DIAGNOSTIC(name, value, message) {value, #name, message},
#include "diagnostic/codes.def"
#undef OSTREL_DIAGNOSTIC
}};

// Strictly increasing: a repeated value fails the check as well as an out-of-order one, so a
// lookup never has two entries to choose between.
constexpr bool sorted_by_value() {
  for (std::size_t i = 1; i < table.size(); ++i)
    if (table[i - 1].value >= table[i].value) return false;
  return true;
}
static_assert(sorted_by_value(), "codes.def must list the codes in increasing order");

// A value between or beyond the table's entries gives null rather than its nearest neighbour.
const CodeEntry* find(std::uint16_t value) noexcept {
  const auto* it = std::lower_bound(table.begin(), table.end(), value,
                                    [](const CodeEntry& entry, std::uint16_t v) { return entry.value < v; });
  return it != table.end() && it->value == value ? &*it : nullptr;
}

// Every code handed in is a member of the enumeration, so it is in the table.
const CodeEntry& entry(DiagnosticCode code) noexcept { return *find(to_u16(code)); }

}  // namespace

std::optional<DiagnosticCode> diagnostic_code_from_u16(std::uint16_t value) noexcept {
  if (find(value) == nullptr) return std::nullopt;
  return static_cast<DiagnosticCode>(value);
}

// Tags, source-map records and markers all read "Unknown".
std::string_view diagnostic_kind(DiagnosticCode code) noexcept {
  switch (diagnostic_category(code)) {
    case DiagnosticCategory::Error: return "Error";
    case DiagnosticCategory::Warning: return "Warning";
    case DiagnosticCategory::Info: return "Info";
    case DiagnosticCategory::Hint: return "Hint";
    case DiagnosticCategory::Reference: return "Reference";
    case DiagnosticCategory::Tag:
    case DiagnosticCategory::SourceMap:
    case DiagnosticCategory::None: return "Unknown";
  }
  return "Unknown";
}

std::string_view diagnostic_name(DiagnosticCode code) noexcept { return entry(code).name; }

std::string_view diagnostic_message(DiagnosticCode code) noexcept { return entry(code).message; }

}  // namespace ostrel
