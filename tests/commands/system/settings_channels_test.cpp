/*
 * Exercises the settings rules twice: as plain functions over JSON, and through the save and read
 * channels. The first three tests pass literal settings to the normalising, merging and backfill
 * helpers. The other two build a SettingsWorld, send requests through handle_channel and then read
 * the store back, so they see what was kept as well as what was answered. Within those two tests
 * the calls share one store and one event recorder, so later expectations, such as the number of
 * update events, depend on the earlier calls.
 */
#include "commands/system/settings_channels.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "commands/dispatcher.h"
#include "commands/user_only_calls.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::system {
namespace {

namespace fs = std::filesystem;

// The settings hold the source list as text inside the JSON, not as a nested array, so the list is
// dumped and the text wrapped as a Json string: [{"id":"a"}] becomes "[{\"id\":\"a\"}]".
Json sources_text(const Json& sources) { return Json(sources.dump()); }

TEST(SettingsDefaultRoute, DerivesTheSingleProviderKeysFromTheDefaultSource) {
  struct Case {
    const char* name;
    Json settings;
    Json expected;  // the keys that must hold afterwards
  };
  // Spells its fields baseUrl, key and modelName where the fixture below uses baseURL, apiKey and
  // model. The blanks around the key, and around the default id in the first case, must be trimmed
  // for the lookup to match and for "k" to come out.
  const Json alias_source = Json::array({{{"id", "a"}, {"baseUrl", "https://a"}, {"key", " k "}, {"modelName", "m"}}});
  for (const auto& [name, settings, expected] : std::vector<Case>{
           {"aliases", {{"default_ai_source_id", " a "}, {"ai_sources_json", sources_text(alias_source)}},
            {{"api_endpoint", "https://a"}, {"api_key", "k"}, {"model_name", "m"}, {"video_api_key", "k"}}},
           {"blank baseURL wins over baseUrl",
            {{"default_ai_source_id", "a"},
             {"video_api_key", "v"},
             {"ai_sources_json",
              sources_text(Json::array({{{"id", "a"}, {"baseURL", " "}, {"baseUrl", "https://b"}, {"apiKey", 5}}}))}},
            {{"api_endpoint", ""}, {"api_key", ""}, {"video_api_key", "v"}}},
           {"no default id matches a blank id",
            {{"ai_sources_json", sources_text(Json::array({{{"id", "x"}, {"model", "no"}}, {{"id", " "}, {"model", "yes"}}}))}},
            {{"model_name", "yes"}}},
           {"invalid sources change nothing",
            {{"default_ai_source_id", "a"}, {"ai_sources_json", "[{"}, {"api_key", "old"}},
            {{"api_key", "old"}}},
           {"unknown default changes nothing",
            {{"default_ai_source_id", "zz"}, {"ai_sources_json", sources_text(alias_source)}, {"model_name", "old"}},
            {{"model_name", "old"}}}}) {
    // Normalising works in place and the case is const, so it runs on a copy.
    Json normalized = settings;
    normalize_default_ai_route_settings(normalized);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      // A key that is absent afterwards reads as null, which differs from the expected text and so
      // fails the case. Keys not listed in expected are not compared.
      EXPECT_EQ(normalized.value(it.key(), Json()), *it) << name << ": " << it.key();
    }
  }
}

TEST(SettingsMerge, KeepsTheSessionStampsOnceAndForcesTheVisualSwitches) {
  const Json stored{{"vantor_auth_session_json", "session"}, {"theme", "light"}, {"visual_index_enabled", true}};
  // The payload tries three overrides with three outcomes: the stored session survives "forged",
  // the null replaces "light", and the false for the visual index comes back as true.
  Json merged = merged_settings_payload(
      stored, {{"vantor_auth_session_json", "forged"}, {"theme", nullptr}, {"visual_index_enabled", false}});
  EXPECT_EQ(merged["vantor_auth_session_json"], "session");
  EXPECT_TRUE(merged["theme"].is_null());
  EXPECT_EQ(merged["visual_index_enabled"], true);
  // Neither side holds this key, so the merge itself adds it.
  EXPECT_EQ(merged["video_analysis_enabled"], true);
  // No model key was sent, so no stamp is due. contains matters here: operator[] on a mutable Json
  // would insert the key as null, and merged is the stored side of the next merge.
  EXPECT_FALSE(merged.contains("ai_model_defaults_initialized_at"));

  Json stamped = merged_settings_payload(merged, {{"model_name", "m1"}});
  ASSERT_TRUE(stamped["ai_model_defaults_initialized_at"].is_string());
  // An existing stamp stays even when it is empty text: having the key is enough, so a later model
  // change does not stamp again.
  Json kept = merged_settings_payload(Json{{"ai_model_defaults_initialized_at", ""}}, {{"image_model", "i"}});
  EXPECT_EQ(kept["ai_model_defaults_initialized_at"], "");

  // Stored settings that are not an object give way to an object payload.
  EXPECT_EQ(merged_settings_payload(Json::array(), {{"a", 1}})["a"], 1);
  EXPECT_EQ(merged_settings_payload(stored, Json::array())["theme"], "light");
}

