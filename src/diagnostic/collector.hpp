// The diagnostic folder: what a compile reports about its source, from the report to the numbers
// handed back. The codes (codes.def, diagnostic_code.hpp) and the configuration that keeps or drops
// them by category; the list a compile collects, as byte ranges in order of arrival (this file);
// and their lines and columns, worked out at the end (encode.hpp, fill.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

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

namespace span_detail {

constexpr std::uint64_t zigzag(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::int64_t unzigzag(std::uint64_t value) noexcept {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}
// The values of the single-byte codes, looked up rather than computed on the common path.
inline constexpr std::array<std::int8_t, 128> single_byte_values = [] {
  std::array<std::int8_t, 128> values{};
  for (std::uint64_t code = 0; code < values.size(); ++code) values[code] = static_cast<std::int8_t>(unzigzag(code));
  return values;
}();

}  // namespace span_detail

// The diagnostics of a compile in order of arrival. Source-map records (one per instruction, most
// of a compile's list) are kept apart in a byte stream, each as its start's distance from the
// previous record's start and its length (zigzag varints; two bytes for most records, which follow
// the source closely); every other entry remembers how many records came before it, which restores
// the order when the list is read. A source-map record with an end past 32 bits is a full entry.
class DiagnosticList {
  struct Entry {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t spans_before : 48;  // more records than this would not fit in memory
    std::uint64_t code : 16;
  };
  static_assert(sizeof(Entry) == 24);

