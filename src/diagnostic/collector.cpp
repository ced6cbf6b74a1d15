#include "diagnostic/collector.hpp"

#include <algorithm>
#include <utility>

namespace ostrel {

bool category_enabled(const CompileConfig& config, DiagnosticCode code) noexcept {
  return ((enabled_categories(config) >> static_cast<unsigned>(diagnostic_category(code))) & 1U) != 0;
}

std::uint32_t enabled_categories(const CompileConfig& config) noexcept {
  const auto bit = [](DiagnosticCategory category, bool kept) {
    return kept ? std::uint32_t{1} << static_cast<unsigned>(category) : 0U;
  };
  return bit(DiagnosticCategory::Error, config.report_errors == 1) |
         bit(DiagnosticCategory::Warning, config.report_warnings == 1) |
         bit(DiagnosticCategory::Info, config.report_infos == 1) |
         bit(DiagnosticCategory::Hint, config.report_hints == 1) |
         bit(DiagnosticCategory::Reference, config.report_references == 1) |
         bit(DiagnosticCategory::Tag, config.report_tags == 1) |
         bit(DiagnosticCategory::SourceMap, config.report_source_map == 1) | bit(DiagnosticCategory::None, true);
}

void DiagnosticsCollector::extend(Diagnostics list) { append(list); }

void DiagnosticsCollector::append(Diagnostics& list) {
  // A long list grows the entries once. Many short lists (a scope's references, one variable at a
  // time) still grow geometrically: an exact reserve would copy the whole list on every call.
  diagnostics.reserve_entries(list.size());
  for (auto& diagnostic : list)
    if (keeps(diagnostic.code)) diagnostics.push_back(std::move(diagnostic));
  list.clear();
}

}  // namespace ostrel
