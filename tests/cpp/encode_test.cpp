#include "diagnostic/encode.hpp"

#include <gtest/gtest.h>

#include <string>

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
