// UTF-8 decoding and the identifier classes (UAX #31 XID_Start / XID_Continue) of the lexer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

struct CodePointRange {
  char32_t first;
  char32_t last;  // inclusive
};

struct DecodedChar {
  char32_t value;
  std::uint32_t length;  // bytes, 1 to 4
};

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes the character starting at `bytes` (remaining >= 1). Never reads past `remaining` bytes.
// The Python side only hands us valid UTF-8; anything else still decodes, as one byte of U+FFFD,
// so that positions always advance and stay inside the text.
constexpr DecodedChar decode_utf8(const unsigned char* bytes, std::size_t remaining) noexcept {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1};
  std::uint32_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return {replacement_character, 1};
  }
  if (remaining < length) return {replacement_character, 1};
  for (std::uint32_t i = 1; i < length; ++i) {
    const unsigned char next = bytes[i];
    if ((next & 0xC0u) != 0x80u) return {replacement_character, 1};
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {replacement_character, 1};
  }
  return {value, length};
}

bool is_xid_start(char32_t c) noexcept;
bool is_xid_continue(char32_t c) noexcept;

// Whether `c` may continue an identifier: ASCII letters and digits, `_`, or XID_Continue.
inline bool is_identifier_continue(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return is_xid_continue(c);
}

}  // namespace ostrel
