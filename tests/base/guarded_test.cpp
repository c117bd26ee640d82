#include "base/guarded.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Guarded, PassesResultsThroughAndPoisonsOnEscape) {
  Guarded<int> counter(1);
  auto doubled = counter.with([](int& value) { return value *= 2; }, "锁已损坏");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, 2);
  Result<int> refused = counter.with([](int&) -> Result<int> { return fail("no"); }, "x");
  EXPECT_EQ(refused.error(), "no");

  EXPECT_THROW(counter.with([](int& value) { value = 99; throw std::runtime_error("half"); },
                            "锁已损坏"),
               std::runtime_error);
  EXPECT_TRUE(counter.poisoned());
  auto after = counter.with([](const int& value) { return value; }, "锁已损坏");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "锁已损坏");
}

}  // namespace
}  // namespace vantor
