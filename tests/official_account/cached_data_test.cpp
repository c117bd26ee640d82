#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "official_account/auth_startup.h"
#include "official_account/bootstrap.h"
#include "official_account/cached_data.h"
#include "official_account/points.h"
#include "base/clock_pin.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::official_account {
namespace {

using testing::CloudReply;
using testing::CloudRequest;

bool eventually(const std::function<bool()>& predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

Json session_text(const Json& session) { return session.dump(); }

class OfficialCachedData : public ::testing::Test {
 protected:
  OfficialCachedData() { make_state(cloud.base_url(), true); }

  void make_state(const std::string& base_url, bool signed_in) {
    store::AppStore store{};
    store.settings = Json{{"vantor_official_base_url", base_url}, {"ai_model_defaults_initialized_at", "1"}};
    if (signed_in) {
      store.settings["vantor_auth_session_json"] =
          session_text(Json{{"accessToken", "at-1"}, {"refreshToken", "rt-1"}, {"user", {{"name", "cached"}}}});
      store.settings["vantor_official_models_json"] = R"([{"id":"cached-model"}])";
      store.settings["vantor_auth_call_records_json"] = R"([{"id":"r1"}])";
    }
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  Json stored_settings() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.settings; });
  }

  testing::TempHome home;
  testing::CloudServiceStub cloud;
  std::shared_ptr<testing::EventRecorder> app = std::make_shared<testing::EventRecorder>();
  std::unique_ptr<AppState> state;
};

TEST_F(OfficialCachedData, PricingWithGroupsIsStoredWholeWithoutSendingTheSession) {
  cloud.on("/vantor/v1/models/pricing",
           CloudReply{200, R"({"success":true,"data":{"groups":[{}],"currency":"CNY"}})"});
  auto pricing = refresh_official_pricing_cache(*app, *state);
  ASSERT_TRUE(pricing) << pricing.error();
  EXPECT_EQ(*pricing, Json::parse(R"({"groups":[{}],"currency":"CNY"})"));
  EXPECT_EQ(Json::parse(stored_settings()["vantor_official_pricing_json"].get<std::string>()), *pricing);
  EXPECT_EQ(cloud.requests_to("/vantor/v1/models/pricing").at(0).authorization, "");
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-pricing-startup-refresh");
  EXPECT_EQ(app->payloads_of("vantor-auth:data-updated").at(0), (Json{{"pricing", *pricing}}));
}

TEST_F(OfficialCachedData, PricingWithoutGroupsKeepsTheStoredPriceList) {
  cloud.on("/vantor/v1/models/pricing", CloudReply{200, R"({"groups":[{"id":"old"}]})"});
  ASSERT_TRUE(refresh_official_pricing_cache(*app, *state));
  auto before = stored_settings()["vantor_official_pricing_json"];
  for (const char* body : {R"({"success":true,"data":{"groups":[]}})", R"({"groups":"x"})", "[1]"}) {
    cloud.on("/vantor/v1/models/pricing", CloudReply{200, body});
    auto pricing = refresh_official_pricing_cache(*app, *state);
    ASSERT_FALSE(pricing) << body;
    EXPECT_EQ(pricing.error().message(), kPricingUnrecognised);
    EXPECT_EQ(stored_settings()["vantor_official_pricing_json"], before);
  }
}

TEST_F(OfficialCachedData, ARefreshStoresProfilePointsAndModels) {
  cloud.on("/vantor/v1/users/me", CloudReply{200, R"({"success":true,"data":{"name":"Ada"}})"});
  cloud.on("/vantor/v1/users/me/points", CloudReply{200, R"({"code":0,"data":{"points":120}})"});
  cloud.on("/vantor/v1/models", CloudReply{200, R"({"data":{"items":[{"id":"m-new"}]}})"});
  cloud.on("/vantor/v1/users/me/ai-usage-logs",
           CloudReply{200, R"({"success":true,"data":{"logs":[{"id":"c1","created_at":1700000000}]}})"});
  auto data = refresh_official_cached_data(*app, *state);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["stale"], false);
  EXPECT_EQ((*data)["user"], (Json{{"name", "Ada"}}));
  EXPECT_EQ((*data)["points"]["points"], 120.0);
  EXPECT_EQ((*data)["models"], Json::parse(R"([{"id":"m-new"}])"));
  ASSERT_EQ((*data)["records"].size(), 1u);
  EXPECT_EQ((*data)["records"][0]["id"], "c1");
  EXPECT_EQ((*data)["records"][0]["createdAt"], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me/ai-usage-logs").at(0).query, "limit=30&page=1");
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me").at(0).authorization, "Bearer at-1");

  auto stored = stored_settings();
  auto session = Json::parse(stored["vantor_auth_session_json"].get<std::string>());
  EXPECT_EQ(session["user"], (Json{{"name", "Ada"}}));
  EXPECT_TRUE(session["updatedAt"].is_number_integer());
  EXPECT_EQ(Json::parse(stored["vantor_auth_points_json"].get<std::string>())["balance"], 120.0);
  EXPECT_EQ(stored["vantor_official_models_json"], R"([{"id":"m-new"}])");
  EXPECT_EQ(app->payloads_of("vantor-auth:data-updated").at(0), *data);
}

