#include "diagnostic/encode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  // A checkpoint per line, and one more per chunk cut from a long line (a cut chunk holds at
  // least checkpoint_chunk_bytes - 3 bytes): room for that many up front spares the list its
  // doublings, the last of which would copy it into fresh memory.
  Vector<Offset> offsets;
  offsets.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1 +
                  source.size() / (checkpoint_chunk_bytes - 3));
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

namespace {

// Finds the (line, column) of a position from the last checkpoint at or before it (or from the
// cursor, when the position lies after it in the same checkpoint) and updates the cursor. Returns
// null, or why the position has none.
const char* find_position(const Vector<Offset>& offsets, std::string_view source, std::uint64_t position,
                          PositionEncoding encoding, EncodeCursor& cursor, std::uint32_t& line,
                          std::uint32_t& column) noexcept {
  if (position == 0) {
    line = column = 1;
    return nullptr;
  }
  if (position > source.size() || !is_boundary(source, position))
    return "diagnostic position is outside the source or inside a character";
  const std::size_t index = checkpoint_index(offsets, position, cursor.checkpoint);
  if (index == offsets.size()) return "diagnostic position precedes the first checkpoint";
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
  constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
  if (offsets[index].line > limit) return "line number does not fit 32 bits";
  if (cursor.column > limit) return "column number does not fit 32 bits";
  line = static_cast<std::uint32_t>(offsets[index].line);
  column = static_cast<std::uint32_t>(cursor.column);
  return nullptr;
}

// The number of ASCII bytes the text starts with.
std::size_t ascii_prefix(std::string_view text) noexcept {
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & high_bits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// For each checkpoint, how many bytes of its stretch (up to the next checkpoint, or the end) are
// ASCII before the first that is not.
Vector<std::uint32_t> ascii_prefixes(std::string_view source, const Vector<Offset>& offsets) {
  Vector<std::uint32_t> prefixes(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t end = i + 1 < offsets.size() ? offsets[i + 1].byte : source.size();
    // A stretch is at most a chunk and its line break: far below 32 bits.
    prefixes[i] = static_cast<std::uint32_t>(ascii_prefix(source.substr(offsets[i].byte, end - offsets[i].byte)));
  }
  return prefixes;
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> pos_to_line_col(const Vector<Offset>& offsets,
                                                                 std::string_view source, std::uint64_t position,
                                                                 PositionEncoding encoding, EncodeCursor& cursor) {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  if (const char* problem = find_position(offsets, source, position, encoding, cursor, line, column))
    return failure(problem);
  return std::pair{line, column};
}

DiagnosticEncoder::DiagnosticEncoder(std::string_view source, PositionEncoding encoding)
    : source_(source), encoding_(encoding) {}

Result<DiagnosticEncoder> DiagnosticEncoder::make(std::string_view source, PositionEncoding encoding) {
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(PositionEncoding::CodePoints))
    return failure("unknown position encoding");
  return DiagnosticEncoder(source, encoding);
}

bool DiagnosticEncoder::fail(const char* problem) {
  failure_ = failure(problem);
  return false;
}

namespace {

// A line scanned from its first byte: where its line feed is (or the end of the source), and where
// the ASCII start of its stretch (the line with its feed) ends.
struct ScannedLine {
  std::uint64_t feed;
  std::uint64_t ascii_end;
};

// One pass finds both, a block of bytes at a time: a block stops the scan at its first line feed
// or byte with the high bit set.
ScannedLine scan_line(const char* data, std::uint64_t start, std::uint64_t size) noexcept {
  std::uint64_t i = start;
#ifdef __SSE2__
  const __m128i feeds = _mm_set1_epi8('\n');
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto feed_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feeds)));
    const unsigned stops = feed_bits | static_cast<unsigned>(_mm_movemask_epi8(block));
    if (stops == 0) continue;
    const unsigned at = static_cast<unsigned>(std::countr_zero(stops));
    i += at;
    if ((feed_bits >> at) & 1) return ScannedLine{i, i + 1};
    break;
  }
#else
  // The lowest flagged byte of the zero-byte test is exact (a false flag only ever sits above a
  // true one), so the first stop is read off the lowest set bit.
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  constexpr std::uint64_t feeds = ones * static_cast<unsigned char>('\n');
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const std::uint64_t x = word ^ feeds;
    const std::uint64_t feed_bits = (x - ones) & ~x & high_bits;
    const std::uint64_t stops = feed_bits | (word & high_bits);
    if (stops == 0) continue;
    const auto at = static_cast<unsigned>(std::countr_zero(stops));
    i += at / 8;
    if ((feed_bits >> at) & 1) return ScannedLine{i, i + 1};
    break;
  }
