/*
 * Runs refresh_official_auth_for_ai_request over a table of sessions, request URLs and
 * credentials, and checks both the returned outcome and the debug log left in the store. Each row
 * builds a fresh AppState from settings, makes one call and reads the log back as a single JSON
 * string. Rows that must not refresh expect a false value and no log entry; the others expect a
 * fixed error and two log markers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/official/ai_auth_refresh.h"
#include "official_support/realm.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::official {
namespace {

constexpr const char* kCloudBase = "https://cloud.example.test/vantor/v1";

// A null session leaves vantor_auth_session_json out of the settings altogether. Any other session
// is stored as JSON text inside the settings object, not as a nested object.
std::unique_ptr<AppState> state_with_session(const testing::TempHome& home, Json session) {
  AppStore store{};
  store.settings = Json{{"vantor_official_base_url", kCloudBase}, {"debug_log_enabled", true}};
  if (!session.is_null()) store.settings["vantor_auth_session_json"] = session.dump();
  return std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
}

std::string debug_lines(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return Json(store.debug_logs).dump(); })
      .value_or("");
}

TEST(RefreshOfficialAuthForAiRequest, OnlyTheSignedInCloudCredentialIsRefreshed) {
  testing::TempHome home;
  testing::EventRecorder app;
  const std::string cloud = official_support::official_base_url_from_settings(
      Json{{"vantor_official_base_url", kCloudBase}});
  struct Case {
    std::string name;
    Json session;
    std::string url;
    std::optional<std::string> credential;
    bool refreshes;  // false: no credential and no refresh
  };
  // The same foreign key "sk-user" gives opposite results with these two: beside an apiKey it is
  // left alone, while a session with only a token refreshes for it.
  const Json both{{"accessToken", "tok-1"}, {"apiKey", "cloud-key"}};
  const Json token_only{{"accessToken", "tok-1"}};
  for (const auto& c : {
           Case{"other endpoint", both, "https://api.openai.com/v1/chat/completions", std::string("cloud-key"), false},
           Case{"someone else's key", both, cloud + "/chat/completions", std::string("sk-user"), false},
           Case{"the cloud key", both, cloud + "/chat/completions", std::string(" cloud-key "), true},
           Case{"the access token", both, cloud + "/ai/video-retalk/x", std::string("tok-1"), true},
           Case{"no credential", both, cloud + "/chat/completions", std::nullopt, true},
           Case{"token session, any credential", token_only, cloud + "/x?key=secret-key", std::string("sk-user"), true},
           Case{"no session", Json(), cloud + "/chat/completions", std::nullopt, false},
       }) {
    auto state = state_with_session(home, c.session);
    auto outcome = refresh_official_auth_for_ai_request(app, *state, c.url, c.credential, "json-http-401");
    const std::string lines = debug_lines(*state);
    if (!c.refreshes) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      EXPECT_FALSE(*outcome) << c.name;
      EXPECT_EQ(lines.find("[official-auth]"), std::string::npos) << c.name << lines;
      continue;
    }
    // The locked refresh is not available yet: a plain error, never a made-up credential.
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), "official session refresh is not available") << c.name;
    EXPECT_NE(lines.find("[official-auth] ai-401 reason=json-http-401 url="), std::string::npos) << c.name << lines;
    EXPECT_NE(lines.find("ai-401-refresh-failed"), std::string::npos) << c.name;
    // Only the token-session row carries "?key=secret-key" in its URL, so this proves the logged
    // url= part does not repeat the query value.
    EXPECT_EQ(lines.find("secret-key"), std::string::npos) << c.name << lines;
  }
}

}  // namespace
}  // namespace vantor::commands::official
