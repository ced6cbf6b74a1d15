/*
 * Checks the diagnostic code table through diagnostic_code_from_u16 and the kind, name and message
 * lookups: sample codes answer exact triples, values outside the table are refused, a sweep over
 * every 16-bit value counts the codes per kind and those with a message of their own, and paired
 * messages are checked for their joining ellipsis.
 */
#include "diagnostic/diagnostic_code.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ostrel {
namespace {

// One expected row; codes without text of their own answer the message "Unknown error".
struct Triple {
  std::uint16_t code;
  std::string_view kind;
  std::string_view name;
  std::string_view message;
};

TEST(DiagnosticCode, AnswersTheDocumentedTriples) {
  // Block markers are codes as well: per these rows ErrorStart and the End markers answer kind
  // Unknown, while WarningStart, InfoStart, HintStart and ReferenceStart take their block's kind.
  const Triple cases[] = {
      {1007, "Error", "UnknownToken", "遇到未知的记号"},
      {1000, "Unknown", "ErrorStart", "Unknown error"},
      {1999, "Unknown", "ErrorEnd", "Unknown error"},
      {2000, "Warning", "WarningStart", "Unknown error"},
      {2999, "Unknown", "WarningEnd", "Unknown error"},
      {3000, "Info", "InfoStart", "Unknown error"},
      {3999, "Unknown", "InfoEnd", "Unknown error"},
      {4000, "Hint", "HintStart", "Unknown error"},
      {5000, "Reference", "ReferenceStart", "Unknown error"},
      {10035, "Unknown", "String", "Unknown error"},
      {11024, "Unknown", "OmitNamedRecordFieldName", "Unknown error"},
      {12000, "Unknown", "SourceMap", "Unknown error"},
      {1071, "Error", "UnexpectedPub", "在模块声明之外出现意外的 `pub`"},
      {2011, "Warning", "GlobalVariableNotDeclared", "全局变量 `$0` 未声明"},
      {4009, "Hint", "PreferUppercaseConstant", "常量 $0 建议使用大写"},
      {5006, "Reference", "ParameterSubPatternDeclaredHere", "...在此处作为参数模式的子模式声明"},
      {2001, "Warning", "MisleadingNilVariable", "`$0` 不是空值；显式使用全局变量 `global.$0` 或空值 `nil`"},
  };
  for (const Triple& expected : cases) {
    SCOPED_TRACE(expected.code);
    const auto code = diagnostic_code_from_u16(expected.code);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(diagnostic_kind(*code), expected.kind);
    EXPECT_EQ(diagnostic_name(*code), expected.name);
    EXPECT_EQ(diagnostic_message(*code), expected.message);
  }
}

TEST(DiagnosticCode, RejectsValuesOutsideTheTable) {
  // Values just past each block's last code, such as 1072 after 1071, and values outside every
  // block.
  for (std::uint16_t value : {0, 999, 1072, 2012, 3001, 4010, 5007, 10044, 11025, 12001, 65535})
    EXPECT_FALSE(diagnostic_code_from_u16(value).has_value()) << value;
}

TEST(DiagnosticCode, BlocksHoldTheDocumentedNumberOfCodes) {
  std::map<std::string, int> per_kind;
  int total = 0;
  int with_message = 0;
  // A 32-bit counter, because a 16-bit one would wrap from 65535 to 0 and never end the loop.
  for (std::uint32_t value = 0; value <= 65535; ++value) {
    const auto code = diagnostic_code_from_u16(static_cast<std::uint16_t>(value));
    if (!code) continue;
    ++total;
    ++per_kind[std::string(diagnostic_kind(*code))];
    // The comparison adds 1 for each code with a message of its own.
    with_message += diagnostic_message(*code) != "Unknown error";
  }
  EXPECT_EQ(total, 179);
  EXPECT_EQ(with_message, 97);
  // Kinds: errors 1001-1071; warnings 2000-2011; 3000; hints 4000-4009; references 5000-5006.
  EXPECT_EQ(per_kind["Error"], 71);
  EXPECT_EQ(per_kind["Warning"], 12);
  EXPECT_EQ(per_kind["Info"], 1);
  EXPECT_EQ(per_kind["Hint"], 10);
  EXPECT_EQ(per_kind["Reference"], 7);
  // The rest, 179 − 101 = 78, answer kind Unknown.
  EXPECT_EQ(per_kind["Unknown"], 179 - 71 - 12 - 1 - 10 - 7);
}

TEST(DiagnosticCode, PairedMessagesReadAsOneSentence) {
  // A message ending in "..." and one starting with it read on as one sentence.
  for (std::uint16_t value : {1063, 1064, 1065}) {
    const auto message = diagnostic_message(*diagnostic_code_from_u16(value));
    EXPECT_TRUE(message.ends_with("...")) << value;
  }
  for (std::uint16_t value = 5001; value <= 5006; ++value)
    EXPECT_TRUE(diagnostic_message(*diagnostic_code_from_u16(value)).starts_with("...")) << value;
  EXPECT_EQ(diagnostic_message(DiagnosticCode::VariableDeclaredHere),
            diagnostic_message(DiagnosticCode::FunctionDeclaredHere));
}

}  // namespace
}  // namespace ostrel
