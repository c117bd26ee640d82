/*
 * Checks how the model configuration file and the settings are brought into line at startup: which
 * one wins, when the cloud defaults are asked for, and when the file is written. Each test builds
 * settings, sets the hooks it needs and calls sync_model_configuration, whose flags are then
 * handed to resync_model_configuration_file. Both calls report problems by adding to a shared list
 * of failures, so the tests read that list as well as the settings and the file on disk. A small
 * HTTP server on loopback plays the cloud service where one is needed.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "app/startup.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;
namespace legacy_config = ai_model_manager::legacy_config;

// The cloud service on loopback: the default model slots answer with `slots_status`.
struct Cloud {
  testing::StubServer server;
  // With 200 the slot path gets a list and other paths get 404. Any other value is the answer to
  // every GET, so the initial 503 makes the whole service unavailable.
  int slots_status = 503;
  int requests = 0;
  Cloud() {
    // Each connection serves one request and is then closed.
    server.server().set_keep_alive_max_count(1);
    // The handler captures `this`, so the object must stay where it was built while the server
    // runs. It is registered before the server starts.
    server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      ++requests;
      if (request.path.ends_with("/ai/default-models") && slots_status == 200) {
        response.set_content(R"({"data":[{"slot_key":"reasoning","effective_model":{"model_id":"cloud-chat"}}]})",
                             "application/json");
        return;
      }
      response.status = slots_status == 200 ? 404 : slots_status;
      response.set_content(R"({"message":"unavailable"})", "application/json");
    });
    server.start();
  }
};

struct ModelConfigFixture {
  testing::TempHome home;
  // Built from `home`, so it has to be declared after it.
  fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  StartupHooks hooks;
  std::vector<StartupFailure> failures;
  // Makes only the folder. No state file and no model configuration exist until a test or the code
  // under test writes one.
  ModelConfigFixture() { fs::create_directories(store_path.parent_path()); }
  fs::path model_config() const { return legacy_config::model_config_path(store_path); }
  // Keeps the order in which the failures were reported, which the first test compares.
  std::vector<std::string> failure_events() const {
    std::vector<std::string> events;
    for (const auto& failure : failures) events.push_back(failure.event);
    return events;
  }
};

// A cloud sign-in kept in the settings (as before its migration to the cache file).
constexpr const char* kSession = R"({"accessToken":"token-a","refreshToken":"refresh-a"})";

TEST(StartupModelConfig, FirstRunWithTheCloudUnreachable) {
  ModelConfigFixture f;
  // Nothing listens on port 1 of the loopback address: the request itself fails. (An
  // answer with an error status is no failure of the slot fetch.)
  // Signed in: only then does a first run ask the cloud service for its defaults.
  Json settings{{"vantor_official_base_url", "http://127.0.0.1:1"}, {"vantor_auth_session_json", kSession}};
  const Json before = settings;
  bool seeded = false;
  // Returns true, as a hook that changed the settings would, so a wrong call would show in the
  // flag above and could not pass unnoticed.
  f.hooks.seed_official_default_models_into_settings = [&](Json&, const std::vector<Json>&,
                                                           const std::vector<Json>&) {
    seeded = true;
    return true;
  };
  auto flags = sync_model_configuration(f.store_path, settings, f.hooks, f.failures);
  // The failed fetch comes first and the failed load second: with no defaults to seed from, no
  // file was written, and there was nothing to load.
  EXPECT_EQ(f.failure_events(), (std::vector<std::string>{"startup.model_config_default_models_fetch_failed",
                                                          "startup.model_config_load_failed"}));
  EXPECT_FALSE(seeded);
  EXPECT_FALSE(fs::exists(f.model_config()));
  EXPECT_EQ(settings, before);
  // The flags come from the failed sync. Even so the resync must not create a file, or settings
  // that were never seeded would look like a finished configuration at the next start.
  resync_model_configuration_file(f.store_path, settings, flags, f.failures);
  EXPECT_FALSE(fs::exists(f.model_config()));
  EXPECT_EQ(f.failures.front().label, "model config");
  EXPECT_EQ(f.failures.front().category, "model_config");
}

TEST(StartupModelConfig, FirstRunSeedsFromTheCloudSlotsAndWritesTheFile) {
  ModelConfigFixture f;
  Cloud cloud;
  cloud.slots_status = 200;
  Json settings{{"vantor_official_base_url", cloud.server.base_url()}, {"vantor_auth_session_json", kSession}};
  std::vector<Json> seen_slots;
  // Plays the real seeding: it sets a model and the stamp that marks the defaults as initialised,
  // then reports a change. The slots are copied out because the vector belongs to the caller.
  f.hooks.seed_official_default_models_into_settings = [&](Json& s, const std::vector<Json>& slots,
                                                           const std::vector<Json>&) {
    seen_slots = slots;
    s["model_name"] = "cloud-chat";
    s["ai_model_defaults_initialized_at"] = "1700000000000";
    return true;
  };
  (void)sync_model_configuration(f.store_path, settings, f.hooks, f.failures);
  // One slot is expected, as the server's "data" array holds one.
  ASSERT_EQ(seen_slots.size(), 1u);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(f.failures.empty()) << f.failures.front().event << ": " << f.failures.front().error;
  EXPECT_TRUE(fs::exists(f.model_config()));
  EXPECT_EQ(settings["model_name"], "cloud-chat");
}

TEST(StartupModelConfig, StampedSettingsRewriteADeletedFileBeforeLoadingIt) {
  ModelConfigFixture f;
  // The stamp is already set and there is neither a hook nor a cloud address. The model name has
  // to pass through a file written from these very settings, as none was there to load.
  Json settings{{"ai_model_defaults_initialized_at", "1700000000000"},
                {"api_endpoint", "http://127.0.0.1:9/v1"},
                {"model_name", "local-model"}};
  (void)sync_model_configuration(f.store_path, settings, f.hooks, f.failures);
  EXPECT_TRUE(f.failures.empty());
  EXPECT_TRUE(fs::exists(f.model_config()));
  EXPECT_EQ(settings["model_name"], "local-model");
}

TEST(StartupModelConfig, APresentFileWinsWithoutSeeding) {
  ModelConfigFixture f;
  Json configured{{"model_name", "from-file"}, {"api_endpoint", "http://127.0.0.1:9/v1"}};
  // Puts the file in place before the sync; "stale" in the settings below must then give way to
  // "from-file".
  ASSERT_TRUE(legacy_config::sync_model_config_file(f.store_path, configured));
  Json settings{{"model_name", "stale"}};
  bool seeded = false;
  f.hooks.seed_official_default_models_into_settings = [&](Json&, const std::vector<Json>&,
                                                           const std::vector<Json>&) {
    seeded = true;
    return true;
  };
  // Reports a change without making one, which is enough to set `cached_models_changed` in the
  // flags.
  f.hooks.sync_official_cached_models_into_settings = [](Json&) { return true; };
  auto flags = sync_model_configuration(f.store_path, settings, f.hooks, f.failures);
  EXPECT_FALSE(seeded);
  EXPECT_TRUE(f.failures.empty());
  EXPECT_EQ(settings["model_name"], "from-file");
  EXPECT_TRUE(flags.cached_models_changed);

  // The resync rewrites the present file from the settings as they are now.
  std::ofstream(f.model_config(), std::ios::trunc) << "{}";
  resync_model_configuration_file(f.store_path, settings, flags, f.failures);
  EXPECT_TRUE(f.failures.empty());
  // The file was just cut down to "{}" and this object starts empty, so "from-file" can only come
  // from what the resync wrote.
  Json reloaded = Json::object();
  ASSERT_TRUE(legacy_config::load_model_config_into_settings(f.store_path, reloaded));
  EXPECT_EQ(reloaded["model_name"], "from-file");
}

}  // namespace
}  // namespace vantor::app