TEST_F(OfficialCachedData, FailedFetchesFallBackToTheCachedCopies) {
  // Every request answers 404 "{}": no points, no listed models; the cached model list
  // stands in for the models and keeps the data from being stale.
  auto data = refresh_official_cached_data(*app, *state);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["stale"], false);
  EXPECT_EQ((*data)["models"], Json::parse(R"([{"id":"cached-model"}])"));

  // A rejected credential is not a profile.
  cloud.on("/vantor/v1/users/me", CloudReply{401, R"({"message":"token expired"})"});
  cloud.on("/vantor/v1/models", CloudReply{200, R"({"items":[]})"});
  make_state(cloud.base_url(), true);
  Json settings = stored_settings();
  settings["vantor_official_models_json"] = "[]";
  ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.settings = settings; }));
  data = refresh_official_cached_data(*app, *state);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ((*data)["stale"], true);
  EXPECT_EQ((*data)["user"], (Json{{"name", "cached"}}));
}

TEST_F(OfficialCachedData, ASignedOutUserIsNotRefreshed) {
  make_state(cloud.base_url(), false);
  auto data = refresh_official_cached_data(*app, *state);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message(), kOfficialNotSignedIn);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OfficialCachedData, OneBackgroundRefreshRunsAtATime) {
  std::promise<void> release;
  auto released = release.get_future().share();
  cloud.on("/vantor/v1/users/me", [released](const CloudRequest&) {
    released.wait();
    return CloudReply{200, R"({"name":"Ada"})"};
  });
  std::shared_ptr<const state::AppHandle> handle = app;
  EXPECT_TRUE(trigger_official_cached_data_refresh(handle, *state));
  ASSERT_TRUE(eventually([&] { return !cloud.requests_to("/vantor/v1/users/me").empty(); }));
  EXPECT_FALSE(trigger_official_cached_data_refresh(handle, *state));
  release.set_value();
  ASSERT_TRUE(eventually([&] { return !state->official_refresh_running.load(); }));
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me").size(), 1u);
  EXPECT_FALSE(app->payloads_of("vantor-auth:data-updated").empty());

  // The flag is cleared after a failing refresh too, and a new trigger starts one.
  make_state(cloud.base_url(), false);
  EXPECT_TRUE(trigger_official_cached_data_refresh(handle, *state));
  ASSERT_TRUE(eventually([&] { return !state->official_refresh_running.load(); }));
  EXPECT_TRUE(trigger_official_cached_data_refresh(handle, *state));
  ASSERT_TRUE(eventually([&] { return !state->official_refresh_running.load(); }));
}

TEST_F(OfficialCachedData, BootstrapWithoutATokenClearsTheAccountKeys) {
  make_state(cloud.base_url(), false);
  ASSERT_TRUE(persistence::with_store_mut(*state, [](store::AppStore& store) {
    store.settings["vantor_auth_points_json"] = R"({"points":3})";
  }));
  auto answer = bootstrap_official_auth_session(*app, *state, "app-setup");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"success", true}, {"loggedIn", false}, {"session", nullptr}, {"reason", "app-setup"}}));
  auto stored = stored_settings();
  EXPECT_EQ(stored["vantor_auth_points_json"], "");
  EXPECT_EQ(stored["vantor_official_models_json"], "[]");
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-bootstrap-cleared");
}

