// Operand kinds and the two encodings of an instruction. An instruction is narrow when every
// operand fits one byte (list items and counts included), otherwise the op byte carries the wide
// flag and every operand takes four little-endian bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "emitter/code_buffer.hpp"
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

namespace encoding {

// The layout letters of one operand: R, P, or *R / *P for a list of either.
template <class T>
consteval std::string_view operand_kind() {
  if constexpr (std::is_same_v<T, Register>) {
    return "R";
  } else if constexpr (std::is_same_v<T, OpParam>) {
    return "P";
  } else if constexpr (std::is_same_v<typename T::value_type, Register>) {
    return "*R";
  } else {
    static_assert(std::is_same_v<typename T::value_type, OpParam>, "an operand is a Register, an OpParam or a list");
    return "*P";
  }
}

// Whether the operand kinds, in order, spell `layout` exactly.
template <class... Operands>
consteval bool operands_spell(std::string_view layout) {
  constexpr std::string_view kinds[] = {operand_kind<Operands>()..., ""};
  std::size_t at = 0;
  for (std::string_view kind : kinds) {
    if (!layout.substr(std::min(at, layout.size())).starts_with(kind)) return false;
    at += kind.size();
  }
  return at == layout.size();
}

// Not constexpr: reaching it while an OpFor is built at compile time is the build error.
inline void operand_kinds_differ_from_the_layout_of_the_op() {}

}  // namespace encoding

// An operation fit for operands of the kinds `Operands`, checked against its layout in
// op_codes.def when the program is built. It is made only from a constant, so an operation
// chosen at run time is picked among values already checked (an operator table, a conditional
// between two OpFor constants).
template <class... Operands>
class OpFor {
 public:
  consteval OpFor(OpCode op) : op_(op) {  // NOLINT: the implicit conversion is the point
    if (!encoding::operands_spell<Operands...>(op_code_layout(op)))
      encoding::operand_kinds_differ_from_the_layout_of_the_op();
  }
  constexpr OpCode code() const noexcept { return op_; }
  friend constexpr bool operator==(OpFor a, OpFor b) noexcept { return a.op_ == b.op_; }
  friend constexpr bool operator==(OpFor a, OpCode b) noexcept { return a.op_ == b; }

 private:
  OpCode op_;
};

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
    } else if constexpr (requires { out.put_u32(bits); }) {
      out.put_u32(bits);
    } else {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
  } else {
    for (const auto& item : operand) put(out, item, wide);
  }
}

// An operand's bits moved so that the narrow range reads 0..0xFF (a register as it is, an
// immediate offset by 128): operands without lists are then tested together by one comparison.
template <class T>
constexpr std::uint32_t narrow_bits(const T& operand) noexcept {
  if constexpr (std::is_same_v<T, OpParam>) {
    return operand.bits() + 128u;
  } else {
    return operand.bits();
  }
}

// Whether every operand (each item of a list operand included) fits the narrow form.
template <class... Operands>
constexpr bool all_narrow(const Operands&... operands) noexcept {
  if constexpr ((is_operand_v<Operands> && ...)) {
    return (std::uint32_t{0} | ... | narrow_bits(operands)) <= 0xFF;
  } else {
    return (fits(operands) && ...);
  }
}

// Writes bytes into room made beforehand.
struct ByteCursor {
  std::uint8_t* at;
  void push_back(std::uint8_t byte) noexcept { *at++ = byte; }
  // Four little-endian bytes, one store where the machine is little-endian.
  void put_u32(std::uint32_t bits) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, &bits, 4);
      at += 4;
    } else {
      for (int i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }
};

// The length of an instruction of fixed operands in the wide form, the longer one.
template <class... Operands>
inline constexpr std::size_t widest_length = 1 + 4 * sizeof...(Operands);

// Appends the op byte and the operands in the chosen form. The room is checked once per
// instruction; without list operands it is checked for the wide form, whose size is a constant,
// and the stream then advances by the size of the form written.
template <class... Operands>
void write(CodeBuffer& out, std::type_identity_t<OpFor<Operands...>> op, Operands... operands) {
  const bool wide = !all_narrow(operands...);
  const auto head = static_cast<std::uint8_t>(static_cast<std::uint8_t>(op.code()) | (wide ? wide_flag : 0));
  std::size_t length = 0;
  if constexpr ((is_operand_v<Operands> && ...)) {
    constexpr std::size_t count = sizeof...(Operands);
    length = wide ? 1 + 4 * count : 1 + count;
    ByteCursor cursor{out.template room<widest_length<Operands...>>()};
    cursor.push_back(head);
    if (wide) {
      (put(cursor, operands, true), ...);
    } else {
      (put(cursor, operands, false), ...);
    }
  } else {
    length = 1 + (std::size_t{0} + ... + size(operands, wide));
    ByteCursor cursor{out.room(length)};
    cursor.push_back(head);
    (put(cursor, operands, wide), ...);
  }
  out.advance(length);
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
