#include "diagnostic/encode.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

bool is_boundary(std::string_view source, std::uint64_t position) noexcept {
  return position == source.size() || !is_continuation(static_cast<unsigned char>(source[position]));
}

}  // namespace

namespace {

std::uint64_t count_columns_slowly(std::string_view text, PositionEncoding encoding) noexcept {
  std::uint64_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_continuation(byte)) continue;
    // A four-byte sequence is a character at or above U+10000: two UTF-16 units.
    count += (encoding == PositionEncoding::Utf16Units && byte >= 0xF0) ? 2 : 1;
  }
  return count;
}

}  // namespace

std::uint64_t count_columns(std::string_view text, PositionEncoding encoding) noexcept {
  if (encoding == PositionEncoding::Utf8Bytes) return text.size();
  // Eight bytes at a time while they are ASCII, each one column in either unit.
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    count += (word & high_bits) == 0 ? 8 : count_columns_slowly(text.substr(i, 8), encoding);
  }
  return count + count_columns_slowly(text.substr(i), encoding);
}

void prefill_offsets(std::uint64_t line_index, std::uint64_t line_start, std::string_view line,
                     PositionEncoding encoding, Vector<Offset>& out) {
  const std::uint64_t length = line.size();
  std::uint64_t chunk_start = 0;
  std::uint64_t column = 1;
  while (true) {
    out.push_back(Offset{line_start + chunk_start, line_index + 1, column});
    std::uint64_t chunk_end = length;
    if (chunk_start + checkpoint_chunk_bytes < length) {
      // Cut back to the start of a character; a UTF-8 character has at most three continuation bytes.
      chunk_end = chunk_start + checkpoint_chunk_bytes;
      while (chunk_end > chunk_start + checkpoint_chunk_bytes - 3 &&
             is_continuation(static_cast<unsigned char>(line[chunk_end])))
        --chunk_end;
    }
    if (chunk_end == length) return;
    column += count_columns(line.substr(chunk_start, chunk_end - chunk_start), encoding);
    chunk_start = chunk_end;
  }
}

Vector<Offset> build_offsets(std::string_view source, PositionEncoding encoding) {
  Vector<Offset> offsets;
  std::uint64_t line_index = 0;
  std::size_t start = 0;
  while (start < source.size()) {
    const void* found = std::memchr(source.data() + start, '\n', source.size() - start);
    std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - source.data()) : source.size();
    const std::size_t next = found ? end + 1 : end;
    if (found && end > start && source[end - 1] == '\r') --end;
    prefill_offsets(line_index++, start, source.substr(start, end - start), encoding, offsets);
    start = next;
  }
  return offsets;
}

namespace {

// The last checkpoint at or before the position, or offsets.size() when there is none. Positions
// mostly arrive in source order (a source-map record per instruction), so the checkpoint of the
// previous position and the one after it are tried before a binary search.
std::size_t checkpoint_index(const Vector<Offset>& offsets, std::uint64_t position, std::size_t hint) noexcept {
  const auto covers = [&](std::size_t i) {
    return i < offsets.size() && offsets[i].byte <= position && (i + 1 == offsets.size() || position < offsets[i + 1].byte);
  };
  if (covers(hint)) return hint;
  if (covers(hint + 1)) return hint + 1;
  const auto after = std::upper_bound(offsets.begin(), offsets.end(), position,
                                      [](std::uint64_t p, const Offset& offset) { return p < offset.byte; });
  return after == offsets.begin() ? offsets.size() : static_cast<std::size_t>(after - offsets.begin()) - 1;
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> pos_to_line_col(const Vector<Offset>& offsets,
                                                                 std::string_view source, std::uint64_t position,
                                                                 PositionEncoding encoding, EncodeCursor& cursor) {
  if (position == 0) return std::pair<std::uint32_t, std::uint32_t>{1, 1};
  if (position > source.size() || !is_boundary(source, position))
    return failure("diagnostic position is outside the source or inside a character");
  const std::size_t index = checkpoint_index(offsets, position, cursor.checkpoint);
  if (index == offsets.size()) return failure("diagnostic position precedes the first checkpoint");
  // Within the checkpoint of the previous position and at or after it, count on from there: on
  // a long line every position would otherwise recount its whole stretch.
  if (index != cursor.checkpoint || !cursor.valid || position < cursor.byte) {
    cursor.checkpoint = index;
    cursor.byte = offsets[index].byte;
    cursor.column = offsets[index].column;
    cursor.valid = true;
  }
  cursor.column += count_columns(source.substr(cursor.byte, position - cursor.byte), encoding);
  cursor.byte = position;
  const std::uint64_t line = offsets[index].line;
  constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
  if (line > limit) return failure("line number does not fit 32 bits");
  if (cursor.column > limit) return failure("column number does not fit 32 bits");
  return std::pair{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(cursor.column)};
}

namespace {

bool is_ascii(std::string_view text) noexcept {
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & high_bits) == 0;
}

// Whether each checkpoint's stretch (up to the next checkpoint, or the end) is ASCII.
Vector<bool> ascii_stretches(std::string_view source, const Vector<Offset>& offsets, PositionEncoding encoding) {
  Vector<bool> flags(offsets.size(), true);
  if (encoding == PositionEncoding::Utf8Bytes) return flags;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t end = i + 1 < offsets.size() ? offsets[i + 1].byte : source.size();
    flags[i] = is_ascii(source.substr(offsets[i].byte, end - offsets[i].byte));
  }
  return flags;
}

}  // namespace

