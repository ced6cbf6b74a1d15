#include "diagnostic/collector.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

bool category_enabled(const CompileConfig& config, DiagnosticCode code) noexcept {
  switch (diagnostic_category(code)) {
    case DiagnosticCategory::Error: return config.report_errors == 1;
    case DiagnosticCategory::Warning: return config.report_warnings == 1;
    case DiagnosticCategory::Info: return config.report_infos == 1;
    case DiagnosticCategory::Hint: return config.report_hints == 1;
    case DiagnosticCategory::Reference: return config.report_references == 1;
    case DiagnosticCategory::Tag: return config.report_tags == 1;
    case DiagnosticCategory::SourceMap: return config.report_source_map == 1;
    case DiagnosticCategory::None: return true;
  }
  return true;
}

void DiagnosticsCollector::push(DiagnosticCode code, std::uint64_t start, std::uint64_t end) {
  if (category_enabled(compile_config, code)) diagnostics.push_back(SourceDiagnostic{start, end, code});
}

void DiagnosticsCollector::extend(Diagnostics list) { append(list); }

void DiagnosticsCollector::append(Diagnostics& list) {
  // A long list grows the entries once. Many short lists (a scope's references, one variable at a
  // time) still grow geometrically: an exact reserve would copy the whole list on every call.
  diagnostics.reserve_entries(list.size());
  for (auto& diagnostic : list)
    if (category_enabled(compile_config, diagnostic.code)) diagnostics.push_back(std::move(diagnostic));
  list.clear();
}

}  // namespace ostrel
