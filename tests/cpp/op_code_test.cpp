/*
 * Checks op code numbering, names and operand layout strings against fixed samples from the
 * instruction table, and checks that the never_emitted_layout marker is used exactly by the listed
 * codes.
 */
#include "emitter/op_code.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

TEST(OpCode, NumbersMatchTheInstructionTable) {
  // There are 99 codes, and op_code_names is indexed by each code's number.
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

// Each sample must return exactly its layout string, and a failure prints the op code's name.
TEST(OpCode, LayoutsMatchTheInstructionTable) {
  const std::pair<OpCode, std::string_view> samples[] = {
      {OpCode::Add, "RRR"},        {OpCode::Not, "RR"},          {OpCode::Concat, "RP*R"},
      {OpCode::Format, "RRP"},     {OpCode::AssertNonNil, "R"},  {OpCode::Constant, "RP"},
      {OpCode::GetUpvalue, "RPR"}, {OpCode::Field, "PR"},        {OpCode::Omit, "RRP*P"},
      {OpCode::ItemRange, "PP"},   {OpCode::Freeze, ""},         {OpCode::Slice, "RRPP"},
      {OpCode::SliceDyn, "RRRR"},  {OpCode::Loop, "P"},          {OpCode::LoopFor, "PRR"},
      {OpCode::Func, "RPP"},       {OpCode::Call, "RPP*RP*P"},   {OpCode::CallDyn, "RRP*RP*P"},
  };
  for (const auto& [op, layout] : samples) EXPECT_EQ(op_code_layout(op), layout) << op_code_name(op);
  // The operations the compiler never writes, and only those, have no layout.
  std::vector<std::string_view> never;
  // Walks every code number and collects, in numeric order, those whose layout equals
  // never_emitted_layout. The result must be exactly these nine names.
  for (std::size_t value = 0; value < op_code_count; ++value)
    if (op_code_layouts[value] == never_emitted_layout) never.push_back(op_code_names[value]);
  EXPECT_EQ(never, (std::vector<std::string_view>{"Noop", "Plus", "AssertInit", "ToNumber", "ToString", "Swap",
                                                   "Pick", "HasDyn", "IfInit"}));
}

}  // namespace
}  // namespace ostrel
