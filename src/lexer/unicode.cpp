/*
 * Classifies code points for identifiers: ASCII is decided by direct comparisons, and anything
 * from U+0080 up by a binary search over tables of inclusive ranges.
 */
#include "lexer/unicode.hpp"

#include <algorithm>
#include <iterator>

namespace ostrel {
namespace {

#include "lexer/xid_tables.inc"

// The ranges must be sorted and disjoint. Example: with the one range 0x100..0x17F, c = 0x150
// finds it and passes first <= c, while c = 0xFF finds it but fails.
template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t c) noexcept {
  // First range whose last code point is >= c.
  const CodePointRange* it =
      std::lower_bound(std::begin(ranges), std::end(ranges), c,
                       [](const CodePointRange& range, char32_t value) { return range.last < value; });
  return it != std::end(ranges) && it->first <= c;
}

}  // namespace

bool is_xid_start(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges(xid_start_ranges, c);
}

bool is_xid_continue(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return in_ranges(xid_continue_ranges, c);
}

}  // namespace ostrel
