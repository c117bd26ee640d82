#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "official_account/settings_update.h"
#include "official_account/source_binding.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::official_account {
namespace {

Json sources_of(const Json& settings) { return Json::parse(settings["ai_sources_json"].get<std::string>()); }

TEST(MergeOfficialSettings, CopiesOnlyTheListedKeysAndNeverDeletes) {
  Json target{{"theme", "dark"}, {"vantor_auth_points_json", "old"}, {"video_model", "v1"}};
  Json incoming{{"theme", "light"}, {"vantor_auth_points_json", nullptr}, {"vantor_official_realm", "cn"}};
  merge_official_settings(target, incoming);
  EXPECT_EQ(target, (Json{{"theme", "dark"},
                          {"vantor_auth_points_json", nullptr},
                          {"vantor_official_realm", "cn"},
                          {"video_model", "v1"}}));

  Json not_an_object = "text";
  merge_official_settings(not_an_object, incoming);
  EXPECT_EQ(not_an_object, incoming);
}

TEST(MergeOfficialSettings, ACustomDefaultSourceKeepsTheRouteKeys) {
  Json target{{"default_ai_source_id", "my-source"}, {"api_key", "mine"}, {"model_name", "m-mine"}};
  Json incoming{{"default_ai_source_id", kOfficialSourceId}, {"api_key", "cloud"},        {"model_name", "m-cloud"},
                {"ai_model_routes_json", "{}"},            {"video_api_key", "cloud-v"}, {"vantor_auth_session_json", "{}"}};
  merge_official_settings(target, incoming);
  EXPECT_EQ(target["default_ai_source_id"], "my-source");
  EXPECT_EQ(target["api_key"], "mine");
  EXPECT_EQ(target["model_name"], "m-mine");
  EXPECT_FALSE(target.contains("ai_model_routes_json"));
  EXPECT_EQ(target["video_api_key"], "cloud-v");
  EXPECT_EQ(target["vantor_auth_session_json"], "{}");

  Json blank_default{{"default_ai_source_id", "  "}};
  merge_official_settings(blank_default, incoming);
  EXPECT_EQ(blank_default["api_key"], "cloud");
}

TEST(MergeOfficialSettings, TheOfficialSourceIsReplacedAtTheFrontKeepingTheUsersModel) {
  Json target{{"default_ai_source_id", kOfficialSourceId},
              {"ai_sources_json",
               R"([{"id":"mine"},{"id":" vantor_official_auto ","model":"m2"},{"id":"vantor_official_auto","model":"m9"}])"}};
  Json incoming{{"ai_sources_json", R"([{"id":"other"},{"id":"vantor_official_auto","model":"m1","models":["m1","m2"]}])"}};
  merge_official_settings(target, incoming);
  EXPECT_EQ(sources_of(target), Json::parse(R"([{"id":"vantor_official_auto","model":"m2","models":["m1","m2"]},{"id":"mine"}])"));

  // The user's model is kept only when the new list still offers it.
  Json offered_elsewhere{{"default_ai_source_id", kOfficialSourceId},
                         {"model_name", "m7"},
                         {"ai_sources_json", "[]"}};
  merge_official_settings(offered_elsewhere, incoming);
  EXPECT_EQ(sources_of(offered_elsewhere)[0]["model"], "m1");

  // Incoming settings without an official source leave the list alone.
  Json untouched{{"ai_sources_json", R"([{"id":"mine"}])"}};
  merge_official_settings(untouched, Json{{"ai_sources_json", R"([{"id":"other"}])"}});
  EXPECT_EQ(untouched["ai_sources_json"], R"([{"id":"mine"}])");
}

TEST(OfficialSourceBinding, ClearingMovesAnOfficialDefaultToTheUsersFirstSource) {
  Json settings{{"default_ai_source_id", kOfficialSourceId},
                {"api_key", "sk-cloud"},
                {"video_api_key", "sk-other"},
                {"ai_sources_json",
                 R"([{"id":"vantor_official_auto","apiKey":"sk-cloud","models":["a"],"extra":1},{"apiKey":"x"},{"id":"my-source","baseURL":"https://mine.example/v1","apiKey":"sk-mine","model":"m"}])"}};
  clear_official_source_binding(settings, "sk-cloud");
  auto sources = sources_of(settings);
  EXPECT_EQ(sources[0]["apiKey"], "");
  EXPECT_EQ(sources[0]["models"], Json::array());
  EXPECT_EQ(sources[0]["name"], "Vantor Official");
  EXPECT_EQ(sources[0]["extra"], 1);
  EXPECT_EQ(settings["default_ai_source_id"], "my-source");
  EXPECT_EQ(settings["api_endpoint"], "https://mine.example/v1");
  EXPECT_EQ(settings["api_key"], "sk-mine");
  EXPECT_EQ(settings["model_name"], "m");
  EXPECT_EQ(settings["video_api_key"], "");

  Json alone{{"default_ai_source_id", kOfficialSourceId}, {"ai_sources_json", R"([{"id":"vantor_official_auto"}])"}};
  clear_official_source_binding(alone, "");
  EXPECT_EQ(alone["default_ai_source_id"], kOfficialSourceId);
  EXPECT_EQ(alone["api_key"], "");
}

class OfficialSettingsUpdate : public ::testing::Test {
 protected:
  OfficialSettingsUpdate() {
    store::AppStore store{};
    // The marker keeps the first-use seeding out of these tests.
    store.settings = Json{{"vantor_official_base_url", cloud.base_url()},
                          {"ai_model_defaults_initialized_at", "1"},
                          {"theme", "dark"}};
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  Json stored_settings() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.settings; });
  }

  testing::TempHome home;
  testing::CloudServiceStub cloud;
  testing::EventRecorder app;
  std::unique_ptr<AppState> state;
};

TEST_F(OfficialSettingsUpdate, WritesTheMergeAndAnnouncesIt) {
  Json edited = stored_settings();
  edited["vantor_auth_orders_json"] = "[1]";
  edited["theme"] = "light";  // not an account key: the store keeps its own value
  ASSERT_TRUE(apply_official_settings_update(app, *state, edited, "official-test", Json{{"k", 1}}, true, 0));
  auto stored = stored_settings();
  EXPECT_EQ(stored["vantor_auth_orders_json"], "[1]");
  EXPECT_EQ(stored["theme"], "dark");
  auto updated = app.payloads_of("settings:updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0]["source"], "official-test");
  EXPECT_EQ(app.payloads_of("vantor-auth:session-updated").at(0), (Json{{"session", nullptr}}));
  EXPECT_EQ(app.payloads_of("vantor-auth:data-updated").at(0), (Json{{"k", 1}}));
}

TEST_F(OfficialSettingsUpdate, AStaleGenerationWritesAndAnnouncesNothing) {
  ASSERT_TRUE(auth::bump_auth_generation(*state, "test"));
  Json edited = stored_settings();
  edited["vantor_auth_orders_json"] = "[1]";
  auto result = apply_official_settings_update(app, *state, edited, "official-test", std::nullopt, true, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), kStaleUpdateDropped);
  EXPECT_FALSE(stored_settings().contains("vantor_auth_orders_json"));
  EXPECT_TRUE(app.events().empty());
  // Without the check the same update goes through.
  EXPECT_TRUE(apply_official_settings_update(app, *state, edited, "official-test", std::nullopt, false, 0));
}

}  // namespace
}  // namespace vantor::official_account
