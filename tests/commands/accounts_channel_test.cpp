#include "commands/accounts/accounts_channel.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/import_session.h"
#include "commands/dispatcher.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

struct AccountsChannelWorld {
  testing::TempHome home;
  testing::EventRecorder events;
  std::unique_ptr<AppState> state;

  AccountsChannelWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  ~AccountsChannelWorld() {
    for (int wait = 0; wait < 1000 && state->store_save_pending->load(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Result<Json> call(const char* channel, Json payload) {
    return handle_channel(events, {channel, std::move(payload), ChannelCaller::front_end}, *state);
  }
};

TEST(AccountsChannel, GetListsPostsNewestFirstAndHealthCountsAccounts) {
  AccountsChannelWorld world;
  auto request = accounts::parse_import_session_request(R"({"platform": "xhs", "platformUserId": "ch"})");
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(accounts::create_import_session(*world.state, *request).has_value());
  // One batch per post, so each gets a later batch time.
  for (const char* id : {"first", "second", "third"}) {
    auto batch = accounts::parse_post_batch_request(Json{{"posts", {{{"noteId", id}}}}}.dump());
    ASSERT_TRUE(batch.has_value());
    ASSERT_TRUE(accounts::upsert_posts_batch(*world.state, "account-ch", *batch).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  auto detail = world.call("accounts:get", Json{{"accountId", "account-ch"}});
  ASSERT_TRUE(detail.has_value()) << detail.error();
  ASSERT_EQ((*detail)["posts"].size(), 3u);
  EXPECT_EQ((*detail)["posts"][0]["id"], "third");
  EXPECT_EQ((*detail)["posts"][2]["id"], "first");
  EXPECT_EQ(world.call("accounts:get", Json::object()).error().message(), "accountId 不能为空");
  auto health = world.call("accounts:health", nullptr);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ((*health)["accountCount"], 1);
}

TEST(AccountsChannel, ListAnswersTheCatalogAndLeavesOtherNames) {
  AccountsChannelWorld world;
  auto empty = world.call("accounts:list", nullptr);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, (Json{{"accounts", Json::array()}, {"success", true}}));
  for (const char* user : {"b-user", "a-user"}) {
    auto request = accounts::parse_import_session_request(Json{{"platform", "douyin"}, {"platformUserId", user}}.dump());
    ASSERT_TRUE(request.has_value());
    ASSERT_TRUE(accounts::create_import_session(*world.state, *request).has_value());
  }
  auto listed = world.call("accounts:list", Json::object());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ((*listed)["accounts"].size(), 2u);
  EXPECT_EQ((*listed)["accounts"][0]["id"], "account-b-user");
  EXPECT_TRUE((*listed)["accounts"][0]["platformUserId"].is_string());
  EXPECT_TRUE((*listed)["accounts"][0]["lastLearnedAt"].is_null());
  EXPECT_TRUE(accounts_channel::handle_accounts_channel(
                  world.events, *world.state, ChannelCall("accounts:remove", Json::object(), ChannelCaller::front_end))
                  .is_not_mine());
}

}  // namespace
}  // namespace vantor::commands
