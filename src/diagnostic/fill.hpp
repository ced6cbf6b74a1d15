// The diagnostics encoded one record at a time into a sink, most of them without the encoder: the
// Python module fills its result list this way, and the fuzz targets check the same code against
// encode_diagnostics.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "diagnostic/encode.hpp"
#include "support/result.hpp"

namespace ostrel {

// A sink decides how the numbers are stored. It has
//   Cursor: where the next record goes (a pointer into the output, say). The fill keeps it in a
//     local, whose address is never taken, so that the sink's stores need not be taken to move it.
//   Line: what the sink places the line of a quick record with, kept by the fill the same way.
//     Best one register wide: the quick loop has about one to spare.
//   bool line(std::uint32_t number, Line& line): the line of the quick records from now on;
//     false when the sink failed.
//   Cursor quick(Cursor at, const Line& line, std::uint32_t start_column, std::uint32_t end_column):
//     places a source-map record on that line (its end line is its start line) at `at`, and
//     returns the cursor after it. Most records come this way: the sink should inline it.
//   bool full(Cursor& at, const DiagnosticEncoder::Record& record, DiagnosticCode code): places
//     any other record (its code being `code`) and moves the cursor past what went in; false when
//     the sink failed.
//   void settle(Cursor at): called before each record that is not placed quickly, and at the end;
//     every record before `at` is placed.
//
// The quick path: a source-map record whose two positions lie in the part of the encoder's stretch
// where columns are below quick_columns is placed from the stretch alone; any other record goes
// through the encoder, which moves the stretch. Returns false when the encoder found a position
// invalid (`failed` then says why) or the sink failed.
template <class Sink>
bool fill_diagnostics(std::string_view source, const DiagnosticList& diagnostics, PositionEncoding encoding,
                      std::uint32_t quick_columns, Sink& sink, typename Sink::Cursor cursor,
                      std::optional<Failure>& failed);

// The Python module's quick limit: CPython shares the ints below 257, and a quick record's
// columns are those shared ints. The fuzz targets check the fill at this limit.
inline constexpr std::uint32_t module_quick_columns = 257;

// The sink of plain numbers, five per record as encode_diagnostics gives them: what the module's
// list is checked against.
struct NumberSink {
  using Cursor = std::uint32_t*;
  using Line = std::uint32_t;

  static bool line(std::uint32_t number, Line& line) noexcept {
    line = number;
    return true;
  }
  static Cursor quick(Cursor at, Line line, std::uint32_t start_column, std::uint32_t end_column) noexcept {
    at[0] = at[2] = line;
    at[1] = start_column;
    at[3] = end_column;
    at[4] = static_cast<std::uint32_t>(DiagnosticCode::SourceMap);
    return at + 5;
  }
  static bool full(Cursor& at, const DiagnosticEncoder::Record& record, DiagnosticCode) noexcept {
    std::memcpy(at, record.data(), sizeof record);
    at += record.size();
    return true;
  }
  static void settle(Cursor) noexcept {}
};

// The fill into plain numbers.
inline Result<EncodedDiagnostics> fill_numbers(std::string_view source, const DiagnosticList& diagnostics,
                                               PositionEncoding encoding, std::uint32_t quick_columns) {
  EncodedDiagnostics numbers(diagnostics.size() * 5);
  NumberSink sink;
  std::optional<Failure> failed;
  if (!fill_diagnostics(source, diagnostics, encoding, quick_columns, sink, numbers.data(), failed))
    return std::move(*failed);
  return numbers;
}

namespace fill_detail {

template <class Sink>
struct Placed {
  typename Sink::Cursor cursor;
  typename Sink::Line line;
  bool ok;
};

// What a record through the encoder needs, in one place: passed as one argument, the call takes
// its arguments in registers.
template <class Sink>
struct Fully {
  DiagnosticEncoder& encoder;
  Sink& sink;
  std::optional<Failure>& failed;
  std::uint32_t quick_columns;
};

// A record through the encoder, kept out of line: the fill's loop is mostly quick records. Names
// the line of the stretch the encoder moved to, when it has a quick part.
template <class Sink>
[[gnu::noinline]] Placed<Sink> place_fully(const Fully<Sink>& fully, typename Sink::Cursor cursor,
                                           std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
  // Only read when the stretch has a quick part, which names its line.
  typename Sink::Line line{};
  DiagnosticEncoder::Record record;
  if (!fully.encoder.encode(start, end, code, record)) {
    fully.failed = fully.encoder.take_failure();
    return {cursor, line, false};
  }
  bool ok = fully.sink.full(cursor, record, code);
  const DiagnosticEncoder::Stretch& stretch = fully.encoder.stretch();
  if (ok && stretch.length != 0 && stretch.column < fully.quick_columns) ok = fully.sink.line(stretch.line, line);
  return {cursor, line, ok};
}

}  // namespace fill_detail

template <class Sink>
bool fill_diagnostics(std::string_view source, const DiagnosticList& diagnostics, PositionEncoding encoding,
                      std::uint32_t quick_columns, Sink& sink, typename Sink::Cursor cursor,
                      std::optional<Failure>& failed) {
  if (diagnostics.empty()) {
    sink.settle(cursor);
    return true;
  }
  auto encoder = DiagnosticEncoder::make(source, encoding);
  if (!encoder) {
    failed = std::move(encoder).failure();
    return false;
  }
  // The quick part of the stretch: the positions p with p - quick_begin < quick_length.
  std::uint64_t quick_begin = 0;
  std::uint64_t quick_length = 0;
  // Added to a position's low 32 bits gives its column there (modulo 2^32, as the sum is small).
  std::uint32_t column_shift = 0;
  typename Sink::Line line{};
  const fill_detail::Fully<Sink> fully{*encoder, sink, failed, quick_columns};
  // Whether the quick part holds both positions.
  const auto quick = [&](std::uint64_t start, std::uint64_t end) __attribute__((always_inline)) {
    // One unsigned comparison per position: a position before the range wraps around.
    return start - quick_begin < quick_length && end - quick_begin < quick_length;
  };
  const auto place_quickly = [&](std::uint64_t start, std::uint64_t end) __attribute__((always_inline)) {
    cursor = sink.quick(cursor, line, static_cast<std::uint32_t>(start) + column_shift,
                        static_cast<std::uint32_t>(end) + column_shift);
  };
  const auto follow_stretch = [&]() __attribute__((always_inline)) {
    const DiagnosticEncoder::Stretch& stretch = encoder->stretch();
    quick_begin = stretch.begin;
    column_shift = stretch.column - static_cast<std::uint32_t>(stretch.begin);
    quick_length =
        stretch.column < quick_columns ? std::min<std::uint64_t>(stretch.length, quick_columns - stretch.column) : 0;
  };
  const bool filled =
      diagnostics.for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code)
                               __attribute__((always_inline)) {
        if (code == DiagnosticCode::SourceMap && quick(start, end)) {
          place_quickly(start, end);
          return true;
        }
        sink.settle(cursor);
        // The usual way onto a new line: the encoder moves its stretch there for the start, and
        // the record is placed as above when the end is on it too.
        if (code == DiagnosticCode::SourceMap && encoder->reach(start)) {
          follow_stretch();
          if (quick(start, end)) {
            if (!sink.line(encoder->stretch().line, line)) return false;
            place_quickly(start, end);
            return true;
          }
        }
        const auto placed = fill_detail::place_fully(fully, cursor, start, end, code);
        cursor = placed.cursor;
        line = placed.line;
        follow_stretch();
        return placed.ok;
      });
  sink.settle(cursor);
  return filled;
}

}  // namespace ostrel
