#include "diagnostic/collector.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

using enum DiagnosticCode;

TEST(CategoryFilter, FollowsTheSwitchOfEachRange) {
  struct Case {
    std::uint16_t code;
    std::uint8_t CompileConfig::*flag;  // null: kept whatever the switches say
  };
  const Case cases[] = {
      {1001, &CompileConfig::report_errors},     {1998, &CompileConfig::report_errors},
      {2000, &CompileConfig::report_warnings},   {2998, &CompileConfig::report_warnings},
      {3000, &CompileConfig::report_infos},      {4000, &CompileConfig::report_hints},
      {4998, &CompileConfig::report_hints},      {5000, &CompileConfig::report_references},
      {10000, &CompileConfig::report_tags},      {10999, &CompileConfig::report_tags},
      {11000, &CompileConfig::report_tags},      {11998, &CompileConfig::report_tags},
      {12000, &CompileConfig::report_source_map}, {1000, nullptr},
      {1999, nullptr},                           {2999, nullptr},
      {3999, nullptr},                           {4999, nullptr},
      {5999, nullptr},                           {11999, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto code = static_cast<DiagnosticCode>(c.code);
    CompileConfig all_off{InputMode::ScriptMode, 0, 0, 0, 0, 0, 0, 0, PositionEncoding::CodePoints};
    CompileConfig all_on{InputMode::ScriptMode, 1, 1, 1, 1, 1, 1, 1, PositionEncoding::CodePoints};
    EXPECT_TRUE(category_enabled(all_on, code));
    if (c.flag == nullptr) {
      EXPECT_TRUE(category_enabled(all_off, code));
    } else {
      EXPECT_FALSE(category_enabled(all_off, code));
      all_off.*c.flag = 1;
      EXPECT_TRUE(category_enabled(all_off, code));
    }
  }
}

TEST(DiagnosticsCollector, DefaultConfigDropsTagsAndKeepsTheSourceMap) {
  const CompileConfig config;
  DiagnosticsCollector collector{{}, "", config};
  collector.push(String, 0, 0);
  collector.extend(Diagnostics{{0, 0, SourceMap}});
  EXPECT_EQ(collector.diagnostics, (Diagnostics{{0, 0, SourceMap}}));
}

TEST(DiagnosticsCollector, EveryEntryPointAppliesTheFilter) {
  CompileConfig config;
  config.report_warnings = 0;
  DiagnosticsCollector collector{{}, "", config};
  collector.push(MisleadingNilVariable, 0, 1);
  collector.extend(Diagnostics{{0, 1, MisleadingNilVariable}});
  Diagnostics list{{0, 1, MisleadingNilVariable}};
  collector.append(list);
  EXPECT_TRUE(collector.diagnostics.empty());
  EXPECT_TRUE(list.empty());

  // The configuration is fixed for a compile: a collector reads it when it is made.
  config.report_warnings = 1;
  DiagnosticsCollector keeping{{}, "", config};
  keeping.push(MisleadingNilVariable, 0, 1);
  EXPECT_EQ(keeping.diagnostics.size(), 1u);
}

TEST(DiagnosticsCollector, KeepsOrderOfArrivalWithoutMerging) {
  const CompileConfig config;
  DiagnosticsCollector collector{{}, "abc", config};
  collector.push(UnknownToken, 2, 3);
  collector.extend(Diagnostics{{0, 1, MissingComma}, {0, 1, MissingComma}});
  collector.extend(Diagnostics{});
  Diagnostics moved{{1, 2, ErrorEnd}, {1, 2, TagStart}};
  collector.append(moved);
  collector.push(UnknownToken, 0, 0);
  EXPECT_EQ(collector.diagnostics, (Diagnostics{{2, 3, UnknownToken},
                                                {0, 1, MissingComma},
                                                {0, 1, MissingComma},
                                                {1, 2, ErrorEnd},
                                                {0, 0, UnknownToken}}));
  EXPECT_TRUE(moved.empty());
}

// Source-map records are stored apart (narrow, or as full entries past 32 bits); every way of
// reading the list must give the order of arrival back.
TEST(DiagnosticList, ReadsBackInArrivalOrderWhateverTheStorage) {
  constexpr std::uint64_t wide = std::uint64_t{1} << 32;
  const Diagnostics cases[] = {
      {},
      {{1, 2, SourceMap}, {3, 4, SourceMap}},
      {{1, 2, UnknownToken}, {0, 0, ErrorEnd}},
      {{0, 1, UnknownToken}, {1, 2, SourceMap}, {2, 3, SourceMap}, {0, 9, MissingComma}, {4, 5, SourceMap}},
      {{5, 6, SourceMap}, {0, 1, UnknownToken}, {0, 1, UnknownToken}},
      {{7, wide, SourceMap}, {1, 2, SourceMap}, {wide + 1, wide + 2, SourceMap}, {wide, wide, UnknownToken},
       {0xFFFFFFFF, 0xFFFFFFFF, SourceMap}},
      // Records that jump back, end before they start or span the whole 32-bit range.
      {{0xFFFFFFFF, 0, SourceMap}, {0, 0xFFFFFFFF, SourceMap}, {200, 100, SourceMap}, {100, 300, SourceMap},
       {5, 5, UnknownToken}, {70, 70, SourceMap}, {6, 6, SourceMap}, {6, 7, SourceMap}},
  };
  for (const Diagnostics& expected : cases) {
    SCOPED_TRACE(expected.size());
    DiagnosticList list;
    for (const SourceDiagnostic& d : expected) {
      if (d.code == SourceMap && (d.start + d.end) % 2 == 0) {
        list.push_source_map(d.start, d.end);
      } else {
        list.push_back(d);
      }
    }
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.empty(), expected.empty());
    EXPECT_EQ(list, expected);
    EXPECT_EQ(Diagnostics(list.begin(), list.end()), expected);
    EXPECT_EQ(static_cast<Diagnostics>(list), expected);
    EXPECT_EQ(list, DiagnosticList(expected));
    Diagnostics visited;
    EXPECT_TRUE(list.for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
      visited.push_back({start, end, code});
      return true;
    }));
    EXPECT_EQ(visited, expected);
    std::size_t calls = 0;
    EXPECT_EQ(list.for_each([&](std::uint64_t, std::uint64_t, DiagnosticCode) { return ++calls < 2; }),
              expected.size() < 2);
    EXPECT_EQ(calls, std::min<std::size_t>(expected.size(), 2));
    EXPECT_EQ(list.any_besides_source_map([](DiagnosticCode code) { return code == UnknownToken; }),
              std::ranges::any_of(expected, [](const SourceDiagnostic& d) { return d.code == UnknownToken; }));
    // A copy writes on into its own stream: neither list sees the other's later records.
    DiagnosticList copy = list;
    copy.push_source_map(8, 9);
    list.push_source_map(10, 12);
    Diagnostics longer = expected;
    longer.push_back({8, 9, SourceMap});
    EXPECT_EQ(copy, longer);
    longer.back() = {10, 12, SourceMap};
    EXPECT_EQ(list, longer);
    copy = list;
    EXPECT_EQ(copy, longer);
    list = DiagnosticList(expected);
    DiagnosticList taken = std::move(list);
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    list = std::move(taken);
    EXPECT_EQ(list, expected);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    list.push_source_map(3, 4);  // after a clear the stream starts afresh
    EXPECT_EQ(list, (Diagnostics{{3, 4, SourceMap}}));
  }
}

// The stream is written through cursors into its own block: each change of the block (its first
// room, a reserve that moves it part written, growth within and past the capacity, a copy, a move)
// must leave them pointing into the block the list now holds.
TEST(DiagnosticList, WritesOnWhereverItsStreamMoves) {
  DiagnosticList list;
  Diagnostics expected;
  std::uint64_t at = 0;
  const auto write = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, at += 3) {
      const std::uint64_t end = at + (i % 97 == 0 ? 1000 : i % 5);  // now and then a long record
      list.push_source_map(at, end);
      expected.push_back({at, end, SourceMap});
    }
  };
  write(3);
  list.reserve_source_map(1000);
  write(600);  // past the first room, within the reserve
  DiagnosticList copy = list;
  list = std::move(copy);
  write(5000);  // past the reserve
  copy = list;
  list = copy;
  list.reserve_source_map(1);
  write(3);
  EXPECT_EQ(list, expected);
  expected.resize(expected.size() - 3);
  EXPECT_EQ(copy, expected);
}

}  // namespace
}  // namespace ostrel
