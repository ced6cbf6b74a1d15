// A fast hash of short texts (names, string constants): a few word loads and multiplications
// instead of a step per byte. Every byte is read once, and never a byte outside the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel {

namespace text_hash_detail {

__extension__ typedef unsigned __int128 Wide;

inline std::uint64_t load64(const char* at) noexcept {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint64_t load32(const char* at) noexcept {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
// Both halves of the full product folded together: every input bit reaches every output bit.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t k1 = 0xe7037ed1a0b428dbULL;
inline constexpr std::uint64_t k2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace text_hash_detail

// Whether two texts have the same bytes; short ones (names, mostly) are compared with a few word
// loads in place of a call.
inline bool texts_equal(std::string_view a, std::string_view b) noexcept {
  using namespace text_hash_detail;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* const p = a.data();
  const char* const q = b.data();
  if (n >= 8) {
    if (n > 16) return std::memcmp(p, q, n) == 0;
    return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
  }
  if (n >= 4) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

inline std::uint64_t hash_text(std::string_view text) noexcept {
  using namespace text_hash_detail;
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::uint64_t seed = k0 ^ n;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = load64(p);
      b = load64(p + n - 8);
    } else if (n >= 4) {
      a = load32(p);
      b = load32(p + n - 4);
    } else if (n > 0) {
      a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t at = 0;
    for (; at + 16 < n; at += 16) seed = fold_multiply(load64(p + at) ^ k1, load64(p + at + 8) ^ seed);
    a = load64(p + n - 16);
    b = load64(p + n - 8);
  }
  return fold_multiply(k2 ^ n, fold_multiply(a ^ k1, b ^ seed));
}

}  // namespace ostrel
