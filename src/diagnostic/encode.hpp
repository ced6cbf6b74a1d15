// Turning byte ranges into 1-based lines and columns, once, at the end of a compile.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "support/memory.hpp"
#include "support/result.hpp"

namespace ostrel {

// Five numbers per diagnostic: start line, start column, end line, end column, code.
using EncodedDiagnostics = Vector<std::uint32_t>;

// A conversion checkpoint: the start of a line, or of a chunk of at most 1024 bytes of a long line.
struct Offset {
  std::uint64_t byte;
  std::uint64_t line;
  std::uint64_t column;

  friend bool operator==(const Offset&, const Offset&) = default;
};

inline constexpr std::size_t checkpoint_chunk_bytes = 1024;

// The length of a text in the columns of the given unit.
std::uint64_t count_columns(std::string_view text, PositionEncoding encoding) noexcept;

// Appends the checkpoints of one line (its text without the terminator), whose first byte is at
// `line_start` in the source.
void prefill_offsets(std::uint64_t line_index, std::uint64_t line_start, std::string_view line,
                     PositionEncoding encoding, Vector<Offset>& out);

// The checkpoints of a whole source, ordered by byte.
Vector<Offset> build_offsets(std::string_view source, PositionEncoding encoding);

// Where the previous position was found: its checkpoint, and its byte and column, from which a
// later position of the same checkpoint is counted on.
struct EncodeCursor {
  std::size_t checkpoint = 0;
  std::uint64_t byte = 0;
  std::uint64_t column = 0;
  bool valid = false;
};

// The (line, column) of a byte position, from the last checkpoint at or before it (or from the
// cursor, when the position lies after it in the same checkpoint); the cursor is updated.
Result<std::pair<std::uint32_t, std::uint32_t>> pos_to_line_col(const Vector<Offset>& offsets,
                                                                 std::string_view source, std::uint64_t position,
                                                                 PositionEncoding encoding, EncodeCursor& cursor);
inline Result<std::pair<std::uint32_t, std::uint32_t>> pos_to_line_col(const Vector<Offset>& offsets,
                                                                        std::string_view source,
                                                                        std::uint64_t position,
                                                                        PositionEncoding encoding) {
  EncodeCursor cursor;
  return pos_to_line_col(offsets, source, position, encoding, cursor);
}

// Encodes diagnostics one at a time, in the order they come. Positions mostly follow the source
// closely (a source-map record per instruction), so they are found by walking its lines, noted
// in one pass at the first position that needs them: the usual step is onto the next line. The
// walk ends before the first line longer than walked_line_bytes (a source past 32 bits is not
// walked at all): from there on the checkpoints of the whole source serve, which count no more
// than a chunk per position however long the line.
class DiagnosticEncoder {
 public:
  using Record = std::array<std::uint32_t, 5>;
  static constexpr std::uint64_t walked_line_bytes = 4 * checkpoint_chunk_bytes;

  static Result<DiagnosticEncoder> make(std::string_view source, PositionEncoding encoding);
  // Start line, start column, end line, end column, code.
  Result<Record> encode(const SourceDiagnostic& diagnostic);
  // The same into `out`; false when a position is invalid, the failure then being take_failure().
  bool encode(std::uint64_t start, std::uint64_t end, DiagnosticCode code, Record& out) {
    if (!locate(start, out[0], out[1]) || !locate(end, out[2], out[3])) return false;
    out[4] = static_cast<std::uint32_t>(code);
    return true;
  }
  Failure take_failure() { return std::move(failure_); }
  // Moves the stretch to where the position is, as encoding it would; false when the position is
  // invalid (encoding it then says why).
  bool reach(std::uint64_t position) {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    return locate(position, line, column);
  }

  // The ASCII start of the stretch last met: a position p with p - begin < length (one unsigned
  // comparison: a position before it wraps around) is on `line`, at column column + (p - begin).
  // Empty while its length is 0. Callers with many positions may test it themselves.
  struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t length = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool covers(std::uint64_t position) const noexcept { return position - begin < length; }
    std::uint32_t column_of(std::uint64_t position) const noexcept {
      return static_cast<std::uint32_t>(column + (position - begin));
    }
  };
  const Stretch& stretch() const noexcept { return stretch_; }

