/*
 * Runs the account session refresh against a local cloud stub and checks what becomes of the
 * stored session, the auth status, the debug trace and the emitted events. A test builds an
 * AppState around a session, registers stub replies by path, calls one of the refresh entry points
 * and then reads the state back through the small helpers. The generation number read before a
 * call ties that call to the current sign-in; where it has moved on, the result is dropped. The
 * later tests cover two callers at once, a refresh that meets a 401 of its own, and which URLs and
 * credentials qualify for a refresh at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/refresh_hook.h"
#include "auth/runtime.h"
#include "base/clock.h"
#include "official_account/ai_auth_refresh.h"
#include "official_account/auth_startup.h"
#include "official_account/requests.h"
#include "official_support/realm.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::official_account {
namespace {

using testing::CloudReply;
using testing::CloudRequest;

// The reply carries neither an API key nor a user, so tests can tell what a refresh keeps from the
// old session. Its names are snake_case, while the stored session uses accessToken and
// refreshToken.
constexpr const char* kFreshSession =
    R"({"success":true,"data":{"access_token":"at-2","refresh_token":"rt-2","expires_in":3600}})";

// Builds a state whose settings hold the session as a JSON string, not as a nested object. A null
// session leaves the key out altogether.
std::unique_ptr<AppState> refresh_state(const testing::TempHome& home, const std::string& base_url, Json session) {
  store::AppStore store{};
  store.settings = Json{{"vantor_official_base_url", base_url},
                        {"ai_model_defaults_initialized_at", "1"},
                        {"debug_log_enabled", true}};
  if (!session.is_null()) store.settings["vantor_auth_session_json"] = session.dump();
  // Copied before the store is moved into the AppState, because the sync below still needs the
  // settings.
  Json settings = store.settings;
  auto state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  // The sign-in runtime holds the session, as after start-up.
  (void)sync_auth_runtime_from_settings(nullptr, *state, settings);
  return state;
}

// The access token stays valid for another hour (3,600,000 ms), so a refresh of this session
// happens because a caller forces it or a request was rejected, not because of its age.
Json signed_in_session() {
  return Json{{"accessToken", "at-1"},   {"refreshToken", "rt-1"},   {"apiKey", "cloud-key-1"},
              {"createdAt", now_ms()},   {"expiresAt", now_ms() + 3'600'000}, {"user", {{"name", "Ada"}}}};
}

// Returns a copy, so a test's settings do not follow later changes; call it again after a refresh
// to see the new session.
Json store_settings(AppState& state) {
  return *persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

// Needs a session in the store: the value is a string that is parsed a second time, and an absent
// or emptied one makes this throw.
Json stored_session(AppState& state) {
  return Json::parse(store_settings(state)["vantor_auth_session_json"].get<std::string>());
}

// The log comes back as one JSON text, in which quotes inside a line are escaped, so search for
// fragments without quotes. If the store can't be read the text is empty and no search matches.
std::string debug_lines(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return Json(store.debug_logs).dump(); })
      .value_or("");
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// A file that can't be opened reads as empty text rather than an error, so callers have to check
// for that themselves.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest constructs the fixture anew for each test, so recorded requests and events start out
// empty. Within one test they add up, which matters wherever a test checks counts after several
// steps.
class OfficialAuthRefresh : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::CloudServiceStub cloud;
  testing::EventRecorder app;
};

// Expected sequence: GET with at-1 gets 401; /auth/refresh gets 404 for both spellings of the body
// field; /auth/refresh-token answers at-2; GET with at-2 gets 200. That makes two, two and one
// requests on the three paths.
TEST_F(OfficialAuthRefresh, ARejectedRequestRefreshesThroughTheFallbackPathAndRetriesOnce) {
  auto state = refresh_state(home, cloud.base_url(), signed_in_session());
  cloud.on("/vantor/v1/users/me", [](const CloudRequest& request) {
    // The answer depends on the token, so the retry passes only if it really carries the refreshed
    // one.
    if (request.authorization == "Bearer at-2") return CloudReply{200, R"({"name":"Ada"})"};
    return CloudReply{401, R"({"message":"token expired"})"};
  });
  cloud.on("/vantor/v1/auth/refresh", CloudReply{404, R"({"message":"not here"})"});
  cloud.on("/vantor/v1/auth/refresh-token", CloudReply{200, kFreshSession});

  Json settings = store_settings(*state);
  auto generation = *auth::auth_generation(*state);
  auto answer = run_authenticated_official_request_inner(app, *state, settings, "GET", "/users/me", std::nullopt,
                                                         true, generation);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"name", "Ada"}}));
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me").size(), 2u);
  auto refresh_calls = cloud.requests_to("/vantor/v1/auth/refresh");
  ASSERT_EQ(refresh_calls.size(), 2u);
  EXPECT_EQ(Json::parse(refresh_calls[0].body), (Json{{"refresh_token", "rt-1"}}));
  EXPECT_EQ(Json::parse(refresh_calls[1].body), (Json{{"refreshToken", "rt-1"}}));
  // The refresh token travels in the body alone; the rejected access token is not sent along.
  EXPECT_EQ(refresh_calls[0].authorization, "");
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh-token").size(), 1u);

  // The refreshed session replaces the tokens and keeps what the reply left out.
  Json session = stored_session(*state);
  EXPECT_EQ(session["accessToken"], "at-2");
  EXPECT_EQ(session["refreshToken"], "rt-2");
  EXPECT_EQ(session["apiKey"], "cloud-key-1");
  EXPECT_EQ(session["user"], (Json{{"name", "Ada"}}));
  EXPECT_GT(session["expiresAt"].get<std::int64_t>(), now_ms());
  // The part after the colon is the reason for the refresh, here a retry after a rejected request.
  EXPECT_EQ(app.payloads_of("settings:updated").at(0)["source"], "official-auth-refresh:retry");

  const std::string lines = debug_lines(*state);
  EXPECT_NE(lines.find("[official-auth] request-unauthorized path=/users/me status=401 retrying refresh"),
            std::string::npos);
  EXPECT_NE(lines.find("[official-auth] refresh-success accessToken=true refreshToken=true expiresAt="),
            std::string::npos);

  // No token or key in the trace, nor in the store file a save writes.
  ASSERT_TRUE(persistence::persist_shared_store(state->store_path, *state->store, "poisoned"));
  const std::string store_file = file_text(state->store_path);
  // Without this check an empty read would satisfy the searches below without proving anything.
  ASSERT_FALSE(store_file.empty());
  for (const char* secret : {"cloud-key-1", "at-1", "at-2", "rt-1", "rt-2"}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
    EXPECT_EQ(store_file.find(secret), std::string::npos) << secret;
  }
}

// A 500 with a JSON body comes back as a successful result holding that body. The count covers all
// paths, so the single request also shows that neither a refresh nor a retry took place.
TEST_F(OfficialAuthRefresh, AnErrorStatusThatRejectsNoCredentialIsJustTheAnswer) {
  auto state = refresh_state(home, cloud.base_url(), signed_in_session());
  cloud.on("/vantor/v1/users/me", CloudReply{500, R"({"code":"E_DOWN","message":"boom"})"});
  Json settings = store_settings(*state);
  auto answer = run_authenticated_official_request_inner(app, *state, settings, "GET", "/users/me", std::nullopt,
                                                         true, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["message"], "boom");
  EXPECT_EQ(cloud.requests().size(), 1u);
}

// The stub rejects /users/me whatever the token, so the refresh succeeds and the retry fails
// again. The message then decides: "token expired" keeps the session and degrades the status,
// while "invalid_grant" clears the session and requires a new sign-in.
TEST_F(OfficialAuthRefresh, ASecondRejectionDegradesOrAsksForANewSignIn) {
  struct Case {
    const char* message;
    const char* status;
    bool session_cleared;
  };
  for (const auto& c : {Case{"token expired", "degraded", false}, Case{"invalid_grant", "reauthRequired", true}}) {
    testing::EventRecorder events;
    auto state = refresh_state(home, cloud.base_url(), signed_in_session());
    cloud.on("/vantor/v1/users/me", CloudReply{401, Json{{"message", c.message}}.dump()});
    cloud.on("/vantor/v1/auth/refresh", CloudReply{200, kFreshSession});
    Json settings = store_settings(*state);
    auto answer = run_authenticated_official_request_inner(events, *state, settings, "GET", "/users/me",
                                                           std::nullopt, true, *auth::auth_generation(*state));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.message);
    EXPECT_EQ(auth::auth_state_snapshot(*state)->to_json()["status"], c.status) << c.message;
    EXPECT_EQ(store_settings(*state)["vantor_auth_session_json"] == "", c.session_cleared) << c.message;
  }
}

// The first caller holds the lock while the stub delays its reply; the second waits, then finds
// at-2 already stored and returns it without a call of its own.
TEST_F(OfficialAuthRefresh, TwoRefreshesAtOnceMakeOneCall) {
  // Only a refresh token: both callers see a session that needs a refresh.
  auto state = refresh_state(home, cloud.base_url(), Json{{"refreshToken", "rt-1"}});
  AppState* raw = state.get();
  cloud.on("/vantor/v1/auth/refresh", [raw](const CloudRequest&) {
    // Answer only once the second caller has asked too, so it has to wait for the lock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both callers log refresh-request before they take the lock, which is what lets this count
    // reach 2 while the first is still inside its call. The deadline ends the wait if the second
    // never arrives.
    while (count_of(debug_lines(*raw), "refresh-request") < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Logging comes shortly before locking, so this pause gives the second caller time to get from
    // its log line to the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return CloudReply{200, kFreshSession};
  });
  auto generation = *auth::auth_generation(*state);
  // Seeded with failures, so a slot that was never written fails the assertions. Each thread
  // writes only its own slot, and the slots are read after both joins, so they need no lock.
  Result<Json> outcomes[2] = {fail("not run"), fail("not run")};
  std::thread first([&] {
    Json settings = store_settings(*state);
    // The false means the refresh is not forced: the need for it is judged from the session, which
    // is what allows the second caller to skip.
    outcomes[0] = refresh_official_auth_session_with_lock(app, *state, settings, false, "preflight", generation);
  });
  std::thread second([&] {
    Json settings = store_settings(*state);
    outcomes[1] = refresh_official_auth_session_with_lock(app, *state, settings, false, "preflight", generation);
  });
  first.join();
  second.join();
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["accessToken"], "at-2");
  }
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh").size(), 1u);
  EXPECT_NE(debug_lines(*state).find("[official-auth] refresh-skip session does not need refresh"),
            std::string::npos);
}

// The stub bumps the generation while the refresh is waiting for its reply, so the tokens arrive
// for a sign-in that has ended. They must be neither stored nor announced; at-1 is still there
// because the bump by itself leaves the session alone.
TEST_F(OfficialAuthRefresh, ASignOutDuringARefreshDropsItsResult) {
  auto state = refresh_state(home, cloud.base_url(), signed_in_session());
  AppState* raw = state.get();
  cloud.on("/vantor/v1/auth/refresh", [raw](const CloudRequest&) {
    (void)auth::bump_auth_generation(*raw, "test sign-out");
    return CloudReply{200, kFreshSession};
  });
  Json settings = store_settings(*state);
  auto generation = *auth::auth_generation(*state);
  auto outcome = refresh_official_auth_session_with_lock(app, *state, settings, true, "retry", generation);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "auth generation changed; stale update dropped");
  EXPECT_EQ(stored_session(*state)["accessToken"], "at-1");
  EXPECT_TRUE(app.payloads_of("settings:updated").empty());

  // A refresh asked for under the old generation does not even start.
  outcome = refresh_official_auth_session_with_lock(app, *state, settings, true, "retry", generation);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "auth generation changed; stale refresh skipped");
  // Still the one call from the first attempt, as the second was turned away before reaching the
  // network.
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh").size(), 1u);
}

TEST_F(OfficialAuthRefresh, RefreshFailuresAreClassified) {
  // Encodes the payload as base64url without padding, the form JWT segments use. The bytes {"
  // (0x7B 0x22) give 011110 = 30, "e", then 110010 = 50, "y", with four bits carried over to the
  // next byte.
  auto jwt_with_slug = [](const std::string& slug) {
    // {"alg":"none"} . {"appSlug":slug} . (no signature)
    std::string payload = Json{{"appSlug", slug}}.dump();
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string encoded;
    int bits = 0;
    unsigned value = 0;
    for (unsigned char c : payload) {
      // Bits already written are never cleared; they drift upwards, and the mask with 63 ignores
      // them.
      value = (value << 8) | c;
      bits += 8;
      while (bits >= 6) {
        encoded.push_back(alphabet[(value >> (bits - 6)) & 63]);
        bits -= 6;
      }
    }
    // Two or four bits may remain, filled up with zeros on the right. The payload for "vantor" has
    // 20 bytes, or 160 bits: 26 full characters and 4 bits for a 27th.
    if (bits > 0) encoded.push_back(alphabet[(value << (6 - bits)) & 63]);
    return "eyJhbGciOiJub25lIn0." + encoded + ".sig";
  };

  // A token of another application's account system: a new sign-in, the session gone.
  Json legacy = signed_in_session();
  legacy["refreshToken"] = jwt_with_slug("other-app");
  auto state = refresh_state(home, cloud.base_url(), legacy);
  Json settings = store_settings(*state);
  auto outcome = refresh_official_auth_session_with_lock(app, *state, settings, true, "retry", std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "旧账号体系登录态不可用于 Vantor，请重新登录。tokenAppSlug=other-app");
  EXPECT_EQ(auth::auth_state_snapshot(*state)->to_json()["status"], "reauthRequired");
  EXPECT_EQ(store_settings(*state)["vantor_auth_session_json"], "");
  // The slug is read from the refresh token itself, so the refusal comes before anything is sent.
  EXPECT_TRUE(cloud.requests().empty());

  // Our own slug passes; replies without an access token leave the status alone.
  Json own = signed_in_session();
  own["refreshToken"] = jwt_with_slug("vantor");
  state = refresh_state(home, cloud.base_url(), own);
  // A 200 without tokens counts as a failed attempt, so the refresh still goes on to the fallback
  // path.
  cloud.on("/vantor/v1/auth/refresh", CloudReply{200, R"({"success":true,"data":{}})"});
  cloud.on("/vantor/v1/auth/refresh-token", CloudReply{200, R"({"success":true,"data":{}})"});
  settings = store_settings(*state);
  outcome = refresh_official_auth_session_with_lock(app, *state, settings, true, "retry", std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "登录结果缺少 access_token");
  EXPECT_EQ(auth::auth_state_snapshot(*state)->to_json()["status"], "refreshing");
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh-token").size(), 1u);

  // All three attempts unreachable: the last transport error, the status degraded.
  state = refresh_state(home, "http://127.0.0.1:1", signed_in_session());
  settings = store_settings(*state);
  outcome = refresh_official_auth_session_with_lock(app, *state, settings, true, "retry", std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(auth::auth_state_snapshot(*state)->to_json()["status"], "degraded");
}

TEST_F(OfficialAuthRefresh, ARejectedRequestInsideARefreshDoesNotWaitForItself) {
  // The session has no API key yet, so the refresh asks the service for one; that
  // request is rejected and reaches the transport's 401 hook on the refreshing thread.
  Json session = signed_in_session();
  // Without a key in the session the refresh makes a second request, the ensure-default call that
  // is rejected below.
  session.erase("apiKey");
  auto state = refresh_state(home, cloud.base_url(), session);
  cloud.on("/vantor/v1/auth/refresh", CloudReply{200, kFreshSession});
  cloud.on("/vantor/v1/users/me/api-keys/ensure-default", CloudReply{401, R"({"message":"token expired"})"});
  (void)state::set_global_app_handle(std::make_shared<testing::EventRecorder>());
  auth::install_ai_auth_refresh_hook(*state, &refresh_official_auth_for_ai_request);

  // A detached thread, so that a refresh stuck on its own lock fails the test instead
  // of hanging it.
  auto done = std::make_shared<std::promise<Result<Json>>>();
  // Taken before the thread starts; the shared pointer keeps the promise alive for the detached
  // thread even if this test has given up waiting.
  auto refreshed = done->get_future();
  std::thread([done, &state = *state, &app = app] {
    Json settings = store_settings(state);
    done->set_value(refresh_official_auth_session_with_lock(app, state, settings, true, "retry", std::nullopt));
  }).detach();
  const bool finished = refreshed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Removed before the assertion, because a failing ASSERT leaves the test at once and would skip
  // the removal.
  auth::install_ai_auth_refresh_hook(*state, nullptr);
  ASSERT_TRUE(finished) << "the refresh waits for its own lock";
  auto outcome = refreshed.get();
  // The rejected key request does not fail the refresh: the new tokens still count, and the nested
  // 401 starts no second refresh.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["accessToken"], "at-2");
  EXPECT_EQ(cloud.requests_to("/vantor/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(cloud.requests_to("/vantor/v1/users/me/api-keys/ensure-default").size(), 1u);
}

// A refresh requires a URL under the configured base and, if the credential is known, one that
// belongs to the session. Anything else is a success with an empty value, so the caller's 401
// stands, and it leaves no trace line.
TEST_F(OfficialAuthRefresh, OnlyTheCloudServiceOwnCredentialIsRefreshed) {
  const std::string base = "https://api.x.cn/vantor/v1";
  struct Case {
    std::string url;
    std::optional<std::string> credential;
    bool refreshes;
  };
  // The first rows each differ from the base in one respect: host, user-info before the @, port,
  // scheme, path segment (v10 merely starts with v1) or credential. The last three must match:
  // host case, the default port 443 and blanks around the key make no difference, the access token
  // counts as well as the API key, and the bare base URL is enough.
  const Case cases[] = {
      {"https://api.openai.com/v1/chat/completions", std::string("cloud-key-1"), false},
      {"https://api.x.cn.evil.net/vantor/v1/chat/completions", std::nullopt, false},
      {"https://api.x.cn@evil.net/vantor/v1/chat/completions", std::nullopt, false},
      {"https://api.x.cn:8443/vantor/v1/chat/completions", std::nullopt, false},
      {"http://api.x.cn/vantor/v1/chat/completions", std::nullopt, false},
      {"https://api.x.cn/vantor/v10/chat/completions", std::nullopt, false},
      {"https://api.x.cn/vantor/v1/chat/completions", std::string("sk-user"), false},
      {"https://API.X.CN:443/vantor/v1/chat/completions", std::string(" cloud-key-1 "), true},
      {"https://api.x.cn/vantor/v1/ai/video-retalk/x?key=secret-key&api_token=tok-9&page=2", std::string("at-1"),
       true},
      {"https://api.x.cn/vantor/v1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto state = refresh_state(home, base, signed_in_session());
    auto outcome = refresh_official_auth_for_ai_request(app, *state, c.url, c.credential, "json-http-401");
    const std::string lines = debug_lines(*state);
    if (!c.refreshes) {
      ASSERT_TRUE(outcome) << c.url << ": " << outcome.error();
      EXPECT_FALSE(*outcome) << c.url;
      EXPECT_EQ(lines.find("[official-auth]"), std::string::npos) << c.url << lines;
      continue;
    }
    // The refresh cannot reach api.x.cn here: it fails, and a new sign-in is asked for.
    ASSERT_FALSE(outcome) << c.url;
    EXPECT_EQ(outcome.error().message(), "登录失效，请重新登录") << c.url;
    EXPECT_NE(lines.find("[official-auth] ai-401 reason=json-http-401 url="), std::string::npos) << c.url;
    EXPECT_NE(lines.find("ai-401-refresh-failed"), std::string::npos) << c.url;
    EXPECT_EQ(auth::auth_state_snapshot(*state)->to_json()["status"], "reauthRequired") << c.url;
    // Both values stand in the query of the video-retalk row, whose URL is logged; the trace must
    // not show them.
    for (const char* secret : {"secret-key", "tok-9"}) EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
  }
}

// The credential handed back depends on the path: chat gets the API key, which the refresh kept
// because the reply brought none, while the video-retalk path gets the new access token.
TEST_F(OfficialAuthRefresh, AnAi401AnswersTheFreshCredential) {
  cloud.on("/vantor/v1/auth/refresh", CloudReply{200, kFreshSession});
  for (const auto& [path, expected] : {std::pair{"/chat/completions", "cloud-key-1"},
                                       std::pair{"/ai/video-retalk/task", "at-2"}}) {
    auto state = refresh_state(home, cloud.base_url(), signed_in_session());
    // Built with the production helper, so the URL lies under the base that the refresh compares
    // against; otherwise the call would be declined with an empty value.
    const std::string url = official_support::official_base_url_from_settings(
                                Json{{"vantor_official_base_url", cloud.base_url()}}) +
                            path;
    auto outcome = refresh_official_auth_for_ai_request(app, *state, url, std::nullopt, "streaming-http-401");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, expected) << path;
    EXPECT_NE(debug_lines(*state).find("ai-401-refresh-success"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantor::official_account