DiagnosticEncoder::DiagnosticEncoder(std::string_view source, PositionEncoding encoding)
    : source_(source),
      encoding_(encoding),
      offsets_(build_offsets(source, encoding)),
      ascii_(ascii_stretches(source, offsets_, encoding)) {}

Result<DiagnosticEncoder> DiagnosticEncoder::make(std::string_view source, PositionEncoding encoding) {
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(PositionEncoding::CodePoints))
    return failure("unknown position encoding");
  return DiagnosticEncoder(source, encoding);
}

bool DiagnosticEncoder::locate_slowly(std::uint64_t position, std::uint32_t& line, std::uint32_t& column) {
  auto found = pos_to_line_col(offsets_, source_, position, encoding_, cursor_);
  if (!found) {
    failure_ = std::move(found).failure();
    return false;
  }
  line = found->first;
  column = found->second;
  if (position == 0) return true;  // answered without a checkpoint
  const std::size_t index = cursor_.checkpoint;
  stretch_length_ = 0;
  if (!ascii_[index]) return true;
  // The whole stretch must stay within 32-bit columns for the quick path to skip the check.
  const Offset& start = offsets_[index];
  const std::uint64_t length = (index + 1 < offsets_.size() ? offsets_[index + 1].byte : source_.size() + 1) - start.byte;
  if (start.column + length > std::numeric_limits<std::uint32_t>::max()) return true;
  stretch_begin_ = start.byte;
  stretch_length_ = length;
  stretch_line_ = line;
  stretch_column_ = static_cast<std::uint32_t>(start.column);
  return true;
}

Result<DiagnosticEncoder::Record> DiagnosticEncoder::encode(const SourceDiagnostic& diagnostic) {
  Record record;
  if (!encode(diagnostic.start, diagnostic.end, diagnostic.code, record)) return take_failure();
  return record;
}

Result<EncodedDiagnostics> encode_diagnostics(std::string_view source, const DiagnosticList& diagnostics,
                                              PositionEncoding encoding) {
  EncodedDiagnostics encoded;
  if (diagnostics.empty()) return encoded;
  auto encoder = DiagnosticEncoder::make(source, encoding);
  if (!encoder) return std::move(encoder).failure();
  encoded.resize(diagnostics.size() * 5);
  std::uint32_t* out = encoded.data();
  const bool encoded_all = diagnostics.for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
    DiagnosticEncoder::Record record;
    if (!encoder->encode(start, end, code, record)) return false;
    std::memcpy(out, record.data(), sizeof record);
    out += record.size();
    return true;
  });
  if (!encoded_all) return encoder->take_failure();
  return encoded;
}

}  // namespace ostrel
