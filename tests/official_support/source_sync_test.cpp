/*
 * Checks how a cloud session and a list of models become one AI source entry inside a settings
 * object, and which other settings that step may change. The tests build settings, run a sync that
 * edits them in place, and read the result from the same object. Sources are stored as a JSON
 * array serialized into a string, so assertions parse that string first. The last argument of
 * official_sync_source_into_settings turns on seeding, which may also fill in the defaults and
 * chat keys. The cached variant takes its models from the settings and returns whether it synced.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "official_support/realm.h"
#include "official_support/source_sync.h"

namespace vantor::official_support {
namespace {

Json sources_of(const Json& settings) { return Json::parse(settings.at("ai_sources_json").get<std::string>()); }

Json chat_model(const std::string& id) { return Json{{"id", id}, {"capabilities", {"chat"}}}; }

// Keys in extra replace the session values of the same name, because update overwrites at the top
// level.
Json signed_in(Json extra = Json::object()) {
  Json settings{{"vantor_official_base_url", "https://cloud.example/api/v1"},
                {"vantor_auth_session_json", R"({"accessToken":"at","apiKey":"sk-cloud"})"}};
  settings.update(extra);
  return settings;
}

TEST(OfficialSourceSync, RebuildsOneOfficialEntryFirst) {
  Json settings = signed_in(Json{
      {"ai_sources_json",
       Json::array({Json{{"id", "custom"}, {"name", "Mine"}},
                    Json{{"id", "vantor_official_auto"}, {"name", "Renamed"}, {"model", "m2"}, {"extra", 1}},
                    Json{{"id", "vantor_official_auto"}, {"name", "Twice"}}})
           .dump()},
      {"default_ai_source_id", "custom"},
      {"api_key", "user-key"}});
  // Ids are compared after trimming, so " m1 " and "m1" are one model and the first wins. The
  // numeric id and the blank id give no model, which leaves m1 and m2.
  std::vector<Json> models{Json{{"id", " m1 "}, {"capability", "chat"}}, Json{{"id", "m1"}, {"tag", "dup"}},
                           Json{{"id", "m2"}}, Json{{"id", 5}}, Json{{"id", "  "}}};
  official_sync_source_into_settings(settings, models, false);

  Json sources = sources_of(settings);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1]["id"], "custom");
  const Json& entry = sources[0];
  EXPECT_EQ(entry["id"], "vantor_official_auto");
  EXPECT_EQ(entry["name"], "Vantor Official");
  EXPECT_EQ(entry["presetId"], "vantor-official");
  EXPECT_EQ(entry["protocol"], "openai");
  EXPECT_EQ(entry["apiKey"], "sk-cloud");
  // The /api/v1 path of the configured base is replaced by /vantor/v1, not extended.
  EXPECT_EQ(entry["baseURL"], "https://cloud.example/vantor/v1");
  EXPECT_FALSE(entry.contains("extra"));
  EXPECT_EQ(entry["models"], (Json{"m1", "m2"}));
  ASSERT_EQ(entry["modelsMeta"].size(), 2u);
  // The metadata keeps the model object as received, spaces included, while the models list above
  // holds the trimmed id.
  EXPECT_EQ(entry["modelsMeta"][0]["id"], " m1 ");
  EXPECT_EQ(entry["modelsMeta"][1]["id"], "m2");
  EXPECT_EQ(entry["model"], "m2");  // the earlier entry's model survives outside seeding
  // Keys are dumped in sorted order, so apiKey comes first; the 11 characters run up to the
  // opening quote of its value.
  EXPECT_EQ(dump_compact(entry).substr(0, 11), R"({"apiKey":")");

  // Outside seeding the default and the chat keys stay; the video keys follow the cloud.
  EXPECT_EQ(settings["default_ai_source_id"], "custom");
  EXPECT_EQ(settings["api_key"], "user-key");
  EXPECT_FALSE(settings.contains("model_name"));
  EXPECT_EQ(settings["video_endpoint"], "https://cloud.example/vantor/v1");
  EXPECT_EQ(settings["video_api_key"], "sk-cloud");
  // The cache keeps the whole incoming list, including the duplicate and the entries without a
  // usable id.
  EXPECT_EQ(Json::parse(settings["vantor_official_models_json"].get<std::string>()), Json(models));
}

TEST(OfficialSourceSync, ChatCapabilityAndModelChoice) {
  // A capabilities array decides even when it is empty; the single capability field counts only
  // without one. The match is case-sensitive.
  EXPECT_FALSE(official_model_is_chat_capable(Json{{"capabilities", Json::array()}, {"capability", "chat"}}));
  EXPECT_TRUE(official_model_is_chat_capable(Json{{"capability", "chat"}}));
  EXPECT_FALSE(official_model_is_chat_capable(Json{{"capabilities", {"Chat"}}}));

  struct Case {
    std::string name;
    Json settings;
    std::vector<Json> models;
    std::string model;
  };
  // The rows walk the order of choice: a legacy model_name that is a chat model in the list, then
  // the first chat model, then the legacy name even if unlisted, then the built-in name.
  for (const auto& c : std::vector<Case>{
           {"empty list, legacy chat", Json{{"model_name", "legacy"}}, {}, "legacy"},
           {"empty list, nothing", Json::object(), {}, "gpt-4.1-mini"},
           {"legacy is a chat model", Json{{"model_name", "b"}}, {chat_model("a"), chat_model("b")}, "b"},
           {"first chat model", Json{{"model_name", "zzz"}}, {Json{{"id", "x"}}, chat_model("a")}, "a"},
           {"no chat model, legacy", Json{{"model_name", "zzz"}}, {Json{{"id", "x"}}}, "zzz"},
           {"no chat model, nothing", Json::object(), {Json{{"id", "x"}}}, "gpt-4.1-mini"},
       }) {
    Json settings = c.settings;
    official_sync_source_into_settings(settings, c.models, true);
    EXPECT_EQ(sources_of(settings)[0]["model"], c.model) << c.name;
  }
}

TEST(OfficialSourceSync, SeedingTakesOverADanglingDefaultOnce) {
  Json settings = signed_in(Json{{"default_ai_source_id", "gone"},
                                 {"model_name_wander", "absent-model"},
                                 {"model_name_chatroom", " m1 "},
                                 {"model_name_knowledge", "  "}});
  official_sync_source_into_settings(settings, {chat_model("m1")}, true);
  // "gone" names no source, so seeding treats the default as unset and moves it to the official
  // entry.
  EXPECT_EQ(settings["default_ai_source_id"], "vantor_official_auto");
  EXPECT_EQ(settings["api_endpoint"], "https://cloud.example/vantor/v1");
  EXPECT_EQ(settings["api_key"], "sk-cloud");
  EXPECT_EQ(settings["model_name"], "m1");
  // A per-feature model missing from the list is blanked; a listed one is kept in trimmed form.
  // Blank or absent keys end up as empty strings.
  EXPECT_EQ(settings["model_name_wander"], "");
  EXPECT_EQ(settings["model_name_chatroom"], "m1");
  EXPECT_EQ(settings["model_name_knowledge"], "");
  EXPECT_EQ(settings["model_name_kestrix"], "");
  EXPECT_TRUE(settings["ai_model_defaults_initialized_at"].is_string());

  // A default that names an existing source is kept even while seeding.
  Json kept = signed_in(Json{{"default_ai_source_id", " custom "},
                             {"ai_sources_json", R"([{"id":" custom "}])"}});
  official_sync_source_into_settings(kept, {chat_model("m1")}, true);
  EXPECT_EQ(kept["default_ai_source_id"], " custom ");
  // The timestamp is written with a takeover, so keeping the default leaves it absent.
  EXPECT_FALSE(kept.contains("ai_model_defaults_initialized_at"));
}

TEST(OfficialSourceSync, CachedSyncNeedsACachedList) {
  Json empty{{"vantor_official_models_json", "[]"}};
  Json before = empty;
  EXPECT_FALSE(sync_official_cached_models_into_settings(empty));
  EXPECT_EQ(empty, before);
  Json broken{{"vantor_official_models_json", "{"}};
  // Unparsable cache text counts as no list and does not throw.
  EXPECT_FALSE(sync_official_cached_models_into_settings(broken));

  Json cached = signed_in(Json{{"vantor_official_models_json", R"([{"id":"m1","capability":"chat"}])"}});
  EXPECT_TRUE(sync_official_cached_models_into_settings(cached));
  EXPECT_EQ(sources_of(cached)[0]["models"], (Json{"m1"}));

  Json not_object = Json::array();
  // Settings that are not an object are left exactly as they were.
  official_sync_source_into_settings(not_object, {chat_model("m")}, true);
  EXPECT_EQ(not_object, Json::array());
}

}  // namespace
}  // namespace vantor::official_support
