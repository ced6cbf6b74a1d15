// Turning byte ranges into 1-based lines and columns, once, at the end of a compile.
#pragma once

#include <array>
#include <cstdint>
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

// Encodes diagnostics one at a time, in the order they come (the checkpoints are built once).
class DiagnosticEncoder {
 public:
  using Record = std::array<std::uint32_t, 5>;

  static Result<DiagnosticEncoder> make(std::string_view source, PositionEncoding encoding);
  // Start line, start column, end line, end column, code.
  Result<Record> encode(const SourceDiagnostic& diagnostic);

 private:
  DiagnosticEncoder(std::string_view source, PositionEncoding encoding)
      : source_(source), encoding_(encoding), offsets_(build_offsets(source, encoding)) {}

  std::string_view source_;
  PositionEncoding encoding_;
  Vector<Offset> offsets_;
  EncodeCursor cursor_;
};

Result<EncodedDiagnostics> encode_diagnostics(std::string_view source, const Diagnostics& diagnostics,
                                              PositionEncoding encoding);

}  // namespace ostrel
