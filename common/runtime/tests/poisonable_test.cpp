#include "common/runtime/poisonable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ovidra::runtime {
namespace {

using Arguments = Poisonable<std::vector<std::string>>;

TEST(Poisonable, AnExceptionEscapingWhileLockedPoisonsForGood) {
  Arguments arguments;
  EXPECT_THROW(
      {
        auto guard = arguments.lock();
        guard->push_back("/media/a.mkv");
        throw std::runtime_error("failed half-way");
      },
      std::runtime_error);

  EXPECT_TRUE(arguments.poisoned());
  // The lock still works and the value is as the failed operation left it.
  auto guard = arguments.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, std::vector<std::string>{"/media/a.mkv"});
}

TEST(Poisonable, NormalReleaseAndCaughtExceptionsLeaveItClean) {
  Arguments arguments({"x"});
  {
    auto guard = arguments.lock();
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::exception&) {}
    guard->clear();
  }
  EXPECT_FALSE(arguments.poisoned());
  EXPECT_TRUE(arguments.lock()->empty());
}

// A guard taken and released entirely during unwinding (in a destructor) did not see the
// exception start, so it must not poison.
TEST(Poisonable, AGuardUsedInsideUnwindingDoesNotPoison) {
  Arguments arguments;
  struct Cleanup {
    Arguments& arguments;
    ~Cleanup() { arguments.lock()->push_back("cleaned"); }
  };
  try {
    Cleanup cleanup{arguments};
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {}
  EXPECT_FALSE(arguments.poisoned());
  EXPECT_EQ(*arguments.lock(), std::vector<std::string>{"cleaned"});
}

TEST(Poisonable, TestHookPoisons) {
  Poisonable<int> value(3);
  value.poison_for_testing();
  EXPECT_TRUE(value.poisoned());
  EXPECT_EQ(*value.lock(), 3);
  EXPECT_TRUE(value.poisoned());
}

}  // namespace
}  // namespace ovidra::runtime