// An explicit false for visual_index_enabled outweighs a model sent beside it, while the text "no"
// is not false and still asks for the backfill. Names must match whole, so visual_index does not
// count, and an array that merely lists a key name is no request.
TEST(SettingsMerge, VisualBackfillIsAskedForByTheVisualKeys) {
  struct Case {
    Json payload;
    bool backfill;
  };
  for (const auto& [payload, backfill] :
       {Case{{{"visual_index_enabled", false}, {"visual_index_model", "v"}}, false},
        Case{{{"visual_index_enabled", true}}, true},
        Case{{{"visual_index_model", "v"}}, true},
        Case{{{"visual_index_enabled", "no"}}, true},
        Case{{{"visual_index", 1}, {"theme", "x"}}, false},
        Case{Json::array({"visual_index_model"}), false}}) {
    EXPECT_EQ(payload_requests_visual_index_backfill(payload), backfill) << payload.dump();
  }
}

// Member order matters: first_workspace and state are initialised from home, and initial_store
// reads first_workspace while state is being built, so both must be declared before state.
struct SettingsWorld {
  testing::TempHome home;
  testing::EventRecorder events;
  fs::path first_workspace = home.root() / "ws-one";
  AppState state{home.config() / "Vantor" / "vantor-state.json", initial_store()};

  // Places a secret in each form the view has to mask: a plain key, the session text and a key
  // nested in the source list. There is no api_key, so one that shows up later was derived from
  // source s1.
  store::AppStore initial_store() const {
    store::AppStore store;
    store.active_space_id = "default";
    store.settings = Json{{"workspace_dir", first_workspace.string()},
                          {"vantor_auth_session_json", R"({"accessToken":"tok"})"},
                          {"image_api_key", "sk-image"},
                          {"default_ai_source_id", "s1"},
                          {"ai_sources_json", sources_text(Json::array({{{"id", "s1"},
                                                                         {"name", "One"},
                                                                         {"baseURL", "https://one.test/v1"},
                                                                         {"apiKey", "sk-one"},
                                                                         {"model", "m-one"}}}))}};
    // Serves as a marker for reloads: the count stays 1 while the collections in memory are kept
    // and drops to 0 once they are read from another folder.
    store::UserMemoryRecord memory;
    memory.id = "mem-1";
    memory.content = "kept in memory";
    store.memories.push_back(memory);
    return store;
  }

  // The front end is the default caller, so a test about masking or refusal has to name another
  // one.
  Result<Json> call(std::string_view channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    return handle_channel(events, {std::string(channel), std::move(payload), caller}, state);
  }
  // The lambda returns by value, so the caller gets a copy that later saves do not alter; the
  // blocked save below relies on that for its comparison.
  Json stored() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  }
  std::size_t memories() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.memories.size(); });
  }
};

