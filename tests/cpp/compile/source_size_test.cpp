// Token offsets take 32 bits, so the driver refuses a larger source before lexing it.
#include <gtest/gtest.h>

#include <cstdint>

#include "compile/compiler.hpp"

namespace ostrel {
namespace {

TEST(SourceSize, FourGibibytesOrMoreIsAnInternalFailure) {
  struct Case {
    std::uint64_t size;
    bool accepted;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{0xFFFFFFFF, true}, Case{0x100000000, false},
                        Case{UINT64_MAX, false}}) {
    Status status = check_source_size(c.size);
    EXPECT_EQ(status.ok(), c.accepted) << c.size;
    if (!status.ok()) {
      EXPECT_EQ(status.failure().message(), "Source text of 4 GiB or more cannot be compiled") << c.size;
    }
  }
}

}  // namespace
}  // namespace ostrel
