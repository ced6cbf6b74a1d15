#include "emitter/op_code.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(OpCode, NumbersMatchTheInstructionTable) {
  EXPECT_EQ(op_code_count, 99u);
  const std::pair<std::string_view, int> samples[] = {
      {"Noop", 0},     {"Add", 1},         {"Pow", 6},       {"Not", 9},       {"Plus", 10},
      {"Naeq", 18},    {"Concat", 23},     {"Format", 24},   {"Constant", 38}, {"GetGlobalDyn", 45},
      {"Omit", 55},    {"Freeze", 62},     {"Length", 77},   {"Loop", 78},     {"LoopRangeExclusive", 81},
      {"Continue", 84}, {"IfNotInit", 88}, {"IfEnd", 92},    {"Func", 93},     {"FuncEnd", 95},
      {"Return", 96},  {"Call", 97},       {"CallDyn", 98},
  };
  for (const auto& [name, value] : samples) EXPECT_EQ(op_code_names[static_cast<std::size_t>(value)], name);
  EXPECT_EQ(op_code_name(OpCode::Func), "Func");
}

}  // namespace
}  // namespace ostrel
