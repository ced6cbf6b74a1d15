// The names derived from the operations table (op_codes.def): the OpCode enum, the number of
// operations, and each operation's name and operand layout by value. Checked when built: the
// values run 0, 1, 2, ... in table order, leave the op byte's top bit to the wide flag, and every
// layout is well formed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

enum class OpCode : std::uint8_t {
#define OSTREL_OP_CODE(name, value, operands) name = value,
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
};

inline constexpr std::size_t op_code_count = 0
#define OSTREL_OP_CODE(name, value, operands) +1
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
    ;

// Names indexed by value.
inline constexpr std::array<std::string_view, op_code_count> op_code_names{{
#define OSTREL_OP_CODE(name, value, operands) #name,
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
}};

namespace detail {
constexpr bool op_codes_are_dense() {
  std::uint8_t expected = 0;
#define OSTREL_OP_CODE(name, value, operands) \
  if (value != expected++) return false;
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
  return true;
}
}  // namespace detail
static_assert(detail::op_codes_are_dense(), "op codes must be numbered 0, 1, 2, ... in table order");
static_assert(op_code_count <= 128, "the top bit of an op byte is the wide flag");

constexpr std::string_view op_code_name(OpCode op) noexcept { return op_code_names[static_cast<std::uint8_t>(op)]; }

// Operand layouts indexed by value, in the notation of op_codes.def.
inline constexpr std::array<std::string_view, op_code_count> op_code_layouts{{
#define OSTREL_OP_CODE(name, value, operands) operands,
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
}};

// The layout marking an operation the compiler never writes.
inline constexpr std::string_view never_emitted_layout = "?";

constexpr std::string_view op_code_layout(OpCode op) noexcept {
  return op_code_layouts[static_cast<std::uint8_t>(op)];
}

namespace detail {
// R and P stand alone; a list (*R, *P) follows the P that counts it.
constexpr bool layout_is_well_formed(std::string_view layout) {
  if (layout == never_emitted_layout) return true;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const char kind = layout[i];
    if (kind == 'R' || kind == 'P') continue;
    if (kind != '*' || i == 0 || layout[i - 1] != 'P' || i + 1 == layout.size()) return false;
    if (layout[i + 1] != 'R' && layout[i + 1] != 'P') return false;
    ++i;
  }
  return true;
}
constexpr bool layouts_are_well_formed() {
  for (std::string_view layout : op_code_layouts)
    if (!layout_is_well_formed(layout)) return false;
  return true;
}
}  // namespace detail
static_assert(detail::layouts_are_well_formed(), "an operand layout in op_codes.def is malformed");

}  // namespace ostrel
