#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/cache_file.h"
#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "base/clock.h"
#include "official_account/auth_startup.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "support/transport_trace_capture.h"

namespace vantor::auth {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Waits for a background cache write to leave `predicate` true.
bool eventually(const std::function<bool()>& predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

class AuthStartup : public ::testing::Test {
 protected:
  AuthStartup() : store_path(home.data() / "Vantor" / "vantor-state.json") {}

  std::unique_ptr<AppState> make_state(Json settings) {
    store::AppStore store{};
    store.settings = std::move(settings);
    return std::make_unique<AppState>(store_path, std::move(store));
  }
  Json settings_of(AppState& state) {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  }
  std::filesystem::path cache_path() const { return store_path.parent_path() / "auth-state.json"; }

  testing::TempHome home;
  std::filesystem::path store_path;
  testing::EventRecorder events;
  testing::TransportTraceCapture trace;
};

TEST_F(AuthStartup, CacheFileTextOrderAndStrictReading) {
  AuthCacheRecord record;
  record.session = Json{{"refreshToken", "r"}, {"accessToken", "a"}};
  record.models = {Json{{"id", "m"}}};
  record.updated_at = "5";
  record.updated_at_ms = 5;
  EXPECT_EQ(auth_cache_text(record),
            "{\n  \"session\": {\n    \"accessToken\": \"a\",\n    \"refreshToken\": \"r\"\n  },\n"
            "  \"points\": null,\n  \"models\": [\n    {\n      \"id\": \"m\"\n    }\n  ],\n"
            "  \"callRecords\": [],\n  \"updatedAt\": \"5\",\n  \"updatedAtMs\": 5\n}");
  EXPECT_EQ(*parse_auth_cache_text(auth_cache_text(record)), record);
  EXPECT_EQ(*parse_auth_cache_text(R"({"other":1})"), AuthCacheRecord{});
  EXPECT_FALSE(parse_auth_cache_text(R"({"models":null})"));
  EXPECT_FALSE(parse_auth_cache_text(R"({"session":{},"session":{}})"));
  EXPECT_FALSE(parse_auth_cache_text(R"({"updatedAtMs":"5"})"));

  EXPECT_EQ(auth_cache_path_from_store_path("vantor-state.json").error().message(), "Vantor store root is unavailable");
}

TEST_F(AuthStartup, PersistWritesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
  AuthCacheRecord record;
  record.session = Json{{"accessToken", "a"}};
  ASSERT_TRUE(persist_auth_cache(store_path, record));
  EXPECT_EQ(mode_of(cache_path()), 0600u);
  EXPECT_EQ(mode_of(cache_path().parent_path()), 0700u);
  record.session = Json{{"accessToken", "b"}};
  ASSERT_TRUE(persist_auth_cache(store_path, record));
  EXPECT_EQ(parse_auth_cache_text(read_text(cache_path()))->session, (Json{{"accessToken", "b"}}));
  EXPECT_EQ(mode_of(cache_path()), 0600u);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache_path().parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(AuthStartup, NoCacheAndNoSessionStaysAnonymous) {
  auto state = make_state(Json::object());
  auto snapshot = official_account::initialize_auth_runtime(events, *state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->status, AuthStatus::Anonymous);
  EXPECT_EQ(settings_of(*state)["vantor_auth_session_json"], "");
  EXPECT_EQ(events.payloads_of("auth:state-changed").size(), 1u);
  EXPECT_EQ(events.payloads_of("auth:data-changed").size(), 1u);
  EXPECT_EQ(trace.matching("[auth] init status=Anonymous cacheSession=false refreshToken=false models=0 records=0").size(),
            1u);
}

TEST_F(AuthStartup, CacheSessionFillsRuntimeAndSettings) {
  const std::int64_t expiry = now_ms() + 3'600'000;
  AuthCacheRecord record;
  record.session = Json{{"accessToken", "at-SECRET"}, {"refreshToken", "rt-SECRET"}, {"expiresAt", expiry}};
  record.points = Json{{"points", 9}};
  record.models = {Json{{"id", "m"}}};
  record.updated_at = "  ";
  ASSERT_TRUE(persist_auth_cache(store_path, record));

  auto state = make_state(Json{{"vantor_official_models_json", R"([{"id":"old"}])"}});
  auto snapshot = official_account::initialize_auth_runtime(events, *state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->status, AuthStatus::Authenticated);
  EXPECT_EQ(snapshot->next_refresh_at_ms, expiry - 300000);
  EXPECT_FALSE(snapshot->last_refresh_at);
  EXPECT_TRUE(snapshot->logged_in);

  Json settings = settings_of(*state);
  EXPECT_EQ(Json::parse(settings["vantor_auth_session_json"].get<std::string>())["accessToken"], "at-SECRET");
  EXPECT_EQ(settings["vantor_official_models_json"], R"([{"id":"m"}])");
  EXPECT_EQ(settings["vantor_auth_points_json"], R"({"points":9})");
  EXPECT_EQ(trace.all().find("SECRET"), std::string::npos);
  for (const auto& event : events.events()) EXPECT_EQ(event.payload.dump().find("SECRET"), std::string::npos);
}

TEST_F(AuthStartup, StatusFollowsTheTokensTheCacheSessionHolds) {
  struct Case {
    Json session;
    AuthStatus status;
  };
  for (const auto& [session, status] : std::vector<Case>{{Json{{"refresh_token", "r"}}, AuthStatus::Restoring},
                                                         {Json{{"user", {{"id", 1}}}}, AuthStatus::Degraded}}) {
    AuthCacheRecord record;
    record.session = session;
    ASSERT_TRUE(persist_auth_cache(store_path, record));
    auto state = make_state(Json::object());
    auto snapshot = official_account::initialize_auth_runtime(events, *state);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->status, status) << session.dump();
  }
}

TEST_F(AuthStartup, EmptyCacheTakesTheSessionFromTheSettings) {
  write_text(cache_path(), "{}");
  auto state = make_state(Json{{"vantor_auth_session_json", R"({"accessToken":"a","refresh_token":"r"})"},
                               {"vantor_auth_points_json", "12"},
                               {"vantor_auth_call_records_json", R"([{"id":1}])"}});
  auto snapshot = official_account::initialize_auth_runtime(events, *state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->status, AuthStatus::Authenticated);
  EXPECT_EQ(snapshot->points, Json(12));
  EXPECT_EQ(snapshot->call_records.size(), 1u);
  Json session = Json::parse(settings_of(*state)["vantor_auth_session_json"].get<std::string>());
  EXPECT_EQ(session["refreshToken"], "r");
  EXPECT_EQ(session["tokenType"], "Bearer");
  EXPECT_EQ(session["expiresAt"], 0);
}

TEST_F(AuthStartup, UnparsableCacheFailsAndLeavesTheRuntimeAlone) {
  for (const char* text : {R"({"models":null})", R"({"session":{},"session":{}})"}) {
    write_text(cache_path(), text);
    auto state = make_state(Json::object());
    auto snapshot = official_account::initialize_auth_runtime(events, *state);
    ASSERT_FALSE(snapshot) << text;
    EXPECT_EQ(auth_state_snapshot(*state)->status, AuthStatus::Anonymous);
  }
}

TEST_F(AuthStartup, LegacySessionMovesToTheCacheFile) {
  store::AppStore store{};
  store.settings = Json{{"vantor_auth_session_json", R"({"accessToken":"tok","apiKey":"sk"})"},
                        {"api_key", "sk"},
                        {"vantor_official_models_json", R"([{"id":"m"}])"}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(official_account::migrate_legacy_auth_store(store_path, store));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[auth] migrate legacySession=true persistedToFile=true refreshToken=false cacheModels=1 "
                     "cacheRecords=0"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("tok"), std::string::npos);
  EXPECT_EQ(store.settings["vantor_auth_session_json"], "");
  EXPECT_EQ(store.settings["api_key"], "");
  auto cached = parse_auth_cache_text(read_text(cache_path()));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->session, Json::parse(R"({"accessToken":"tok","apiKey":"sk"})"));

  store::AppStore nothing{};
  nothing.settings = Json::object();
  ASSERT_TRUE(official_account::migrate_legacy_auth_store(home.root() / "elsewhere" / "vantor-state.json", nothing));
  EXPECT_FALSE(std::filesystem::exists(home.root() / "elsewhere"));

  store::AppStore unwritable{};
  unwritable.settings = store.settings;
  unwritable.settings["vantor_auth_session_json"] = R"({"accessToken":"t"})";
  Json before = unwritable.settings;
  EXPECT_FALSE(official_account::migrate_legacy_auth_store("vantor-state.json", unwritable));
  EXPECT_EQ(unwritable.settings, before);
}

TEST_F(AuthStartup, SyncFromSettingsReplacesRuntimeAndRewritesTheCache) {
  auto state = make_state(Json::object());
  ASSERT_TRUE(auth::runtime_slot(*state).with(
      [](AuthRuntimeState& r) {
        r.last_error = "old";
        r.last_error_kind = AuthErrorKind::NetworkTransient;
        r.generation = 4;
      },
      kAuthRuntimePoisoned));
  Json settings{{"vantor_auth_session_json", R"({"accessToken":"a","refreshToken":"r"})"},
                {"vantor_official_models_json", R"([{"id":"m"}])"}};
  auto snapshot = official_account::sync_auth_runtime_from_settings(nullptr, *state, settings);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->status, AuthStatus::Authenticated);
  EXPECT_FALSE(snapshot->last_error);
  EXPECT_TRUE(snapshot->last_refresh_at);
  EXPECT_EQ(*auth_generation(*state), 4u);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(trace.matching("[auth] sync status=Authenticated session=true refreshToken=true models=1 records=0").size(),
            1u);
  ASSERT_TRUE(eventually([&] {
    auto cached = parse_auth_cache_text(read_text(cache_path()));
    return cached && cached->models.size() == 1;
  }));
  EXPECT_EQ(mode_of(cache_path()), 0600u);

