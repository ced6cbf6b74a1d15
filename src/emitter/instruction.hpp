// Operand kinds and the two encodings of an instruction. An instruction is narrow when every
// operand fits one byte (list items and counts included), otherwise the op byte carries the wide
// flag and every operand takes four little-endian bytes.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "emitter/op_code.hpp"
#include "emitter/status.hpp"
#include "support/memory.hpp"

namespace ostrel {

// A register of the current frame; 0 reads as nil and discards what is written to it.
struct Register {
  std::uint32_t value = 0;

  constexpr bool fits_narrow() const noexcept { return value <= 0xFF; }
  constexpr std::uint32_t bits() const noexcept { return value; }
  friend constexpr auto operator<=>(Register, Register) = default;
};

// A signed immediate: constant index, frame depth, count, key, position or bound.
struct OpParam {
  std::int32_t value = 0;

  constexpr bool fits_narrow() const noexcept { return value >= -128 && value <= 127; }
  constexpr std::uint32_t bits() const noexcept { return static_cast<std::uint32_t>(value); }
  friend constexpr auto operator<=>(OpParam, OpParam) = default;
};

inline constexpr std::uint8_t wide_flag = 0x80;

// A count or size as an immediate; a value beyond the signed 32-bit range cannot be encoded.
inline Result<OpParam> count_param(std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return failure("Count does not fit a 32-bit operand");
  return OpParam{static_cast<std::int32_t>(count)};
}

namespace encoding {

template <class T>
inline constexpr bool is_operand_v = std::is_same_v<T, Register> || std::is_same_v<T, OpParam>;

template <class T>
constexpr bool fits(const T& operand) noexcept {
  if constexpr (is_operand_v<T>) {
    return operand.fits_narrow();
  } else {
    for (const auto& item : operand)
      if (!item.fits_narrow()) return false;
    return true;
  }
}

template <class T>
constexpr std::size_t size(const T& operand, bool wide) noexcept {
  if constexpr (is_operand_v<T>) {
    return wide ? 4 : 1;
  } else {
    return operand.size() * (wide ? 4 : 1);
  }
}

template <class Out, class T>
void put(Out& out, const T& operand, bool wide) {
  if constexpr (is_operand_v<T>) {
    const std::uint32_t bits = operand.bits();
    if (!wide) {
      out.push_back(static_cast<std::uint8_t>(bits));
    } else {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
  } else {
    for (const auto& item : operand) put(out, item, wide);
  }
}

// Whether every operand (each item of a list operand included) fits the narrow form.
template <class... Operands>
constexpr bool all_narrow(const Operands&... operands) noexcept {
  return (fits(operands) && ...);
}

// Appends the op byte and the operands in the chosen form.
template <class Out, class... Operands>
void write(Out& out, OpCode op, const Operands&... operands) {
  const bool wide = !all_narrow(operands...);
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) | (wide ? wide_flag : 0)));
  (put(out, operands, wide), ...);
}

// A small fixed buffer for the operands inserted behind a head byte.
struct OperandBytes {
  std::uint8_t data[12] = {};
  std::size_t length = 0;
  void push_back(std::uint8_t byte) noexcept {
    if (length < sizeof data) data[length] = byte;
    ++length;
  }
};

}  // namespace encoding

}  // namespace ostrel