TEST(SettingsSave, MergesIgnoresTheSessionAndReloadsOnlyAMovedWorkspace) {
  SettingsWorld world;
  auto saved = world.call("db:save-settings", {{"theme", "dark"}, {"vantor_auth_session_json", "forged"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"success", true}}));
  Json stored = world.stored();
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_EQ(stored["vantor_auth_session_json"], R"({"accessToken":"tok"})");
  // The store started without an endpoint; the save derived it from source s1, the default source.
  EXPECT_EQ(stored["api_endpoint"], "https://one.test/v1");
  EXPECT_TRUE(fs::exists(world.state.store_path.parent_path() / "model-config.json"));
  auto updates = world.events.payloads_of("settings:updated");
  ASSERT_EQ(updates.size(), 1u);
  // The event carries the time and nothing else, so no setting travels with it.
  EXPECT_EQ(updates[0].size(), 1u);
  EXPECT_TRUE(updates[0]["updatedAt"].is_string());
  // Same folder: the collections in memory stay.
  EXPECT_EQ(world.memories(), 1u);

  const fs::path second = world.home.root() / "ws-two";
  ASSERT_TRUE(world.call("db:save-settings", {{"workspace_dir", second.string()}}));
  EXPECT_EQ(world.memories(), 0u) << "a moved workspace is read from its new folder";
  EXPECT_TRUE(fs::is_directory(second / "manuscripts"));

  // A payload that is no object is refused outright, unlike in merged_settings_payload, which then
  // returns the stored settings.
  auto refused = world.call("db:save-settings", Json::array({1}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(world.stored()["workspace_dir"], second.string());

  // The model configuration file cannot be written: the channel fails, the settings
  // stay as they were before the save, and nothing is announced.
  const fs::path config = world.state.store_path.parent_path() / "model-config.json";
  const Json before_blocked = world.stored();
  // The file has to go first, because a directory cannot be created over it. A directory with
  // something in it then blocks the path, whether the file is written directly or renamed into
  // place.
  fs::remove(config);
  fs::create_directories(config / "blocker");
  auto blocked = world.call("db:save-settings", {{"theme", "blue"}, {"model_name", "m-two"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(world.stored()["theme"], "dark");
  EXPECT_EQ(world.stored(), before_blocked);
  // The two events come from the theme change and the workspace move; neither the refused array
  // nor the blocked save added one.
  EXPECT_EQ(world.events.payloads_of("settings:updated").size(), 2u);
}

TEST(SettingsView, TheAgentSeesSecretsMaskedAndCannotStoreTheMask) {
  SettingsWorld world;
  // The live sign-in session is what the view carries.
  (void)auth::runtime_slot(world.state)
      .with(
          [](auth::AuthRuntimeState& runtime) {
            // Differs from the "tok" in the store, so the checks can tell which of the two
            // sessions the view shows.
            runtime.session = Json{{"accessToken", "live-token"}};
          },
          "");
  auto shown = world.call("db:get-settings", Json::object());
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE((*shown)["vantor_auth_session_json"].get<std::string>().find("live-token"), std::string::npos);
  EXPECT_EQ((*shown)["image_api_key"], "sk-image");
  EXPECT_EQ((*shown)["api_key"], "sk-one");
  EXPECT_EQ(world.stored().count("api_key"), 0u) << "reading changes nothing";

  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    auto masked = world.call("db:get-settings", Json::object(), caller);
    ASSERT_TRUE(masked) << masked.error();
    // Searching the whole answer as text also finds a secret under an unexpected key or inside the
    // nested source list. The needle "tok" is short: any key or value containing those letters
    // would fail the check too.
    const std::string text = masked->dump();
    for (const char* secret : {"sk-image", "sk-one", "tok", "live-token"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ((*masked)["image_api_key"], kMaskedSecretText);
    EXPECT_EQ((*masked)["vantor_auth_session_json"], kMaskedSecretText);
    Json sources = Json::parse((*masked)["ai_sources_json"].get<std::string>());
    EXPECT_EQ(sources[0]["apiKey"], kMaskedSecretText);
    EXPECT_EQ(sources[0]["baseURL"], "https://one.test/v1");
  }

  // The agent writes the masked view back with one change: the secrets keep their values.
  Json edited = *world.call("db:get-settings", Json::object(), ChannelCaller::agent);
  edited["theme"] = "dark";
  // The payload still holds the mask in place of the plain key, the session and the source key, so
  // the save must put the stored values back before it writes.
  ASSERT_TRUE(world.call("db:save-settings", edited, ChannelCaller::agent));
  Json stored = world.stored();
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_EQ(stored["image_api_key"], "sk-image");
  // The store had no api_key to put back here; the value is the key of source s1, so the mask sent
  // for api_key did not win.
  EXPECT_EQ(stored["api_key"], "sk-one");
  EXPECT_EQ(Json::parse(stored["ai_sources_json"].get<std::string>())[0]["apiKey"], "sk-one");

  // Nor does the agent move a source to an address of its choosing: the save is refused
  // and the source keeps its address and key.
  Json moved = *world.call("db:get-settings", Json::object(), ChannelCaller::agent);
  Json sources = Json::parse(moved["ai_sources_json"].get<std::string>());
  sources[0]["baseURL"] = "https://elsewhere.test/v1";
  moved["ai_sources_json"] = sources.dump();
  auto refused = world.call("db:save-settings", moved, ChannelCaller::agent);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(kUserOnlySettingsRefused), std::string::npos) << refused.error();
  // The refusal is the handler's, the caller it was given to is named by the dispatcher.
  EXPECT_TRUE(refused.error().is(ErrorKind::refused));
  EXPECT_TRUE(refused.error().message().ends_with(") (refused to " + std::string(caller_label(ChannelCaller::agent)) + ")"))
      << refused.error();
  // The element is copied out of the temporary that parse returns; a reference to it would dangle
  // after this statement.
  Json saved_source = Json::parse(world.stored()["ai_sources_json"].get<std::string>())[0];
  EXPECT_EQ(saved_source["baseURL"], "https://one.test/v1");
  EXPECT_EQ(saved_source.value("apiKey", ""), "sk-one");
}

}  // namespace
}  // namespace vantor::commands::system