  // After signing out the cache is rewritten from the cleared settings.
  auto cleared =
      official_account::sync_auth_runtime_from_settings(&events, *state, Json{{"vantor_auth_session_json", ""}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, AuthStatus::Anonymous);
  EXPECT_EQ(events.payloads_of("auth:state-changed").size(), 1u);
  ASSERT_TRUE(eventually([&] {
    auto cached = parse_auth_cache_text(read_text(cache_path()));
    return cached && !cached->session;
  }));
}

TEST_F(AuthStartup, BackgroundRefreshDecision) {
  auto state = make_state(Json::object());
  auto decide = [&](const std::function<void(AuthRuntimeState&)>& setup) {
    EXPECT_TRUE(auth::runtime_slot(*state).with(
        [&](AuthRuntimeState& r) {
          r = AuthRuntimeState{};
          setup(r);
        },
        kAuthRuntimePoisoned));
    return official_account::should_run_background_refresh(*state);
  };
  const std::int64_t now = now_ms();
  auto degraded_with_points = [&](Json points) {
    return [points](AuthRuntimeState& r) {
      r.session = Json::object();
      r.status = AuthStatus::Degraded;
      r.points = points;
    };
  };
  EXPECT_FALSE(decide([](AuthRuntimeState&) {}));
  EXPECT_FALSE(decide([](AuthRuntimeState& r) {
    r.session = Json::object();
    r.status = AuthStatus::ReauthRequired;
  }));
  EXPECT_TRUE(decide([](AuthRuntimeState& r) {
    r.secrets.refresh_token = "r";
    r.status = AuthStatus::Restoring;
  }));
  EXPECT_TRUE(decide([&](AuthRuntimeState& r) {
    r.session = Json::object();
    r.status = AuthStatus::Authenticated;
    r.next_refresh_at_ms = now - 1;
    r.points = Json{{"refreshedAtMs", now}};
  }));
  EXPECT_FALSE(decide(degraded_with_points(Json{{"refreshedAtMs", now - 30'000}})));
  EXPECT_TRUE(decide(degraded_with_points(Json{{"refreshedAtMs", now - 61'000}})));
  EXPECT_TRUE(decide(degraded_with_points(Json{{"refreshedAtMs", "later"}, {"refreshedAt", now - 61'000}})));
  EXPECT_TRUE(decide(degraded_with_points(Json::array())));
  EXPECT_TRUE(decide(degraded_with_points(Json{{"refreshedAtMs", 0}})));

  EXPECT_THROW(
      (void)auth::runtime_slot(*state).with([](AuthRuntimeState&) -> int { throw std::runtime_error("x"); }, "p"),
      std::runtime_error);
  EXPECT_FALSE(official_account::should_run_background_refresh(*state));
}

TEST_F(AuthStartup, BootstrapFailuresOtherThanSignedOutAreLogged) {
  auto state = make_state(Json::object());
  std::vector<std::string> reasons;
  official_account::run_official_auth_bootstrap_once(
      events, *state, [&](const state::AppHandle&, AppState&, std::string_view reason) -> Result<Json> {
        reasons.emplace_back(reason);
        return fail(ErrorKind::signed_out, "官方账号未登录");
      });
  EXPECT_EQ(reasons, std::vector<std::string>{"app-setup"});
  // Logging is not started in tests, so the failing case is checked for not throwing.
  official_account::run_official_auth_bootstrap_once(
      events, *state,
      [](const state::AppHandle&, AppState&, std::string_view) -> Result<Json> { return fail("boom"); });
}

}  // namespace
}  // namespace vantor::auth
