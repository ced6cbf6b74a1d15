// Result and Failure keep their value or their failure through every move, copy and assignment,
// and destroy each value exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace ostrel {
namespace {

struct Nothing {};
static_assert(sizeof(Failure) == sizeof(void*));
static_assert(sizeof(Result<Nothing>) == sizeof(void*));
static_assert(sizeof(Result<std::uint32_t>) == 2 * sizeof(void*));

// A value that counts the live copies of itself.
struct Counted {
  explicit Counted(int* counter, std::string value) : live(counter), text(std::move(value)) { ++*live; }
  Counted(const Counted& other) : live(other.live), text(other.text) { ++*live; }
  Counted(Counted&& other) noexcept : live(other.live), text(std::move(other.text)) { ++*live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --*live; }
  int* live;
  std::string text;
};

Result<Counted> made(int* live, bool ok) {
  if (!ok) return failure("no value");
  return Counted(live, "a value long enough to live on the heap");
}

TEST(Result, KeepsValueOrFailureThroughMovesCopiesAndAssignments) {
  int live = 0;
  {
    for (const bool first : {true, false}) {
      for (const bool second : {true, false}) {
        Result<Counted> a = made(&live, first);
        Result<Counted> b = made(&live, second);
        const Result<Counted> copied(a);
        b = copied;
        EXPECT_EQ(b.ok(), first);
        b = made(&live, second);
        EXPECT_EQ(b.ok(), second);
        Result<Counted> moved(std::move(a));
        ASSERT_EQ(moved.ok(), first);
        if (first) {
          EXPECT_EQ(moved->text, "a value long enough to live on the heap");
        } else {
          EXPECT_EQ(moved.failure().message(), "no value");
        }
        EXPECT_EQ(live, int{first} * 3 + int{second});  // a (moved from), copied, moved; b
      }
    }
  }
  EXPECT_EQ(live, 0);
}

TEST(Failure, CarriesMessageAndPlaceThroughCopiesAndMoves) {
  const std::string message(100, 'x');
  Failure original = failure(message);
  const unsigned line = original.where().line();
  Failure copy = original;
  Failure moved = std::move(original);
  EXPECT_EQ(original.message(), "");  // NOLINT(bugprone-use-after-move): a moved-from failure is empty
  for (const Failure* f : {&copy, &moved}) {
    EXPECT_EQ(f->message(), message);
    EXPECT_EQ(f->where().line(), line);
    EXPECT_FALSE(f->out_of_memory());
  }
  copy = moved;
  moved = Failure();
  EXPECT_EQ(copy.message(), message);
  EXPECT_EQ(moved.message(), "");
  // A Result made from an empty failure is still a failure.
  EXPECT_FALSE(Result<int>(Failure()).ok());
}

}  // namespace
}  // namespace ostrel
