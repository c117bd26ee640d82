/*
 * Checks that readings and ids repeat a clock pinned one minute ahead, and what outlives the pin.
 */
#include "base/clock_pin.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace vantor {
namespace {

TEST(ScopedClockPin, RepeatsOneMillisecondAndLaterIdsStayAboveIt) {
  const std::int64_t pinned = now_ms() + 60'000;
  {
    ScopedClockPin pin(pinned);
    EXPECT_EQ(now_ms(), pinned);
    EXPECT_EQ(now_i64(), pinned);
    EXPECT_EQ(make_id("x"), "x-" + std::to_string(pinned));
    EXPECT_EQ(make_id("x"), "x-" + std::to_string(pinned));
  }
  EXPECT_LT(now_ms(), pinned);
  // The real clock reads lower again, yet unique values continue above the pinned one.
  EXPECT_GT(unique_ms(), pinned);
}

}  // namespace
}  // namespace vantor