TEST_F(OfficialCachedData, BootstrapFallsBackToTheCacheWhenTheRefreshFails) {
  // The account changes while the refresh runs, so its result is dropped.
  cloud.on("/vantor/v1/users/me", [this](const CloudRequest&) {
    (void)auth::bump_auth_generation(*state, "test sign-in");
    return CloudReply{200, R"({"name":"someone else"})"};
  });
  auto answer = bootstrap_official_auth_session(*app, *state, "manual");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["loggedIn"], true);
  EXPECT_EQ((*answer)["reason"], "manual");
  EXPECT_EQ((*answer)["session"]["accessToken"], "at-1");
  const Json& data = (*answer)["data"];
  EXPECT_EQ(data["stale"], true);
  EXPECT_EQ(data["user"], (Json{{"name", "cached"}}));
  EXPECT_EQ(data["models"], Json::parse(R"([{"id":"cached-model"}])"));
  EXPECT_EQ(data["records"], Json::parse(R"([{"id":"r1"}])"));
  EXPECT_EQ(data["error"], "auth generation changed; stale update dropped");
  EXPECT_EQ((*answer)["authState"]["lastError"], "auth generation changed; stale update dropped");
}

TEST_F(OfficialCachedData, BootstrapAfterAFailedSessionRefresh) {
  // Only a refresh token: the cached-data refresh starts with a session refresh.
  auto only_refresh_token = [this](const std::string& base_url) {
    make_state(base_url, true);
    Json settings = stored_settings();
    settings["vantor_auth_session_json"] = Json{{"refreshToken", "rt-1"}, {"user", {{"name", "cached"}}}}.dump();
    ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.settings = settings; }));
    (void)sync_auth_runtime_from_settings(nullptr, *state, settings);
  };

  // Refused for good: signed out, nothing cached is shown, no degraded mark.
  only_refresh_token(cloud.base_url());
  cloud.on("/vantor/v1/auth/refresh", CloudReply{400, R"({"message":"invalid_grant"})"});
  cloud.on("/vantor/v1/auth/refresh-token", CloudReply{400, R"({"message":"invalid_grant"})"});
  auto answer = bootstrap_official_auth_session(*app, *state, "get-session");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["loggedIn"], false);
  EXPECT_EQ((*answer)["session"], nullptr);
  EXPECT_EQ((*answer)["reason"], "get-session");
  EXPECT_EQ((*answer)["data"]["user"], nullptr);
  EXPECT_EQ((*answer)["data"]["models"], Json::array());
  EXPECT_EQ((*answer)["data"]["error"], "invalid_grant");
  EXPECT_EQ((*answer)["authState"]["status"], "reauthRequired");

  // The service out of reach: still signed in, the cached copies marked stale.
  only_refresh_token("http://127.0.0.1:1");
  answer = bootstrap_official_auth_session(*app, *state, "manual");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["loggedIn"], true);
  EXPECT_EQ((*answer)["session"]["refreshToken"], "rt-1");
  EXPECT_EQ((*answer)["data"]["stale"], true);
  EXPECT_EQ((*answer)["data"]["user"], (Json{{"name", "cached"}}));
  EXPECT_EQ((*answer)["data"]["models"], Json::parse(R"([{"id":"cached-model"}])"));
  EXPECT_EQ((*answer)["authState"]["status"], "degraded");
}

TEST_F(OfficialCachedData, SettingsWrittenAfterARevokedGrantStillAskToSignInAgain) {
  ASSERT_TRUE(auth::mark_auth_reauth_required(*app, *state, "invalid_grant"));
  Json signed_out = stored_settings();
  signed_out.erase("vantor_auth_session_json");
  // Another write of the settings, without a session, as a second renewal or any
  // settings change makes: the user is still asked to sign in again.
  auto synced = sync_auth_runtime_from_settings(app.get(), *state, signed_out);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->status, auth::AuthStatus::ReauthRequired);
  EXPECT_EQ(synced->last_error_kind, auth::AuthErrorKind::ReauthRequired);
  // A new sign-in in the settings ends it.
  synced = sync_auth_runtime_from_settings(app.get(), *state, stored_settings());
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->status, auth::AuthStatus::Authenticated);
  EXPECT_EQ(synced->last_error_kind, std::nullopt);
}

TEST_F(OfficialCachedData, AnExpiringSessionIsRefreshedBeforeTheFetches) {
  Json settings = stored_settings();
  settings["vantor_auth_session_json"] = Json{{"refreshToken", "rt-1"}}.dump();
  ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.settings = settings; }));
  cloud.on("/vantor/v1/auth/refresh",
           CloudReply{200, R"({"access_token":"at-2","api_key":"sk-2","expires_in":3600})"});
  cloud.on("/vantor/v1/users/me", CloudReply{200, R"({"name":"Ada"})"});
  auto data = refresh_official_cached_data(*app, *state);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me").at(0).authorization, "Bearer at-2");
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-auth-refresh:cache-refresh");
}

