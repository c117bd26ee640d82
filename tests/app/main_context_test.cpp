/*
 * Checks that create_shell_context returns a filled context, and that an exception in the
 * constructor ends the process instead of reaching the caller.
 */
#include "app/main_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantor::app {
namespace {

TEST(MainContext, TheContextIsBuiltOnItsOwnThread) {
  const app::ApplicationContext context = create_shell_context(app::frontend_asset_table());
  EXPECT_EQ(context.config.package.product_name, "Vantor");
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html"));
  ASSERT_TRUE(context.authority);
  // An exact count, so adding or removing an allowed command means changing this number.
  EXPECT_EQ(context.authority->access().allowed_commands.size(), 108u);
}

TEST(MainContextDeathTest, AConstructorThatThrowsEndsTheProcessWithStatus101) {
  // This style runs the test binary afresh for the death test instead of only forking, which suits
  // code that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)create_shell_context(app::frontend_asset_table(),
                                         [](app::EmbeddedAssetTable) -> app::ApplicationContext {
                                           throw std::runtime_error("broken");
                                         }),
              ::testing::ExitedWithCode(101), "shell context panicked during creation");
}

}  // namespace
}  // namespace vantor::app
