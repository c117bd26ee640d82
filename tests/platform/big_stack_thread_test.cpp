#include "platform/big_stack_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace vantor::platform {
namespace {

TEST(BigStackThread, RunsTheBodyOnItsOwnThreadWithTheAskedStackAndJoins) {
  std::size_t stack = 0;
  std::thread::id body_thread;
  auto ran = run_joined_with_stack(8 * 1024 * 1024, [&] {
    body_thread = std::this_thread::get_id();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    // Deep enough to overflow a small default stack, well inside 8 MiB.
    volatile char buffer[6 * 1024 * 1024];
    buffer[sizeof(buffer) - 1] = 1;
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(BigStackThread, AnExceptionOfTheBodyReachesTheCaller) {
  EXPECT_THROW((void)run_joined_with_stack(1 << 20, [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

TEST(BigStackThread, AnImpossibleStackSizeIsAnErrorAndTheBodyNeverRuns) {
  bool ran = false;
  auto result = run_joined_with_stack(1, [&] { ran = true; });
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantor::platform
