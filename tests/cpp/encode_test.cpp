#include "diagnostic/encode.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <string>

#include "diagnostic/fill.hpp"

namespace ostrel {
namespace {

using enum DiagnosticCode;
using enum PositionEncoding;

std::pair<std::uint32_t, std::uint32_t> line_col(std::string_view source, std::uint64_t position,
                                                 PositionEncoding encoding = CodePoints) {
  const auto offsets = build_offsets(source, encoding);
  auto result = pos_to_line_col(offsets, source, position, encoding);
  EXPECT_TRUE(result.ok());
  return result.ok() ? result.value() : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

using LineCol = std::pair<std::uint32_t, std::uint32_t>;

TEST(EncodeDiagnostics, EmptyListGivesNothing) {
  auto encoded = encode_diagnostics("a\nb", {}, CodePoints);
  ASSERT_TRUE(encoded.ok());
  EXPECT_TRUE(encoded->empty());
}

TEST(EncodeDiagnostics, FiveNumbersPerDiagnosticInListOrder) {
  auto encoded = encode_diagnostics("ab\ncd", Diagnostics{{4, 5, UnknownToken}, {0, 0, SourceMap}, {1, 4, MissingComma}},
                                    CodePoints);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, (EncodedDiagnostics{2, 2, 2, 3, 1007, 1, 1, 1, 1, 12000, 1, 2, 2, 2, 1026}));
}

TEST(EncodeDiagnostics, EmptySource) {
  auto encoded = encode_diagnostics("", Diagnostics{{0, 0, UnknownToken}}, CodePoints);
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(*encoded, (EncodedDiagnostics{1, 1, 1, 1, 1007}));
}

TEST(LineColumn, LineBreaksAndTerminators) {
  struct Case {
    std::string_view source;
    std::uint64_t position;
    LineCol expected;
  };
  const Case cases[] = {
      {"a\n", 2, {1, 3}},       // after a final line feed: still the last line
      {"ab\r\ncd", 2, {1, 3}},  // on the carriage return
      {"ab\r\ncd", 3, {1, 4}},  // on the line feed
      {"ab\r\ncd", 4, {2, 1}},
      {"a\rb", 2, {1, 3}},      // a lone carriage return ends nothing
      {"\n\nx", 2, {3, 1}},     // empty lines have their own checkpoints
      {"\n\n", 2, {2, 2}},
      {"\r\n", 2, {1, 3}},
      {"a\fb\vc", 4, {1, 5}},   // form feed and vertical tab are not line breaks
      {"x\xe2\x80\xa8y", 4, {1, 3}},  // nor is U+2028
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    EXPECT_EQ(line_col(c.source, c.position), c.expected);
  }
}

TEST(LineColumn, ColumnsInEachUnit) {
  // U+1F600 (four bytes) then x; U+00E9 (two bytes) then y; U+4E2D (three bytes) then z.
  const std::string_view astral = "\xf0\x9f\x98\x80x";
  EXPECT_EQ(line_col(astral, 4, Utf8Bytes), (LineCol{1, 5}));
  EXPECT_EQ(line_col(astral, 4, Utf16Units), (LineCol{1, 3}));
  EXPECT_EQ(line_col(astral, 4, CodePoints), (LineCol{1, 2}));
  const std::string_view mixed = "\xc3\xa9y\xe4\xb8\xadz";
  EXPECT_EQ(line_col(mixed, 6, Utf8Bytes), (LineCol{1, 7}));
  EXPECT_EQ(line_col(mixed, 6, Utf16Units), (LineCol{1, 4}));
  EXPECT_EQ(line_col(mixed, 6, CodePoints), (LineCol{1, 4}));
}

TEST(Checkpoints, LongLinesAreCutIntoChunks) {
  const std::string line(3000, 'a');
  EXPECT_EQ(build_offsets(line, CodePoints), (Vector<Offset>{{0, 1, 1}, {1024, 1, 1025}, {2048, 1, 2049}}));
  for (auto encoding : {Utf8Bytes, Utf16Units, CodePoints}) EXPECT_EQ(line_col(line, 2500, encoding), (LineCol{1, 2501}));

  EXPECT_EQ(build_offsets(std::string(1024, 'a'), CodePoints).size(), 1u);
  EXPECT_EQ(build_offsets(std::string(1025, 'a'), CodePoints), (Vector<Offset>{{0, 1, 1}, {1024, 1, 1025}}));
  // The terminator is not part of the line: 1024 bytes and CRLF still make one checkpoint.
  EXPECT_EQ(build_offsets(std::string(1024, 'a') + "\r\nb", CodePoints),
            (Vector<Offset>{{0, 1, 1}, {1026, 2, 1}}));
}

TEST(Checkpoints, ChunksEndOnCharacterStarts) {
  // Byte 1024 falls on the second byte of a three-byte character that starts at 1023.
  const std::string line = std::string(1023, 'a') + "\xe4\xb8\xad" + std::string(100, 'b');
  const auto offsets = build_offsets(line, CodePoints);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[1], (Offset{1023, 1, 1024}));
  // Column of a later chunk is accumulated in the chosen unit, never in bytes.
  const std::string astral_line = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "\xf0\x9f\x98\x80";
    return text;
  }();
  const auto astral = build_offsets(astral_line, Utf16Units);
  ASSERT_EQ(astral.size(), 3u);
  EXPECT_EQ(astral[1], (Offset{1024, 1, 513}));
  EXPECT_EQ(line_col(astral_line, 2400, Utf16Units), (LineCol{1, 1201}));
  EXPECT_EQ(line_col(astral_line, 2400, CodePoints), (LineCol{1, 601}));
}

