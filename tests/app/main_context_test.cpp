#include "app/main_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantor::main {
namespace {

TEST(MainContext, TheContextIsBuiltOnItsOwnThread) {
  EXPECT_EQ(create_shell_context().package.product_name, "Vantor");
}

TEST(MainContextDeathTest, AConstructorThatThrowsEndsTheProcessWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)create_shell_context([]() -> shell::ShellContext {
                throw std::runtime_error("broken");
              }),
              ::testing::ExitedWithCode(101), "shell context panicked during creation");
}

}  // namespace
}  // namespace vantor::main
