#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The diagnostics of a compile in order of arrival. Source-map records (one per instruction, most
// of a compile's list) are kept apart as pairs of 32-bit offsets, a third of a full entry; every
// other entry remembers how many of them came before it, which restores the order when the list
// is read. A source-map record with an end past 32 bits is kept as a full entry.
class DiagnosticList {
  struct Span {
    std::uint32_t start;
    std::uint32_t end;
  };
  struct Entry {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t spans_before : 48;  // more spans than this would not fit in memory
    std::uint64_t code : 16;
  };
  static_assert(sizeof(Entry) == 24);

 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = SourceDiagnostic;
    using difference_type = std::ptrdiff_t;
    using reference = SourceDiagnostic;
    using pointer = void;

    const_iterator() = default;
    SourceDiagnostic operator*() const {
      if (at_entry()) {
        const Entry& entry = list_->entries_[entry_];
        return SourceDiagnostic{entry.start, entry.end, static_cast<DiagnosticCode>(entry.code)};
      }
      const Span& span = list_->spans_[span_];
      return SourceDiagnostic{span.start, span.end, DiagnosticCode::SourceMap};
    }
    const_iterator& operator++() {
      if (at_entry()) {
        ++entry_;
      } else {
        ++span_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.entry_ == b.entry_ && a.span_ == b.span_;
    }

   private:
    friend class DiagnosticList;
    const_iterator(const DiagnosticList* list, std::size_t entry, std::size_t span)
        : list_(list), entry_(entry), span_(span) {}
    bool at_entry() const {
      return entry_ < list_->entries_.size() && list_->entries_[entry_].spans_before == span_;
    }

    const DiagnosticList* list_ = nullptr;
    std::size_t entry_ = 0;
    std::size_t span_ = 0;
  };
  using iterator = const_iterator;
  using value_type = SourceDiagnostic;

  DiagnosticList() = default;
  DiagnosticList(const Diagnostics& list) {  // NOLINT(google-explicit-constructor)
    for (const SourceDiagnostic& diagnostic : list) push_back(diagnostic);
  }

  void push_back(const SourceDiagnostic& diagnostic) {
    if (diagnostic.code == DiagnosticCode::SourceMap) {
      push_source_map(diagnostic.start, diagnostic.end);
    } else {
      push_entry(diagnostic.start, diagnostic.end, diagnostic.code);
    }
  }
  void push_source_map(std::uint64_t start, std::uint64_t end) {
    if (((start | end) >> 32) == 0) {
      spans_.push_back(Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
    } else {
      push_entry(start, end, DiagnosticCode::SourceMap);
    }
  }
  // Room for this many more source-map records.
  void reserve_source_map(std::size_t more) { spans_.reserve(spans_.size() + more); }
  // Room for this many more other entries, growing geometrically.
  void reserve_entries(std::size_t more) {
    const std::size_t needed = entries_.size() + more;
    if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
  }

  std::size_t size() const noexcept { return entries_.size() + spans_.size(); }
  bool empty() const noexcept { return entries_.empty() && spans_.empty(); }
  void clear() noexcept {
    entries_.clear();
    spans_.clear();
  }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size(), spans_.size()); }

  // Whether any entry passes the test; source-map records are never asked.
  template <class Test>
  bool any_besides_source_map(Test&& test) const {
    for (const Entry& entry : entries_)
      if (test(static_cast<DiagnosticCode>(entry.code))) return true;
    return false;
  }

  // Calls visit(start, end, code) for every diagnostic in order, until it returns false; returns
  // whether every call returned true. Faster than the iterators: no test per record.
  template <class Visit>
  bool for_each(Visit&& visit) const {
    std::size_t span = 0;
    for (const Entry& entry : entries_) {
      for (; span < entry.spans_before; ++span)
        if (!visit(std::uint64_t{spans_[span].start}, std::uint64_t{spans_[span].end}, DiagnosticCode::SourceMap))
          return false;
      if (!visit(std::uint64_t{entry.start}, std::uint64_t{entry.end}, static_cast<DiagnosticCode>(entry.code)))
        return false;
    }
    for (; span < spans_.size(); ++span)
      if (!visit(std::uint64_t{spans_[span].start}, std::uint64_t{spans_[span].end}, DiagnosticCode::SourceMap))
        return false;
    return true;
  }

  operator Diagnostics() const {  // NOLINT(google-explicit-constructor)
    Diagnostics list;
    list.reserve(size());
    for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
      list.push_back(SourceDiagnostic{start, end, code});
      return true;
    });
    return list;
  }

  friend bool operator==(const DiagnosticList& list, const Diagnostics& expected) {
    return list.size() == expected.size() && std::equal(expected.begin(), expected.end(), list.begin());
  }
  friend bool operator==(const DiagnosticList& a, const DiagnosticList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  void push_entry(std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
    entries_.push_back(Entry{start, end, spans_.size(), static_cast<std::uint16_t>(code)});
  }

  Vector<Entry> entries_;
  Vector<Span> spans_;
};

// Whether the configuration keeps diagnostics of this code's category. A code outside every
// category (the block markers 1000, 1999, 2999, ...) is always kept.
bool category_enabled(const CompileConfig& config, DiagnosticCode code) noexcept;

// Whether the code falls in the error category, which withholds the bytecode.
constexpr bool is_error_category(DiagnosticCode code) noexcept {
  return diagnostic_category(code) == DiagnosticCategory::Error;
}

// One bit per category (by its number) that the configuration keeps.
std::uint32_t enabled_categories(const CompileConfig& config) noexcept;

// The diagnostics of one compile, in order of arrival, filtered by category at entry. The
// configuration must not change while the collector lives (a compile holds its Config exclusively).
struct DiagnosticsCollector {
  DiagnosticList diagnostics;
  std::string_view source;
  const CompileConfig& compile_config;
  // Read on every push (most pushes are of categories a default configuration drops).
  std::uint32_t enabled = enabled_categories(compile_config);

  bool keeps(DiagnosticCode code) const noexcept {
    return ((enabled >> static_cast<unsigned>(diagnostic_category(code))) & 1U) != 0;
  }
  void push(DiagnosticCode code, std::uint64_t start, std::uint64_t end) {
    if (keeps(code)) diagnostics.push_back(SourceDiagnostic{start, end, code});
  }
  void extend(Diagnostics list);
  void append(Diagnostics& list);
};

}  // namespace ostrel
