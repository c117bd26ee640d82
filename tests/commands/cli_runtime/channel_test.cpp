/*
 * Checks the edges of the "cli-runtime:" channels: which names are taken and what a broken store
 * lock is answered with. Names are tried on the channel handler directly and then through the
 * dispatcher, which moves on when the handler declines.
 */
#include "commands/cli_runtime/channel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "channel_test_world.h"
#include "commands/dispatcher.h"

namespace vantor::commands::cli_runtime::channel_tests {
namespace {

TEST(CliRuntimeChannel, OnlyTheFifteenNamesAreTaken) {
  CliChannelTestWorld world;
  // Near misses in letter case, trailing space, empty suffix and prefix show that names are
  // matched exactly. Declining is an outcome apart from an error, and it leaves no event behind.
  for (const char* name : {"cli-runtime:Detect", "cli-runtime:list", "cli-runtime:", "cli-runtime:detect ",
                           "runtime:cli-runtime:detect", "kestrix:detect"}) {
    EXPECT_TRUE(world.call(name, Json::object()).is_not_mine()) << name;
  }
  EXPECT_TRUE(world.recorder->events().empty());

  // Through the dispatcher: a name of the table is served, any other falls through.
  auto listed = handle_channel(*world.app, ChannelCall("cli-runtime:list-environments", Json(nullptr),
                                                       ChannelCaller::front_end),
                               *world.state);
  ASSERT_TRUE(listed) << listed.error();
  // A null payload is accepted, and a fresh store lists no environments.
  EXPECT_EQ(*listed, Json::array());
  auto unknown = handle_channel(*world.app, ChannelCall("cli-runtime:nope", Json::object(), ChannelCaller::front_end),
                                *world.state);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), unknown_channel_error("cli-runtime:nope").message());
}

TEST(CliRuntimeChannel, PoisonedStoreLockIsAnsweredAsSuch) {
  CliChannelTestWorld world;
  // Throwing under the lock breaks it for later calls; the exception comes back out and is
  // swallowed here.
  try {
    (void)world.state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(world.error_of("cli-runtime:list-environments", Json::object()), "状态锁已损坏");
  EXPECT_EQ(world.error_of("cli-runtime:discover", Json::object()), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::commands::cli_runtime::channel_tests