 private:
  DiagnosticEncoder(std::string_view source, PositionEncoding encoding);

  bool locate(std::uint64_t position, std::uint32_t& line, std::uint32_t& column) {
    if (!stretch_.covers(position)) {
      if (!onward_.covers(position)) return locate_slowly(position, line, column);
      // Onto the next line, the usual step.
      stretch_ = onward_;
      enter_line(line_ + 1);
    }
    line = stretch_.line;
    column = stretch_.column_of(position);
    return true;
  }
  bool locate_slowly(std::uint64_t position, std::uint32_t& line, std::uint32_t& column);
  // Notes the lines up to the first too long to walk, when the source fits 32 bits.
  void walk_lines();
  // Makes the line of the position the one walked to.
  void walk_to(std::uint64_t position);
  // Makes the line the one walked to, counted on afresh, and notes the stretch of the next.
  void enter_line(std::size_t index) noexcept {
    line_ = index;
    count_from_ascii_end();
    // The line after the last is the end mark.
    onward_ = index + 2 < lines_.size() ? walked_stretch(index + 1) : Stretch{};
  }
  // The stretch of a walked line. The walk's lines and columns stay within 32 bits (a source of
  // fewer bytes, lines of a few thousand).
  Stretch walked_stretch(std::size_t index) const noexcept {
    const WalkedLine& walked = lines_[index];
    return stretch_from(walked.start, walked.ascii_end - walked.start, static_cast<std::uint32_t>(index + 1), 1);
  }
  // Columns past the ASCII start of the line walked to are counted on from its end.
  void count_from_ascii_end() noexcept {
    const WalkedLine& walked = lines_[line_];
    counted_byte_ = walked.ascii_end;
    counted_column_ = walked.ascii_end - walked.start + 1;
  }
  // The column of a position on the line walked to.
  std::uint64_t walked_column(std::uint64_t position);
  bool checkpointed(std::uint64_t position, std::uint32_t& line, std::uint32_t& column);
  // The quick path's view of the ASCII start (`ascii` bytes) of the stretch at `begin`, whose
  // first byte is at the given line and column.
  Stretch stretch_from(std::uint64_t begin, std::uint64_t ascii, std::uint32_t line, std::uint64_t column) const noexcept {
    // Every byte of the ASCII start of a stretch is a character boundary and one column in any
    // unit. A stretch that is all ASCII up to the end of the source serves the end too.
    std::uint64_t length = ascii;
    if (begin + length == source_.size()) ++length;
    // Columns there stay within 32 bits, so the quick path need not check them.
    if (column + length > std::numeric_limits<std::uint32_t>::max()) length = 0;
    return Stretch{begin, length, line, static_cast<std::uint32_t>(column)};
  }
  bool fail(const char* problem);

  std::string_view source_;
  PositionEncoding encoding_;
  // Every line walked: its first byte, and the end of the ASCII start of its stretch (the line with
  // its line feed); then an end mark at walk_end_.
  struct WalkedLine {
    std::uint32_t start;
    std::uint32_t ascii_end;
  };
  Vector<WalkedLine> lines_;
  bool walked_ = false;          // whether the lines have been noted
  std::uint64_t walk_end_ = 0;  // the positions before it are walked, the others checkpointed
  // The line walked to, and a position on it past its ASCII start with its column.
  std::size_t line_ = 0;
  std::uint64_t counted_byte_ = 0;
  std::uint64_t counted_column_ = 0;
  // Built when a position past the walk comes.
  Vector<Offset> offsets_;
  Vector<std::uint32_t> ascii_prefixes_;  // per checkpoint: the ASCII bytes its stretch starts with
  EncodeCursor cursor_;
  Stretch stretch_;
  Stretch onward_;  // of the line after the one walked to; empty unless walking
  Failure failure_;
};

Result<EncodedDiagnostics> encode_diagnostics(std::string_view source, const DiagnosticList& diagnostics,
                                              PositionEncoding encoding);

}  // namespace ostrel
