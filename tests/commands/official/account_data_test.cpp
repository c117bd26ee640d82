#include <gtest/gtest.h>

#include "auth/runtime.h"
#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::cloud_path;
using channel_fixture::OfficialChannelTest;
using testing::CloudReply;

constexpr const char* kAccountDataUsageRows = R"({"data":{"items":[{"id":"r-new","model":"m","created_at":1700000000}]}})";

TEST_F(OfficialChannelTest, ModelListIsFetchedOnlyWhenNoneIsCached) {
  sign_in();
  cloud.on(cloud_path("/models"), CloudReply{200, R"({"data":[{"id":"m-1"}]})"});
  EXPECT_EQ(answer("official:models:list"), (Json{{"models", Json::parse(R"([{"id":"m-1"}])")}, {"success", true}}));
  EXPECT_EQ(stored_json("vantor_official_models_json"), Json::parse(R"([{"id":"m-1"}])"));
  const auto asked = cloud.requests_to(cloud_path("/models")).size();
  EXPECT_EQ(answer("official:models:list")["models"], Json::parse(R"([{"id":"m-1"}])"));
  EXPECT_EQ(cloud.requests_to(cloud_path("/models")).size(), asked);
  EXPECT_EQ(app->payloads_of("settings:updated").back()["source"], "official-models-list");
}

TEST_F(OfficialChannelTest, SummaryTriesAccountThenMeThenTheLocalSummary) {
  sign_in(Json{{"accessToken", "at-1"}, {"user", {{"displayName", "Ada"}}}});
  cloud.on(cloud_path("/account"), CloudReply{200, "<html>"});
  cloud.on(cloud_path("/me"), CloudReply{200, R"({"plan":"pro"})"});
  EXPECT_EQ(answer("official:account:summary")["summary"], (Json{{"plan", "pro"}}));
  EXPECT_EQ(cloud.requests_to(cloud_path("/me")).at(0).authorization, "Bearer at-1");

  cloud.on(cloud_path("/me"), CloudReply{200, "<html>"});
  Json local = answer("official:account:summary");
  EXPECT_EQ(local["success"], true);
  EXPECT_EQ(local["summary"]["displayName"], "Ada");
  EXPECT_EQ(local["summary"]["loggedIn"], true);
}

TEST_F(OfficialChannelTest, CallRecordsFallBackToTheCacheWhileListCallsNeverReadsIt) {
  sign_in();
  Json settings = stored_settings();
  settings["vantor_auth_call_records_json"] = R"([{"id":"cached","created_at":1600000000}])";
  ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.settings = settings; }));

  // The service lists nothing: the fetch fails.
  Json cached = answer("vantor-auth:call-records");
  EXPECT_EQ(cached["success"], true);
  EXPECT_TRUE(cached["error"].is_string());
  EXPECT_EQ(cached["records"].at(0)["id"], "cached");
  Json uncached = answer("official:billing:list-calls");
  EXPECT_EQ(uncached["success"], false);
  EXPECT_EQ(uncached["records"], Json::array());

  cloud.on(cloud_path("/users/me/ai-usage-logs"), CloudReply{200, kAccountDataUsageRows});
  Json fetched = answer("vantor-auth:call-records");
  EXPECT_EQ(fetched["success"], true);
  EXPECT_FALSE(fetched.contains("error"));
  EXPECT_EQ(fetched["records"].at(0)["id"], "r-new");
  EXPECT_EQ(stored_json("vantor_auth_call_records_json").at(0)["id"], "r-new");
  EXPECT_EQ(answer("official:billing:list-calls")["records"].at(0)["createdAt"], "2023-11-14T22:13:20+00:00");
}

TEST_F(OfficialChannelTest, OrderListIsEmptyWhenNeitherPathAnswers) {
  sign_in();
  cloud.on(cloud_path("/billing/orders"), CloudReply{200, "<html>"});
  cloud.on(cloud_path("/orders"), CloudReply{200, "<html>"});
  EXPECT_EQ(answer("official:billing:list-orders"), (Json{{"orders", Json::array()}, {"success", true}}));
  cloud.on(cloud_path("/orders"), CloudReply{200, R"({"data":{"orders":[{"id":"o1"}]}})"});
  EXPECT_EQ(answer("official:billing:list-orders")["orders"], Json::parse(R"([{"id":"o1"}])"));
}

TEST_F(OfficialChannelTest, ASignOutBetweenDispatchAndCommitDropsTheAnswer) {
  sign_in();
  // The order list request stands in for any slow request: the user signs out while it
  // is in flight.
  cloud.on(cloud_path("/billing/orders"), [this](const testing::CloudRequest&) {
    (void)auth::bump_auth_generation(*state, "logout");
    return CloudReply{200, R"([{"id":"o1"}])"};
  });
  EXPECT_EQ(error_of("official:billing:list-orders"), "auth generation changed; stale update dropped");
  EXPECT_TRUE(app->payloads_of("settings:updated").empty());
}

}  // namespace
}  // namespace vantor::commands::official