TEST(LineColumn, ChunkedAndPlainCountingAgree) {
  std::string source;
  for (int i = 0; i < 5000; ++i) source += (i % 7 == 0) ? "\xe4\xb8\xad" : (i % 11 == 0 ? "\xf0\x9f\x98\x80" : "q");
  source += "\nend";
  for (auto encoding : {Utf8Bytes, Utf16Units, CodePoints}) {
    const auto offsets = build_offsets(source, encoding);
    std::uint64_t column = 1;
    for (std::size_t p = 0; p < source.size(); ++p) {
      const auto byte = static_cast<unsigned char>(source[p]);
      if ((byte & 0xC0) == 0x80) continue;
      if (source[p] == '\n') break;
      auto result = pos_to_line_col(offsets, source, p, encoding);
      ASSERT_TRUE(result.ok());
      ASSERT_EQ(result->second, column) << p;
      column += count_columns(source.substr(p, byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 1), encoding);
    }
  }
}

TEST(LineColumn, PositionsOutsideTheSourceOrInsideACharacterFail) {
  const std::string_view source = "a\xc3\xa9";
  const auto offsets = build_offsets(source, CodePoints);
  EXPECT_FALSE(pos_to_line_col(offsets, source, 2, CodePoints).ok());
  EXPECT_FALSE(pos_to_line_col(offsets, source, 4, CodePoints).ok());
  EXPECT_TRUE(pos_to_line_col(offsets, source, 3, CodePoints).ok());
  EXPECT_FALSE(encode_diagnostics("", Diagnostics{{0, 1, UnknownToken}}, CodePoints).ok());
}

