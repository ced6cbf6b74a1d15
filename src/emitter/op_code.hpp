#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

enum class OpCode : std::uint8_t {
#define OSTREL_OP_CODE(name, value) name = value,
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
};

inline constexpr std::size_t op_code_count = 0
#define OSTREL_OP_CODE(name, value) +1
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
    ;

// Names indexed by value.
inline constexpr std::array<std::string_view, op_code_count> op_code_names{{
#define OSTREL_OP_CODE(name, value) #name,
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
}};

namespace detail {
constexpr bool op_codes_are_dense() {
  std::uint8_t expected = 0;
#define OSTREL_OP_CODE(name, value) \
  if (value != expected++) return false;
#include "emitter/op_codes.def"
#undef OSTREL_OP_CODE
  return true;
}
}  // namespace detail
static_assert(detail::op_codes_are_dense(), "op codes must be numbered 0, 1, 2, ... in table order");
static_assert(op_code_count <= 128, "the top bit of an op byte is the wide flag");

constexpr std::string_view op_code_name(OpCode op) noexcept { return op_code_names[static_cast<std::uint8_t>(op)]; }

}  // namespace ostrel