  static std::uint64_t read_varint(const std::uint8_t*& at) noexcept {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
      byte = *at++;
      value |= std::uint64_t{byte & 0x7FU} << shift;
      shift += 7;
    } while ((byte & 0x80) != 0);
    return value;
  }
  // The record at `at` after one that started at `previous_start`; `at` moves past it.
  static void read_span(const std::uint8_t*& at, std::uint64_t& previous_start, std::uint64_t& end) noexcept {
    std::int64_t step = 0;
    std::int64_t length = 0;
    if (((at[0] | at[1]) & 0x80) == 0) {  // the common record: two single bytes
      step = span_detail::single_byte_values[at[0]];
      length = span_detail::single_byte_values[at[1]];
      at += 2;
    } else {
      step = span_detail::unzigzag(read_varint(at));
      length = span_detail::unzigzag(read_varint(at));
    }
    const std::uint64_t start = previous_start + static_cast<std::uint64_t>(step);
    end = start + static_cast<std::uint64_t>(length);
    previous_start = start;
  }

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
      const std::uint8_t* at = list_->spans_.data() + byte_;
      std::uint64_t start = previous_start_;
      std::uint64_t end = 0;
      read_span(at, start, end);
      return SourceDiagnostic{start, end, DiagnosticCode::SourceMap};
    }
    const_iterator& operator++() {
      if (at_entry()) {
        ++entry_;
      } else {
        const std::uint8_t* at = list_->spans_.data() + byte_;
        std::uint64_t end = 0;
        read_span(at, previous_start_, end);
        byte_ = static_cast<std::size_t>(at - list_->spans_.data());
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
    std::size_t span_ = 0;                // records read so far
    std::size_t byte_ = 0;                // where the next record starts in the stream
    std::uint64_t previous_start_ = 0;    // the start of the record before it
  };
  using iterator = const_iterator;
  using value_type = SourceDiagnostic;

  DiagnosticList() = default;
  // The stream's cursors point into its own block: a copy points them into the copied one.
  DiagnosticList(const DiagnosticList& other)
      : entries_(other.entries_), spans_(other.spans_), span_count_(other.span_count_),
        last_start_(other.last_start_) {
    set_cursor(other.spans_used());
  }
  DiagnosticList& operator=(const DiagnosticList& other) {
    if (this != &other) *this = DiagnosticList(other);
    return *this;
  }
  // A moved-from list is empty, as its vectors are; a move hands the block over unchanged.
  DiagnosticList(DiagnosticList&& other) noexcept
      : entries_(std::move(other.entries_)),
        spans_(std::move(other.spans_)),
        spans_at_(std::exchange(other.spans_at_, nullptr)),
        spans_room_end_(std::exchange(other.spans_room_end_, nullptr)),
        span_count_(std::exchange(other.span_count_, 0)),
        last_start_(std::exchange(other.last_start_, 0)) {
    other.clear();
  }
  DiagnosticList& operator=(DiagnosticList&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      spans_ = std::move(other.spans_);
      spans_at_ = std::exchange(other.spans_at_, nullptr);
      spans_room_end_ = std::exchange(other.spans_room_end_, nullptr);
      span_count_ = std::exchange(other.span_count_, 0);
      last_start_ = std::exchange(other.last_start_, 0);
      other.clear();
    }
    return *this;
  }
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
  // Inline for the common record (a start within 64 bytes of the last one, a length below 64,
  // offsets below 4 GiB, room for its two bytes): the emitter writes one per instruction. The
  // length is tested unsigned, so a negative one goes the slow way; with end below 4 GiB the
  // start is then too. The two bytes go into room made beforehand, found by the cursors alone.
  void push_source_map(std::uint64_t start, std::uint64_t end) { push_source_map_of<false>(start, end); }
  // The same for a writer whose offsets are all below 4 GiB (its source is shorter), which saves
  // that test.
  void push_source_map_below_4_gib(std::uint64_t start, std::uint64_t end) { push_source_map_of<true>(start, end); }
  template <bool offsets_below_4_gib>
  void push_source_map_of(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t step = span_detail::zigzag(static_cast<std::int64_t>(start - last_start_));
    const std::uint64_t length = end - start;
    std::uint8_t* const at = spans_at_;
    if (((step | (length << 1)) >> 7 | (offsets_below_4_gib ? 0 : end >> 32)) == 0 && at < spans_room_end_) {
      last_start_ = start;
      ++span_count_;
      at[0] = static_cast<std::uint8_t>(step);
      at[1] = static_cast<std::uint8_t>(length << 1);
      spans_at_ = at + 2;
      return;
    }
    push_source_map_slowly(start, end);
  }
  // Room for this many more source-map records (most take two bytes; the stream grows
  // geometrically past that).
  void reserve_source_map(std::size_t more) {
    const std::size_t used = spans_used();
    spans_.reserve(used + 2 * more);
    set_cursor(used);
  }
  // Room for this many more other entries, growing geometrically.
  void reserve_entries(std::size_t more) {
    const std::size_t needed = entries_.size() + more;
    if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
  }

  std::size_t size() const noexcept { return entries_.size() + span_count_; }
  bool empty() const noexcept { return entries_.empty() && span_count_ == 0; }
  void clear() noexcept {
    entries_.clear();
    spans_.clear();
    set_cursor(0);
    span_count_ = 0;
    last_start_ = 0;
  }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size(), span_count_); }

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
    const std::uint8_t* at = spans_.data();
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::size_t span = 0;
    for (const Entry& entry : entries_) {
      // In a local: the visitor's stores could otherwise be taken to change it.
      const std::size_t spans_before = entry.spans_before;
      for (; span < spans_before; ++span) {
        read_span(at, start, end);
        if (!visit(start, end, DiagnosticCode::SourceMap)) return false;
      }
      if (!visit(std::uint64_t{entry.start}, std::uint64_t{entry.end}, static_cast<DiagnosticCode>(entry.code)))
        return false;
    }
    for (const std::size_t spans = span_count_; span < spans; ++span) {
      read_span(at, start, end);
      if (!visit(start, end, DiagnosticCode::SourceMap)) return false;
    }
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
    entries_.push_back(Entry{start, end, span_count_, static_cast<std::uint16_t>(code)});
  }
  [[gnu::noinline]] void push_source_map_slowly(std::uint64_t start, std::uint64_t end) {
    if (((start | end) >> 32) != 0) {
      push_entry(start, end, DiagnosticCode::SourceMap);
      return;
    }
    const std::uint64_t step =
        span_detail::zigzag(static_cast<std::int64_t>(start) - static_cast<std::int64_t>(last_start_));
    const std::uint64_t length = span_detail::zigzag(static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start));
    constexpr std::size_t most = 2 * 10;  // two varints of 64 bits
    const std::size_t used = spans_used();
    if (spans_.size() - used < most) {
      // Within the capacity only a step is zero-filled (the reserved stream is touched as it is
      // written); past it the vector grows geometrically.
      spans_.resize(std::max(used + most, spans_.size() + room_step));
      set_cursor(used);
    }
    last_start_ = start;
    ++span_count_;
    push_varint(step);
    push_varint(length);
  }
  // Into room made by the caller.
  void push_varint(std::uint64_t value) noexcept {
    std::uint8_t* at = spans_at_;
    while (value >= 0x80) {
      *at++ = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(value);
    spans_at_ = at;
  }
  std::size_t spans_used() const noexcept { return static_cast<std::size_t>(spans_at_ - spans_.data()); }
  // After the stream's block or its room changed: the cursor at `used`, the room's end one byte
  // before the last made, so that a cursor below it has room for a two-byte record.
  void set_cursor(std::size_t used) noexcept {
    spans_at_ = spans_.data() + used;
    spans_room_end_ = spans_.empty() ? spans_at_ : spans_.data() + spans_.size() - 1;
  }
  static constexpr std::size_t room_step = std::size_t{1} << 10;

  Vector<Entry> entries_;
  Vector<std::uint8_t> spans_;  // sized to the room made: the stream ends at spans_at_
  std::uint8_t* spans_at_ = nullptr;
  std::uint8_t* spans_room_end_ = nullptr;
  std::size_t span_count_ = 0;
  std::uint64_t last_start_ = 0;  // of the last record in the stream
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
