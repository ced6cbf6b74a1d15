// Diagnostics as compact text for test expectations: "Name@start..end", space separated.
#pragma once

#include <string>
#include <vector>

#include "diagnostic/collector.hpp"

namespace ostrel::test {

inline std::string print_diagnostics(const std::vector<SourceDiagnostic>& diagnostics) {
  std::string out;
  for (const auto& d : diagnostics) {
    if (!out.empty()) out += ' ';
    out += std::string(diagnostic_name(d.code)) + "@" + std::to_string(d.start) + ".." + std::to_string(d.end);
  }
  return out;
}

}  // namespace ostrel::test
