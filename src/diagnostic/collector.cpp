#include "diagnostic/collector.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

bool category_enabled(const CompileConfig& config, DiagnosticCode code) noexcept {
  const auto v = to_u16(code);
  if (is_error_category(code)) return config.report_errors == 1;
  if (v >= 2000 && v <= 2998) return config.report_warnings == 1;
  if (v >= 3000 && v <= 3998) return config.report_infos == 1;
  if (v >= 4000 && v <= 4998) return config.report_hints == 1;
  if (v >= 5000 && v <= 5998) return config.report_references == 1;
  if (v >= 10000 && v <= 11998) return config.report_tags == 1;
  if (v == to_u16(DiagnosticCode::SourceMap)) return config.report_source_map == 1;
  return true;
}

void DiagnosticsCollector::push(DiagnosticCode code, std::uint64_t start, std::uint64_t end) {
  if (category_enabled(compile_config, code)) diagnostics.push_back(SourceDiagnostic{start, end, code});
}

void DiagnosticsCollector::extend(Diagnostics list) { append(list); }

void DiagnosticsCollector::append(Diagnostics& list) {
  // The emitter's list (a record per instruction) can be millions long: grow once for it. Many
  // short lists (a scope's references, one variable at a time) still grow geometrically: an exact
  // reserve would copy the whole list on every call.
  const std::size_t needed = diagnostics.size() + list.size();
  if (needed > diagnostics.capacity()) diagnostics.reserve(std::max(needed, 2 * diagnostics.capacity()));
  for (auto& diagnostic : list)
    if (category_enabled(compile_config, diagnostic.code)) diagnostics.push_back(std::move(diagnostic));
  list.clear();
}

}  // namespace ostrel