// The encoder answers positions in the ASCII start of a line by subtraction; a position past that
// start, or outside the source, must still fail in every unit.
TEST(EncodeDiagnostics, InvalidPositionsFailAfterValidOnesOnTheSameLine) {
  struct Case {
    std::string_view source;
    Diagnostics list;
  };
  const Case cases[] = {
      {"ab\xc3\xa9" "c", {{0, 1, SourceMap}, {1, 3, SourceMap}}},  // inside the two-byte character
      {"ab\xc3\xa9" "c", {{0, 2, SourceMap}, {5, 6, SourceMap}}},  // past the end
      {"abc", {{0, 3, SourceMap}, {1, 4, SourceMap}}},
      {"abc\n", {{0, 4, SourceMap}, {4, 5, SourceMap}}},
  };
  for (const Case& c : cases) {
    for (auto encoding : {Utf8Bytes, Utf16Units, CodePoints}) {
      auto encoded = encode_diagnostics(c.source, c.list, encoding);
      ASSERT_FALSE(encoded.ok()) << c.source << " " << static_cast<int>(encoding);
      EXPECT_EQ(encoded.failure().message(), "diagnostic position is outside the source or inside a character");
    }
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(EncodeDiagnostics, OrderOfPositionsDoesNotChangeTheirLinesAndColumns) {
  std::string lines;
  for (int line = 0; line < 300; ++line) lines += std::string(static_cast<std::size_t>(line % 7), 'x') + "\xc3\xa9\n";
  lines += std::string(3000, 'y') + "\xf0\x9f\x98\x80z\xc3\xa9\n";
  // A line longer than the encoder walks line by line: the positions from there on are found another way.
  const std::string with_long_line = lines + std::string(DiagnosticEncoder::walked_line_bytes + 900, 'w') + "\xc3\xa9w";
  // Lines of every length around the sixteen bytes the line scan takes at a time, ending in a line
  // feed, CR LF, or with a lone CR or a character of two bytes inside, the last without a feed.
  std::string mixed;
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string run(length, static_cast<char>('a' + length % 4));
    const std::string endings[] = {"\n", "\r\n", "\xce\xbb" + std::string(length % 5, 'd') + "\n", "\rf\n"};
    mixed += run + endings[length % 4];
  }
  mixed += "end";
  // Walked lines on both sides of the long one.
  const std::string long_line_between = with_long_line + "\n" + lines;
  for (const std::string& source : {lines, with_long_line, long_line_between, mixed}) {
    Diagnostics forward;
    for (std::uint64_t p = 0; p <= source.size(); ++p)
      if ((static_cast<unsigned char>(source[p < source.size() ? p : 0]) & 0xC0) != 0x80 || p == source.size())
        forward.push_back({p, p, DiagnosticCode::SourceMap});
    Diagnostics shuffled(forward.rbegin(), forward.rend());
    for (std::size_t i = 0; i + 7 < shuffled.size(); i += 7) std::swap(shuffled[i], shuffled[i + 5]);
    // From either end towards the middle: far jumps both ways.
    Diagnostics alternating;
    for (std::size_t i = 0; i < forward.size(); ++i)
      alternating.push_back(forward[i % 2 ? forward.size() - 1 - i / 2 : i / 2]);
    const auto expected = [&](const Diagnostics& list, PositionEncoding encoding) {
      const auto offsets = build_offsets(source, encoding);
      EncodedDiagnostics numbers;
      for (const auto& d : list) {
        auto lc = pos_to_line_col(offsets, source, d.start, encoding);  // a fresh cursor each time
        numbers.insert(numbers.end(), {lc->first, lc->second, lc->first, lc->second, 12000});
      }
      return numbers;
    };
    for (auto encoding : {PositionEncoding::Utf8Bytes, PositionEncoding::Utf16Units, PositionEncoding::CodePoints}) {
      for (const Diagnostics* list : {&forward, &shuffled, &alternating}) {
        auto encoded = encode_diagnostics(source, *list, encoding);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(*encoded, expected(*list, encoding));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The plain numbers, counting the records placed without the encoder.
struct CountingSink : NumberSink {
  std::size_t quick_records = 0;
  Cursor quick(Cursor at, Line line, std::uint32_t start_column, std::uint32_t end_column) {
    ++quick_records;
    return NumberSink::quick(at, line, start_column, end_column);
  }
};

constexpr PositionEncoding all_encodings[] = {Utf8Bytes, Utf16Units, CodePoints};
// The module's limit (the ints CPython shares), one that leaves nothing quick but column 1, and none.
constexpr std::uint32_t quick_limits[] = {module_quick_columns, 2, std::numeric_limits<std::uint32_t>::max()};

// The fill the Python module ships must give what the plain encoder gives, whatever part of the
// records it places from the stretch alone.
TEST(Fill, AgreesWithThePlainEncoderAtEdgePositions) {
  const std::string long_ascii(300, 'a');
  std::string many_lines;
  for (int line = 0; line < 70000; ++line) many_lines += line % 3 == 0 ? "x\n" : "\xc3\xa9y\n";
  const std::string cases[] = {
      "",
      "abc",                          // the end of a source without a final line feed
      "abc\n",                        // and with one
      "a\tb\t\tc\n\t\tx\t",           // tabs are one column
      // Two, three and four bytes: the quick part of a line ends before the first.
      "ab\xc3\xa9" "c\xe4\xb8\xad\n\xf0\x9f\x98\x80y\nz\xf0\x9f\x98\x80",
      "ab\r\ncd\r\n\r\nx\r",         // CR LF, and a lone CR at the end
      long_ascii + "\xc3\xa9" + long_ascii + "\nz",  // columns on both sides of 256 and 257
      std::string(250, 'b') + "\xf0\x9f\x98\x80" + std::string(10, 'c') + "\n",  // the astral one crosses 257
      many_lines,                     // lines far past the small ints
      // Past the walk: checkpointed stretches, whose ASCII start is quick too.
      std::string(DiagnosticEncoder::walked_line_bytes + 900, 'w') + "\xc3\xa9" + long_ascii + "\nend",
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source.substr(0, 40));
    std::vector<std::uint64_t> boundaries;
    for (std::uint64_t p = 0; p <= source.size(); ++p)
      if (p == source.size() || (static_cast<unsigned char>(source[p]) & 0xC0) != 0x80) boundaries.push_back(p);
    // Records as the emitter writes them, mostly forward: empty ones, one character long, reaching
    // a few hundred bytes on, with now and then another code, and at last a sweep back.
    DiagnosticList list;
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
      const std::uint64_t p = boundaries[i];
      list.push_back({p, p, SourceMap});
      list.push_back({p, boundaries[std::min(i + 1, boundaries.size() - 1)], SourceMap});
      if (i % 7 == 0) list.push_back({p, boundaries[std::min(i + 300, boundaries.size() - 1)], SourceMap});
      if (i % 50 == 0) list.push_back({p, p, UnknownToken});
    }
    for (std::size_t i = boundaries.size(); i-- > 0;) list.push_back({boundaries[i], boundaries[i], SourceMap});
    for (const auto encoding : all_encodings) {
      auto expected = encode_diagnostics(source, list, encoding);
      ASSERT_TRUE(expected.ok());
      for (const std::uint32_t limit : quick_limits) {
        EncodedDiagnostics numbers(list.size() * 5);
        CountingSink sink;
        std::optional<Failure> failed;
        ASSERT_TRUE(fill_diagnostics(source, list, encoding, limit, sink, numbers.data(), failed));
        EXPECT_EQ(numbers, *expected) << static_cast<int>(encoding) << " " << limit;
        // The quick path had its part in each.
        if (!source.empty()) {
          EXPECT_GT(sink.quick_records, 0u) << static_cast<int>(encoding) << " " << limit;
        }
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitized = true;
#else
constexpr bool address_sanitized = false;
#endif
#else
constexpr bool address_sanitized = false;
#endif

// Columns past 32 bits are an internal failure, never a number that wrapped around. The end of a
// source of the largest size compiled, all one line, is such a column: mapped from untouched
// memory (zero bytes, ASCII), which costs no memory of its own. The whole line is quick with no
// limit on the columns, but for the stretch's own bound; any lower limit leaves columns this large
// to the encoder. (Some seconds: the encoder's checkpoints cover the whole 4 GiB.)
TEST(Fill, ColumnPast32BitsStaysAnInternalFailure) {
  // No smaller source has such a column (each is at least a byte), and checking every read of
  // 4 GiB takes the sanitized Debug build most of a minute; the other builds run it.
  if (address_sanitized) GTEST_SKIP() << "4 GiB of checked reads: left to the unsanitized builds";
  const std::size_t size = std::numeric_limits<std::uint32_t>::max();
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) GTEST_SKIP() << "no room to map 4 GiB";
  const std::string_view source(static_cast<const char*>(mapped), size);
  // The last column that fits, then the one past it.
  const DiagnosticList list = Diagnostics{{size - 2, size - 1, SourceMap}, {size - 1, size, SourceMap}};
  EncodedDiagnostics numbers(list.size() * 5);
  NumberSink sink;
  std::optional<Failure> failed;
  ASSERT_FALSE(fill_diagnostics(source, list, Utf8Bytes, std::numeric_limits<std::uint32_t>::max(), sink,
                                numbers.data(), failed));
  EXPECT_EQ(failed->message(), "column number does not fit 32 bits");
  EXPECT_EQ(EncodedDiagnostics(numbers.begin(), numbers.begin() + 5), (EncodedDiagnostics{1, size - 1, 1, size, 12000}));
  munmap(mapped, size);
}

}  // namespace
}  // namespace ostrel