TEST(OfficialPointsSilentRefresh, DueAfterAMinuteOrWithoutAUsableStamp) {
  constexpr std::int64_t now = 1'700'000'000'000;
  ScopedClockPin pin(now);
  const std::string session = Json{{"accessToken", "at"}}.dump();
  auto settings_with = [&](const char* points) {
    Json settings{{"vantor_auth_session_json", session}};
    if (points) settings["vantor_auth_points_json"] = points;
    return settings;
  };
  auto stamped = [](std::int64_t ms) { return Json{{"points", 1}, {"refreshedAtMs", ms}}.dump(); };
  const std::string fresh = stamped(now - 59'999), due = stamped(now - 60'000), zero = stamped(0);
  struct Case {
    const char* name;
    Json settings;
    bool due;
  };
  const Case cases[] = {
      {"no session", Json::object(), false},
      {"nothing cached", settings_with(nullptr), true},
      {"not a snapshot", settings_with(R"({"data":{"points":1}})"), true},
      {"59,999 ms old", settings_with(fresh.c_str()), false},
      {"60,000 ms old", settings_with(due.c_str()), true},
      {"stamped 0", settings_with(zero.c_str()), true},
      {"no stamp counts as now", settings_with(R"({"points":1})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(official_points_need_silent_refresh(c.settings), c.due) << c.name;
}

TEST(OfficialModelSeed, TheOfficialSourceFollowsTheCachedModels) {
  Json settings{{"vantor_official_models_json", "not json"},
                {"ai_sources_json", R"([{"id":"vantor_official_auto","models":["old"]}])"}};
  seed_official_models_from_cache(settings);
  EXPECT_EQ(settings["vantor_official_models_json"], "[]");
  EXPECT_EQ(settings["ai_sources_json"], R"([{"id":"vantor_official_auto","models":["old"]}])");

  settings["vantor_official_models_json"] = R"([{"id":"m-1"}])";
  seed_official_models_from_cache(settings);
  EXPECT_NE(settings["ai_sources_json"].get<std::string>().find("m-1"), std::string::npos);
}

TEST(OfficialPoints, NormalisesTheShapesOfTheService) {
  auto only_points = normalize_official_points_payload(Json{{"points", 120}});
  ASSERT_TRUE(only_points);
  for (const char* key : {"points", "balance", "pointsBalance", "currentPoints", "availablePoints"}) {
    EXPECT_EQ((*only_points)[key], 120.0) << key;
    EXPECT_TRUE((*only_points)[key].is_number_float()) << key;
  }
  EXPECT_EQ((*only_points)["totalEarned"], nullptr);
  EXPECT_EQ((*only_points)["pricing"], Json::parse(R"({"points_per_yuan":100.0,"rules":{},"text_chat_cost":null,"unit":"points","voice_chat_cost":null})"));
  EXPECT_EQ(only_points->size(), 13u);

  struct Case {
    const char* payload;
    const char* key;
    Json expected;
  };
  const Case cases[] = {
      {R"({"points":"x","balance":" 88.5 "})", "balance", 88.5},
      {R"({"points":null,"pointsBalance":7})", "points", 7.0},
      {R"({"availablePoints":"12"})", "points", 12.0},
      {R"({"total_spent":5})", "totalSpent", 5.0},
      {R"({"balance":"NaN"})", "balance", nullptr},
      {R"({"points":1,"refreshedAtMs":"1700000000000"})", "refreshedAtMs", 1700000000000},
      {R"({"points":1,"refreshedAtMs":0})", "refreshedAtMs", 0},
      {R"({"points":1,"updated_at":" 2024 "})", "sourceUpdatedAt", "2024"},
  };
  for (const auto& row : cases) {
    auto snapshot = normalize_official_points_payload(Json::parse(row.payload));
    ASSERT_TRUE(snapshot) << row.payload;
    EXPECT_EQ((*snapshot)[row.key], row.expected) << row.payload;
  }
  auto per_yuan = [](const char* payload) {
    return (*normalize_official_points_payload(Json::parse(payload)))["pricing"]["points_per_yuan"];
  };
  EXPECT_EQ(per_yuan(R"({"points":1,"pricing":{"pointsPerYuan":"50"}})"), 50.0);
  EXPECT_EQ(per_yuan(R"({"points":1,"pricing":"text","points_per_yuan":80})"), 80.0);
  EXPECT_EQ(per_yuan(R"({"points":1,"pointsPerYuan":"lots"})"), 100.0);

  for (const char* unrecognised : {R"({"data":{"points":3}})", R"({"code":401,"points":3})", "[1]", "{}"}) {
    EXPECT_FALSE(normalize_official_points_payload(Json::parse(unrecognised))) << unrecognised;
  }
}

}  // namespace
}  // namespace vantor::official_account
