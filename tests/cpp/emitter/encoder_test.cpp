/*
 * Tests the emitter's byte encoders by writing instructions through a fresh Emitter's op_* methods
 * and comparing the resulting code with byte vectors built from le and cat. In the narrow form
 * each operand fits in one byte; in the wide form the opcode gets 0x80 and every operand takes
 * four little-endian bytes. Heads reserved by op_head are filled later by insert_function_operands
 * or insert_loop_operands and only enter the stream when code_of applies pending insertions. The
 * nested test checks that deferred pass against a ReferenceStream that inserts in place, and the
 * last test covers StackRun's shared register stack.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "emitter/emitter.hpp"
#include "lowering_harness.hpp"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Register R(std::uint32_t value) { return Register{value}; }
OpParam P(std::int32_t value) { return OpParam{value}; }

// The code after the header, with pending insertions applied.
Bytes code_of(Emitter& emitter) {
  // Applying first matters: operands for filled heads are kept aside until this pass, so without
  // it the bytes would lack every inserted opcode and operand.
  EXPECT_TRUE(emitter.output.apply_insertions().ok());
  return Bytes(emitter.output.bytecode.begin() + chunk_header_size, emitter.output.bytecode.end());
}

// Least significant byte first, the order used for every wide operand; le(128) is {128, 0, 0, 0}
// and le(0xFFFFFF7F) is the wide form of -129.
Bytes le(std::uint32_t value) {
  return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
template <class T>
Vector<T> list(std::uint32_t count, std::uint32_t first) {
  // Count consecutive values starting at first, e.g. list<Register>(3, 1) gives R(1), R(2), R(3);
  // the cast goes to the value member's own type, so OpParam gets its signed field.
  Vector<T> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(T{static_cast<decltype(T::value)>(first + i)});
  return out;
}

struct EncoderCase {
  const char* name;
  std::function<void(Emitter&)> write;
  Bytes expected;
};

TEST(Encoders, NarrowAndWideForms) {
  Bytes concat127{23, 1, 127};
  for (int i = 0; i < 127; ++i) concat127.push_back(std::uint8_t(i + 1));
  // 128 items pass the narrow count limit, so the count and every item go wide: opcode 23 | 0x80,
  // target le(1), count le(128), then le(1) through le(128).
  Bytes concat128 = cat({{23 + 0x80}, le(1), le(128)});
  for (std::uint32_t i = 0; i < 128; ++i) concat128 = cat({concat128, le(i + 1)});

  // From the cases: registers up to 255 and params from -128 to 127 stay narrow, and one operand
  // past its limit widens the whole instruction. Calls write target, name constant index, argument
  // count, arguments, spread count, spread positions; the name is the first constant of a fresh
  // chunk, hence index 0.
  const EncoderCase cases[] = {
      {"Assign 255, 1", [](Emitter& e) { e.op_2(0, 0, OpCode::Assign, R(255), R(1)); }, {40, 255, 1}},
      {"Assign 256, 1", [](Emitter& e) { e.op_2(0, 0, OpCode::Assign, R(256), R(1)); },
       cat({{168}, le(256), le(1)})},
      {"Constant 1, 127", [](Emitter& e) { e.op_2(0, 0, OpCode::Constant, R(1), P(127)); }, {38, 1, 127}},
      {"Constant 1, 128", [](Emitter& e) { e.op_2(0, 0, OpCode::Constant, R(1), P(128)); },
       cat({{38 + 0x80}, le(1), le(128)})},
      {"GetUpvalue 1, -128, 2", [](Emitter& e) { e.op_3(0, 0, OpCode::GetUpvalue, R(1), P(-128), R(2)); },
       {42, 1, 0x80, 2}},
      {"GetUpvalue 1, -129, 2", [](Emitter& e) { e.op_3(0, 0, OpCode::GetUpvalue, R(1), P(-129), R(2)); },
       cat({{42 + 0x80}, le(1), {0x7F, 0xFF, 0xFF, 0xFF}, le(2)})},
      {"Field 127, 255", [](Emitter& e) { e.op_2(0, 0, OpCode::Field, P(127), R(255)); }, {48, 127, 255}},
      {"Has 1, 2, 200", [](Emitter& e) { e.op_3(0, 0, OpCode::Has, R(1), R(2), P(200)); },
       cat({{63 + 0x80}, le(1), le(2), le(200)})},
      {"Add 3, 1, 2", [](Emitter& e) { e.op_3(0, 0, OpCode::Add, R(3), R(1), R(2)); }, {1, 3, 1, 2}},
      {"Return 0", [](Emitter& e) { e.op_1(0, 0, OpCode::Return, R(0)); }, {96, 0}},
      {"Record 300", [](Emitter& e) { e.op_1(0, 0, OpCode::Record, R(300)); }, cat({{46 + 0x80}, le(300)})},
      {"Slice 1, 2, 0, -1", [](Emitter& e) { e.op_4(0, 0, R(1), R(2), P(0), P(-1)); }, {72, 1, 2, 0, 0xFF}},
      {"Slice wide", [](Emitter& e) { e.op_4(0, 0, R(1), R(2), P(0), P(128)); },
       cat({{72 + 0x80}, le(1), le(2), le(0), le(128)})},
      {"ItemRange 1, 3", [](Emitter& e) { e.write_instruction(0, 0, OpCode::ItemRange, P(1), P(3)); }, {58, 1, 3}},
      {"SliceDyn", [](Emitter& e) { e.write_instruction(0, 0, OpCode::SliceDyn, R(1), R(2), R(3), R(4)); },
       {75, 1, 2, 3, 4}},
      {"Freeze, LoopEnd, Break, Continue, FuncEnd, Else, IfEnd",
       [](Emitter& e) {
         // The first five ops go through OpFor<> and the last two through OpCode; each yields a
         // single opcode byte with no operands.
         for (OpFor<> op : {OpFor<>{OpCode::Freeze}, OpFor<>{OpCode::LoopEnd}, OpFor<>{OpCode::Break},
                            OpFor<>{OpCode::Continue}, OpFor<>{OpCode::FuncEnd}})
           e.op_0(0, 0, op);
         e.op_0(0, 0, OpCode::Else);
         e.op_0(0, 0, OpCode::IfEnd);
       },
       {62, 82, 83, 84, 95, 91, 92}},
      {"Concat of 127", [](Emitter& e) { e.op_variadic(0, 0, R(1), list<Register>(127, 1)); }, concat127},
      {"Concat of 128", [](Emitter& e) { e.op_variadic(0, 0, R(1), list<Register>(128, 1)); }, concat128},
      {"Call without arguments",
       [](Emitter& e) { e.op_call(0, 0, R(1), std::string_view("f"), {}, {}); }, {97, 1, 0, 0, 0}},
      {"Call with arguments and spreads",
       [](Emitter& e) { e.op_call(0, 0, R(3), Text("f"), list<Register>(2, 1), list<OpParam>(1, 1)); },
       {97, 3, 0, 2, 1, 2, 1, 1}},
      {"Call with a wide argument register",
       [](Emitter& e) { e.op_call(0, 0, R(3), std::string_view("f"), list<Register>(1, 256), {}); },
       cat({{97 + 0x80}, le(3), le(0), le(1), le(256), le(0)})},
      {"CallDyn", [](Emitter& e) { e.op_call_dyn(0, 0, R(4), R(1), list<Register>(2, 2), list<OpParam>(2, 0)); },
       {98, 4, 1, 2, 2, 3, 2, 0, 1}},
      {"CallDyn with a spread position of 128",
       [](Emitter& e) { e.op_call_dyn(0, 0, R(4), R(1), {}, list<OpParam>(1, 128)); },
       cat({{98 + 0x80}, le(4), le(1), le(0), le(1), le(128)})},
      {"Omit", [](Emitter& e) { e.op_omit(0, 0, R(2), R(1), list<OpParam>(3, 0)); }, {55, 2, 1, 3, 0, 1, 2}},
  };
  // A fresh config and emitter for each case, so the constant table starts empty and every name
  // index in the expected bytes is 0.
  for (const auto& c : cases) {
    CompileConfig config;
    Emitter emitter("", config);
    c.write(emitter);
    EXPECT_EQ(code_of(emitter), c.expected) << c.name;
  }
}

// The listing reads operands through the one op table: fixed layouts, counted lists, the wide form.
TEST(Encoders, ListingFollowsTheOpTable) {
  // Each pair is a code stream and the listing disassemble must give; Noop has no layout, so the
  // listing stops there, and the Format operand 0xFFFFFF7F is a param read as signed.
  const std::pair<Bytes, std::string> cases[] = {
      {{93, 0, 0, 1, 38, 1, 0, 96, 1, 95}, "Func 0 0 1; Constant 1 0; Return 1; FuncEnd"},
      {{97, 1, 0, 0, 0}, "Call 1 0 0 [] 0 []"},
      {{98, 4, 1, 2, 2, 3, 1, 0}, "CallDyn 4 1 2 [2 3] 1 [0]"},
      {{55, 2, 1, 2, 0, 0xFF}, "Omit 2 1 2 [0 -1]"},
      {cat({{40 + 0x80}, le(256), le(1)}), "Assign! 256 1"},
      {cat({{24 + 0x80}, le(1), le(2), le(0xFFFFFF7F)}), "Format! 1 2 -129"},
      {{0}, "Noop <no layout>"},
  };
  for (const auto& [code, listing] : cases) EXPECT_EQ(test::disassemble(code), listing);
}

TEST(Encoders, ConstantLoadersAddTheirConstantsInCallOrder) {
  CompileConfig config;
  Emitter e("", config);
  e.op_number(0, 0, R(1), 1.5);
  e.op_string(0, 0, R(2), "x");
  e.op_bool(0, 0, R(3), true);
  e.op_bool(0, 0, R(4), false);
  e.op_format(0, 0, R(5), R(1), "x");  // same text as the string: same constant
  e.op_get(0, 0, R(6), R(5), "field");
  e.op_global(0, 0, R(7), std::string_view("print"));
  e.op_global(0, 0, R(8), Text("field"));
  e.op_number(0, 0, R(9), 2.0);
  e.op_call(0, 0, R(10), std::string_view("g"), list<Register>(1, 9), {});  // name added after the argument's constant
  // Constant indexes in call order: 1.5 is 0, "x" 1, true 2, false 3, "field" 4, "print" 5, 2.0 6,
  // "g" 7; the format text reuses 1 and the owned "field" reuses 4, leaving eight entries.
  EXPECT_EQ(code_of(e), (Bytes{38, 1, 0, 38, 2, 1, 38, 3, 2, 38, 4, 3, 24, 5, 1, 1, 66, 6, 5, 4, 44, 7, 5,
                               44, 8, 4, 38, 9, 6, 97, 10, 7, 1, 9, 0}));
  ASSERT_EQ(e.output.constants.size(), 8u);
  EXPECT_EQ(constant_tag(e.output.constants[2]), ConstantTag::True);
  EXPECT_EQ(constant_tag(e.output.constants[3]), ConstantTag::False);
  EXPECT_EQ(std::get<StringConstant>(e.output.constants[7]).view(), "g");
}

TEST(Encoders, ConstantIndexAbove127MakesTheLoadWide) {
  CompileConfig config;
  Emitter e("", config);
  // Preloading 0 to 127 makes 127.0 deduplicate to index 127, still narrow, while 128.0 gets index
  // 128, the first one that forces the wide load.
  for (int i = 0; i < 128; ++i) e.output.add_constant(NumberConstant{double(i)});
  e.op_number(0, 0, R(1), 127.0);
  e.op_number(0, 0, R(1), 128.0);
  EXPECT_EQ(code_of(e), cat({{38, 1, 127, 38 + 0x80}, le(1), le(128)}));
}

TEST(Encoders, SourceMapRecordFollowsEveryInstruction) {
  CompileConfig config;
  Emitter e("", config);
  // op_head records a SourceMap at its own position, and a diagnostic pushed later lands after it
  // in call order.
  const auto head = e.op_head(0, 0, OpCode::Func);
  e.collector.push(DiagnosticCode::UninitializedVariable, 5, 6);
  e.op_2(1, 2, OpCode::Assign, R(1), R(0));
  e.op_0(3, 3, OpCode::FuncEnd);
  ASSERT_TRUE(e.insert_function_operands(head, OpCode::Func, R(0), 0, 1).ok());  // insertion adds no record
  const Diagnostics expected{{0, 0, DiagnosticCode::SourceMap},
                             {5, 6, DiagnosticCode::UninitializedVariable},
                             {1, 2, DiagnosticCode::SourceMap},
                             {3, 3, DiagnosticCode::SourceMap}};
  EXPECT_EQ(e.collector.diagnostics, expected);

  // With report_source_map at zero no SourceMap record is written at all.
  config.report_source_map = 0;
  Emitter quiet("", config);
  quiet.op_1(0, 0, OpCode::Return, R(0));
  EXPECT_TRUE(quiet.collector.diagnostics.empty());
}

TEST(Encoders, EmptyScriptFunction) {
  CompileConfig config;
  Emitter e("", config);
  e.push_function_frame(0);
  const auto head = e.op_head(0, 0, OpCode::Func);
  e.op_1(0, 0, OpCode::Return, R(0));
  e.op_0(0, 0, OpCode::FuncEnd);
  // The register count comes from the frame opened by push_function_frame; the expected bytes show
  // it as 0 here.
  ASSERT_TRUE(e.insert_function_operands(head, OpCode::Func, R(0), 0, e.closures.back().register_count).ok());
  EXPECT_EQ(code_of(e), (Bytes{93, 0, 0, 0, 96, 0, 95}));
  // One SourceMap record each for the head, the Return and the FuncEnd.
  EXPECT_EQ(e.collector.diagnostics.size(), 3u);
}

TEST(Encoders, InsertedOperandsChooseTheirForm) {
  struct Case {
    const char* name;
    std::function<Status(Emitter&, InstructionHead)> insert;
    Bytes head_and_operands;
  };
  // The register count is narrow only up to 127 (128 gives 221, which is 93 | 0x80), while a
  // target register stays narrow up to 255; LoopRange goes wide from its end register alone.
  const Case cases[] = {
      {"Func 127 registers", [](Emitter& e, InstructionHead h) { return e.insert_function_operands(h, OpCode::Func, R(255), 2, 127); },
       {93, 255, 2, 127}},
      {"Func 128 registers", [](Emitter& e, InstructionHead h) { return e.insert_function_operands(h, OpCode::Func, R(1), 0, 128); },
       cat({{221}, le(1), le(0), le(128)})},
      {"Func target 256", [](Emitter& e, InstructionHead h) { return e.insert_function_operands(h, OpCode::FuncVarg, R(256), 1, 1); },
       cat({{94 + 0x80}, le(256), le(1), le(1)})},
      {"Loop 127", [](Emitter& e, InstructionHead h) { return e.insert_loop_operands(h, OpCode::Loop, 127); }, {78, 127}},
      {"Loop 128", [](Emitter& e, InstructionHead h) { return e.insert_loop_operands(h, OpCode::Loop, 128); },
       cat({{0xCE}, le(128)})},
      {"LoopFor", [](Emitter& e, InstructionHead h) { return e.insert_loop_operands(h, OpCode::LoopFor, 3, R(5), R(0)); },
       {79, 3, 5, 0}},
      {"LoopRange wide by its end register",
       [](Emitter& e, InstructionHead h) { return e.insert_loop_operands(h, OpCode::LoopRange, 1, R(2), R(256)); },
       cat({{80 + 0x80}, le(1), le(2), le(256)})},
  };
  for (const auto& c : cases) {
    CompileConfig config;
    Emitter e("", config);
    // Instructions before and after the head check that the inserted bytes land exactly at the
    // head, leaving the neighbours intact.
    e.op_1(0, 0, OpCode::Return, R(0));
    const auto head = e.op_head(0, 0, OpCode::Func);
    e.op_2(0, 0, OpCode::Assign, R(1), R(2));
    e.op_0(0, 0, OpCode::FuncEnd);
    ASSERT_TRUE(c.insert(e, head).ok()) << c.name;
    EXPECT_EQ(code_of(e), cat({{96, 0}, c.head_and_operands, {40, 1, 2, 95}})) << c.name;
  }
}

TEST(Encoders, HeadLeftOpenIsAnInternalFailureAtSerialisation) {
  CompileConfig config;
  Emitter e("", config);
  // A head that is never filled leaves a pending insertion, and serialize reports it as a failure.
  e.op_head(0, 0, OpCode::Loop);
  EXPECT_FALSE(Chunk::serialize(std::move(e.output)).ok());
}

// The literal algorithm: operands are inserted into the stream the moment they are known, moving
// everything behind the head.
struct ReferenceStream {
  Bytes bytes;
  // Pushes a placeholder byte and returns its position, which insert overwrites with the opcode
  // while shifting everything after it.
  std::size_t head() {
    bytes.push_back(0);
    return bytes.size() - 1;
  }
  void insert(std::size_t at, std::uint8_t op, const Bytes& operands) {
    bytes[at] = op;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), operands.begin(), operands.end());
  }
};

TEST(Encoders, NestedInsertionMatchesInsertingInPlace) {
  // Random nesting of function and loop heads, with body instructions before and after each inner
  // unit, and register counts on both sides of the narrow limit.
  std::mt19937 random(7);
  // The fixed seed makes every run identical; depths of 300 and 3000 stack many pending heads on
  // top of each other.
  for (int depth : {1, 2, 5, 300, 3000}) {
    CompileConfig config;
    Emitter e("", config);
    ReferenceStream reference;
    std::vector<std::pair<InstructionHead, std::size_t>> open;
    auto body = [&] {
      // Register 300 forces the wide Assign, 3 keeps it narrow, so shifts of both three and nine
      // bytes occur.
      const std::uint32_t dst = random() % 2 ? 3 : 300;
      e.op_2(0, 0, OpCode::Assign, R(dst), R(1));
      if (dst <= 255) {
        reference.bytes.insert(reference.bytes.end(), {40, std::uint8_t(dst), 1});
      } else {
        const Bytes wide = cat({{168}, le(dst), le(1)});
        reference.bytes.insert(reference.bytes.end(), wide.begin(), wide.end());
      }
    };
    for (int level = 0; level < depth; ++level) {
      body();
      open.emplace_back(e.op_head(0, 0, OpCode::Func), reference.head());
      body();
    }
    // Closing innermost first matters for the reference: inner heads lie after outer ones, so an
    // insertion there never moves a position still held in open.
    for (int level = depth - 1; level >= 0; --level) {
      body();
      const auto [head, at] = open.back();
      open.pop_back();
      // 200 is past the narrow count limit of 127, so about a third of the heads take the wide
      // form.
      const std::uint64_t registers = random() % 3 == 0 ? 200 : 5;
      // Even levels close as functions with target R(0) and operand 1, odd levels as plain loops.
      if (level % 2 == 0) {
        e.op_0(0, 0, OpCode::FuncEnd);
        reference.bytes.push_back(95);
        ASSERT_TRUE(e.insert_function_operands(head, OpCode::Func, R(0), 1, registers).ok());
        reference.insert(at, registers <= 127 ? 93 : 221,
                         registers <= 127 ? Bytes{0, 1, std::uint8_t(registers)}
                                          : cat({le(0), le(1), le(std::uint32_t(registers))}));
      } else {
        e.op_0(0, 0, OpCode::LoopEnd);
        reference.bytes.push_back(82);
        ASSERT_TRUE(e.insert_loop_operands(head, OpCode::Loop, registers).ok());
        reference.insert(at, registers <= 127 ? 78 : 0xCE,
                         registers <= 127 ? Bytes{std::uint8_t(registers)} : le(std::uint32_t(registers)));
      }
    }
    // The single deferred pass in code_of has to reproduce the in-place result byte for byte.
    ASSERT_EQ(code_of(e), reference.bytes) << "depth " << depth;
  }
}

// The register lists of nested literals and calls share one stack: an inner run is released
// when its lowering returns (early or not), and the outer run stays whole and readable by index
// while pushes above it move the stack.
TEST(StackRun, NestedRunsReleaseTheirEntriesAndKeepTheOuterOneWhole) {
  Vector<Register> stack;
  // An early return destroys the inner run halfway through its pushes, checking that release also
  // happens on that path.
  const auto inner_lowering = [&stack](std::size_t pushes, bool fail_early) {
    StackRun<Register> inner(stack);
    for (std::size_t i = 0; i < pushes; ++i) {
      inner.push_back(R(static_cast<std::uint32_t>(100 + i)));
      if (fail_early && i == pushes / 2) return false;
    }
    EXPECT_EQ(inner.size(), pushes);
    EXPECT_EQ(inner.view().back(), R(static_cast<std::uint32_t>(100 + pushes - 1)));
    return true;
  };
  {
    StackRun<Register> outer(stack);
    outer.push_back(R(1));
    // 1000 pushes force the shared stack to reallocate, yet the outer run still reads its entry by
    // index afterwards.
    EXPECT_TRUE(inner_lowering(1000, false));  // far past the first capacity: the stack moves
    EXPECT_EQ(outer.size(), 1u);
    EXPECT_FALSE(inner_lowering(10, true));
    outer.push_back(R(2));
    EXPECT_EQ(outer[0], R(1));
    EXPECT_EQ(std::vector<Register>(outer.view().begin(), outer.view().end()), (std::vector<Register>{R(1), R(2)}));
  }
  // Both runs have gone out of scope, so every entry they pushed is released.
  EXPECT_TRUE(stack.empty());
}

}  // namespace
}  // namespace ostrel