#endif
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '\n') return ScannedLine{i, i + 1};
    if (byte >= 0x80) break;
  }
  const std::uint64_t ascii_end = i;
  const void* found = i < size ? std::memchr(data + i, '\n', size - i) : nullptr;
  return ScannedLine{found ? static_cast<std::uint64_t>(static_cast<const char*>(found) - data) : size, ascii_end};
}

}  // namespace

void DiagnosticEncoder::walk_lines() {
  walked_ = true;
  const std::uint64_t size = source_.size();
  // Line starts are kept in 32 bits, with room for the end mark after the last.
  if (size >= std::numeric_limits<std::uint32_t>::max()) return;
  lines_.reserve(size / 32 + 2);
  std::uint64_t start = 0;
  while (true) {
    const ScannedLine scanned = scan_line(source_.data(), start, size);
    // The last position of a line is its line feed, or the end of the source (a line feed that
    // ends the source starts no line).
    const std::uint64_t last = scanned.feed + 1 < size ? scanned.feed : size;
    // The walk ends before a line too long for it.
    if (last - start > walked_line_bytes) break;
    lines_.push_back(WalkedLine{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(scanned.ascii_end)});
    if (last == size) {
      start = size + 1;
      break;
    }
    start = last + 1;
  }
  if (lines_.empty()) return;
  // The end mark: every walked position is before the start of the line after its own.
  walk_end_ = start;
  lines_.push_back(WalkedLine{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start)});
  enter_line(0);
}

void DiagnosticEncoder::walk_to(std::uint64_t position) {
  const WalkedLine* lines = lines_.data();
  const auto search = [&](std::size_t from, std::size_t to) {
    const WalkedLine* after = std::upper_bound(lines + from, lines + to, position,
                                               [](std::uint64_t p, const WalkedLine& line) { return p < line.start; });
    return static_cast<std::size_t>(after - lines) - 1;
  };
  std::size_t index = line_;
  if (position < lines[index].start) {
    index = search(0, index);
  } else {
    // Onward, mostly by a few lines: strides that double from the line walked to, then a search
    // within the last, cost the logarithm of the distance. The end mark starts past the walk.
    const std::size_t end_mark = lines_.size() - 1;
    std::size_t stride = 1;
    std::size_t probe = index + 1;
    while (probe < end_mark && position >= lines[probe].start) {
      index = probe;
      stride *= 2;
      probe = index + stride;
    }
    index = search(index + 1, std::min(probe, end_mark));
  }
  if (index != line_) enter_line(index);
}

std::uint64_t DiagnosticEncoder::walked_column(std::uint64_t position) {
  const WalkedLine& walked = lines_[line_];
  if (position <= walked.ascii_end) return position - walked.start + 1;
  // Past the ASCII start, columns are counted on from the last position counted on this line.
  if (position < counted_byte_) count_from_ascii_end();
  counted_column_ += count_columns(source_.substr(counted_byte_, position - counted_byte_), encoding_);
  counted_byte_ = position;
  return counted_column_;
}

bool DiagnosticEncoder::locate_slowly(std::uint64_t position, std::uint32_t& line, std::uint32_t& column) {
  if (position == 0) {
    line = column = 1;
    return true;
  }
  if (position > source_.size() || !is_boundary(source_, position))
    return fail("diagnostic position is outside the source or inside a character");
  if (!walked_) walk_lines();
  if (position < walk_end_) {
    // The walk's numbers fit 32 bits: a source of fewer bytes, lines of a few thousand.
    walk_to(position);
    line = static_cast<std::uint32_t>(line_ + 1);
    column = static_cast<std::uint32_t>(walked_column(position));
    stretch_ = walked_stretch(line_);
    return true;
  }
  if (offsets_.empty()) {
    offsets_ = build_offsets(source_, encoding_);
    ascii_prefixes_ = ascii_prefixes(source_, offsets_);
  }
  return checkpointed(position, line, column);
}

bool DiagnosticEncoder::checkpointed(std::uint64_t position, std::uint32_t& line, std::uint32_t& column) {
  if (const char* problem = find_position(offsets_, source_, position, encoding_, cursor_, line, column))
    return fail(problem);
  const Offset& start = offsets_[cursor_.checkpoint];
  stretch_ = stretch_from(start.byte, ascii_prefixes_[cursor_.checkpoint], line, start.column);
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
