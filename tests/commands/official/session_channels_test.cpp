/*
 * Covers the channels that read, store, refresh and drop the account session, and the one that
 * switches the account realm. The tests call a channel through the fixture and then look at three
 * places that have to agree: the answer, the settings in the store, and the events recorded for
 * the front end. Changes that end a session are also checked against the auth generation, a
 * counter that must grow. Because make_state and sign_in build a new state, a generation is read
 * only after them.
 */
#include <gtest/gtest.h>

#include "auth/runtime.h"
#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::OfficialChannelTest;

TEST_F(OfficialChannelTest, SessionReadersAnswerFromTheStoreWithoutARequest) {
  // Being signed out is no failure for these readers: they answer success with an empty user
  // object or a null session.
  EXPECT_EQ(answer("vantor-auth:me"), (Json{{"success", true}, {"user", Json::object()}}));
  EXPECT_EQ(answer("official:auth:get-session"), (Json{{"session", nullptr}, {"success", true}}));

  sign_in(Json{{"accessToken", "at-1"}, {"user", {{"name", "Ada"}}}});
  EXPECT_EQ(answer("vantor-auth:me")["user"], (Json{{"name", "Ada"}}));
  EXPECT_EQ(answer("vantor-auth:get-session-cached")["session"]["accessToken"], "at-1");
  Json config = answer("vantor-auth:get-config");
  EXPECT_EQ(config["activeRealm"], "cn");
  EXPECT_EQ(config["appSlug"], "vantor");
  EXPECT_EQ(config["defaultWechatState"], "quellmarch-desktop");
  EXPECT_EQ(config["realms"].size(), 2u);
  // The stub outlives the state that sign_in replaces, so this covers the signed-out calls as well
  // as the signed-in ones.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OfficialChannelTest, RealmSwitchOnlyWhileSignedOutAndItResetsTheAccountData) {
  sign_in();
  // The realm "mars" does not exist, yet the answer is about signing out first: the session check
  // comes before the realm name is looked at.
  EXPECT_EQ(error_of("vantor-auth:set-realm", {{"realm", "mars"}}), "切换账号区前请先退出当前账号");

  // Building a new state without a session signs the account out again, and fills the per-account
  // settings so that the reset has something to clear.
  make_state(Json{{"vantor_auth_points_json", R"({"points":3})"},
                  {"vantor_auth_call_records_json", R"([{"id":"r"}])"},
                  {"vantor_official_models_json", R"([{"id":"m"}])"},
                  {"vantor_auth_wechat_login_json", R"({"sessionId":"s"})"},
                  {"vantor_auth_sessions_json", R"({"global":{"accessToken":"old"},"cn":{"x":1}})"}});
  EXPECT_EQ(error_of("vantor-auth:set-realm", {{"realm", "mars"}}), "未知账号区");
  EXPECT_EQ(error_of("vantor-auth:set-realm"), "未知账号区");

  // "overseas" is an accepted spelling of the realm that is stored and reported as "global".
  Json switched = answer("vantor-auth:set-realm", {{"realm", "overseas"}});
  EXPECT_EQ(switched["activeRealm"], "global");
  EXPECT_EQ(switched["session"], nullptr);
  EXPECT_EQ(switched["realms"][1]["active"], true);
  Json settings = stored_settings();
  EXPECT_EQ(settings["vantor_official_realm"], "global");
  // Settings that hold lists are reset to an empty JSON array, so that they still parse as a list.
  for (const char* key : {"vantor_auth_call_records_json", "vantor_official_models_json"}) {
    EXPECT_EQ(settings[key], "[]") << key;
  }
  for (const char* key : {"vantor_auth_session_json", "vantor_auth_points_json", "vantor_auth_wechat_login_json"}) {
    EXPECT_EQ(settings[key], "") << key;
  }
  // The session kept earlier for the realm being entered is dropped, so the old token "old" cannot
  // come back with the switch.
  EXPECT_FALSE(stored_json("vantor_auth_sessions_json").contains("global"));
  EXPECT_EQ(app->payloads_of("vantor-auth:data-updated").at(0)["realm"], "global");
}

TEST_F(OfficialChannelTest, SignOutRaisesTheGenerationAndClearsTheSessionEverywhere) {
  sign_in();
  const auto before = *auth::auth_generation(*state);
  EXPECT_EQ(answer("vantor-auth:logout"), (Json{{"routing", {{"cleared", true}}}, {"success", true}}));
  // Only growth is required, not a step of exactly one.
  EXPECT_GT(*auth::auth_generation(*state), before);
  Json settings = stored_settings();
  EXPECT_EQ(settings["vantor_auth_session_json"], "");
  EXPECT_EQ(settings["vantor_official_models_json"], "[]");
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-logout");
  EXPECT_EQ(app->payloads_of("vantor-auth:session-updated").at(0)["session"], nullptr);
  EXPECT_EQ(auth::auth_state_snapshot(*state)->logged_in, false);
}

TEST_F(OfficialChannelTest, SetSessionStoresWhatItIsGivenAndClearSessionRemovesIt) {
  // Without a "session" member the payload itself is the session.
  Json stored = answer("official:auth:set-session", {{"accessToken", "at-9"}, {"custom", 1}});
  // Members the program does not know, such as "custom", are kept both in the answer and in the
  // store.
  EXPECT_EQ(stored["session"], (Json{{"accessToken", "at-9"}, {"custom", 1}}));
  EXPECT_EQ(stored_json("vantor_auth_session_json")["custom"], 1);
  EXPECT_EQ(app->payloads_of("settings:updated").back()["source"], "official-auth-set-session");

  // A "session" member that is present but null counts as given: it is stored as the JSON text
  // null, and the payload is not taken as the session in its place.
  EXPECT_EQ(answer("official:auth:set-session", {{"session", nullptr}}), (Json{{"session", nullptr}, {"success", true}}));
  EXPECT_EQ(stored_settings()["vantor_auth_session_json"], "null");

  // Puts a real session back after the null one, so that clearing has something to remove.
  answer("official:auth:set-session", {{"session", {{"accessToken", "at-2"}}}});
  const auto before = *auth::auth_generation(*state);
  EXPECT_EQ(answer("official:auth:clear-session"), (Json{{"success", true}}));
  EXPECT_GT(*auth::auth_generation(*state), before);
  EXPECT_EQ(stored_settings()["vantor_auth_session_json"], "");
}

TEST_F(OfficialChannelTest, RefreshNeedsASessionAndReportsARunningRefresh) {
  // A missing session is an ordinary answer with success false, not a channel error, which is why
  // answer is used here and not error_of.
  EXPECT_EQ(answer("auth:refresh-now"), (Json{{"error", "官方账号未登录"}, {"success", false}}));
  sign_in();
  // Setting the flag by hand stands for a refresh in progress without starting a thread. It
  // belongs to the state, so it must be set after sign_in has made the new one.
  state->official_refresh_running.store(true);
  Json queued = answer("vantor-auth:refresh");
  // The call starts nothing itself but is marked as queued, and still hands back the current
  // session.
  EXPECT_EQ(queued["started"], false);
  EXPECT_EQ(queued["alreadyInFlight"], true);
  EXPECT_EQ(queued["queued"], true);
  EXPECT_EQ(queued["session"]["accessToken"], "at-1");
  EXPECT_TRUE(queued["requestedAt"].is_string());
}

}  // namespace
}  // namespace vantor::commands::official
