#pragma once

#include <cstdint>
#include <string_view>

#include "diagnostic/config.hpp"
#include "diagnostic/diagnostic_code.hpp"
#include "support/memory.hpp"

namespace ostrel {

// One reported fact: a half-open byte range of the source and a code.
struct SourceDiagnostic {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  DiagnosticCode code{};

  friend bool operator==(const SourceDiagnostic&, const SourceDiagnostic&) = default;
};

using Diagnostics = Vector<SourceDiagnostic>;

// Whether the configuration keeps diagnostics of this code's category. A code outside every
// category (the block markers 1000, 1999, 2999, ...) is always kept.
bool category_enabled(const CompileConfig& config, DiagnosticCode code) noexcept;

// Whether the code falls in the error category, which withholds the bytecode.
constexpr bool is_error_category(DiagnosticCode code) noexcept {
  return diagnostic_category(code) == DiagnosticCategory::Error;
}

// The diagnostics of one compile, in order of arrival, filtered by category at entry.
struct DiagnosticsCollector {
  Diagnostics diagnostics;
  std::string_view source;
  const CompileConfig& compile_config;

  void push(DiagnosticCode code, std::uint64_t start, std::uint64_t end);
  void extend(Diagnostics list);
  void append(Diagnostics& list);
};

}  // namespace ostrel
