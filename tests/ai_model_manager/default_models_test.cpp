/*
 * Checks how the cloud's default-model slots become entries in a settings object. Slot items pass
 * through small readers that find a key, a model and the route scopes it serves; seeding and
 * repair then write the results into the settings in place, and their bool tells whether anything
 * was written. Routes and sources live inside the settings as JSON text, so the tests parse them
 * back before looking. Seeding overwrites what is there, repair fills gaps, and one shared slot
 * list shows the difference. The last test gets slots over HTTP from a stub.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_model_manager/default_models.h"
#include "support/cloud_service_stub.h"

namespace vantor::ai_model_manager {
namespace {

using testing::CloudReply;
using testing::CloudServiceStub;

// Throws when the setting is absent or not a string, so a missing routes entry fails the test
// instead of comparing as null.
Json routes_of(const Json& settings) { return Json::parse(settings.at("ai_model_routes_json").get<std::string>()); }

// Meant for whole-object equality: a route with an extra or missing field does not match.
Json official_route(const std::string& model) {
  return Json{{"mode", "official"}, {"model", model}, {"sourceId", "vantor_official_auto"}};
}

// Each item spells its key or model differently. Order matters: both video slots compete for one
// scope, so swapping them flips the expected winners below. "mystery" and the capitalised
// "Reasoning" serve no scope.
std::vector<Json> sample_slots() {
  return {Json{{"slot_key", "reasoning"}, {"model_key", "cloud-reason"}},
          Json{{"slotKey", "image-generation"}, {"effective_model", {{"model", "cloud-image"}, {"capability", "image"}}}},
          Json{{"slot", "video_text_to_video"}, {"model", "video-a"}},
          Json{{"slot", "video_image_to_video"}, {"model", "video-b"}},
          Json{{"key", "mystery"}, {"model", "mystery-model"}},
          Json{{"key", "Reasoning"}, {"model", "wrong-case"}}};
}

TEST(OfficialDefaultSlots, ItemReading) {
  // A blank slot_key counts as absent, so slotKey is read next, and its hyphen becomes an
  // underscore.
  EXPECT_EQ(default_slot_key(Json{{"slot_key", " "}, {"slotKey", "image-generation"}}), "image_generation");
  EXPECT_FALSE(default_slot_key(Json{{"slot", 3}}));

  auto both = default_slot_model(Json{{"effective_model", {{"id", "e"}, {"capability", "image"}}},
                                      {"primary_model", {{"id", "p"}}}});
  // effective_model beats primary_model, and the single capability is also given as a one-element
  // list.
  EXPECT_EQ(both, (Json{{"capabilities", {"image"}}, {"capability", "image"}, {"id", "e"}}));
  // effective_model is a bare string here, not an object, so it is passed over and primaryModel
  // supplies "p".
  EXPECT_EQ((*default_slot_model(Json{{"effective_model", "e"}, {"primaryModel", {{"modelKey", "p"}}}}))["id"], "p");
  EXPECT_EQ((*default_slot_model(Json{{"model_name", "n"}}))["id"], "n");
  EXPECT_EQ((*default_slot_model(Json{{"model_name", "n"}}))["capability"], "chat");
  // model_name names a model at the item's top level, but not inside effective_model.
  EXPECT_FALSE(default_slot_model(Json{{"effective_model", {{"model_name", "n"}}}}));

  EXPECT_EQ(default_slot_route_scopes("reasoning").size(), 5u);
  EXPECT_TRUE(default_slot_route_scopes("Reasoning").empty());
  EXPECT_EQ(default_slot_setting_key("team"), "model_name_chatroom");
  EXPECT_FALSE(default_slot_setting_key("Chat"));
}

TEST(OfficialDefaultSlots, ConfiguredScopes) {
  Json routes{{"chat", {{"model", nullptr}, {"modelName", "named"}}}, {"image", {{"modelName", " img "}}}};
  // A model key that is present but null hides modelName, so "named" does not count; image has no
  // model key, so its modelName does.
  EXPECT_FALSE(scope_has_configured_model(Json::object(), routes, "chat"));
  EXPECT_TRUE(scope_has_configured_model(Json::object(), routes, "image"));
  // The flat model_name setting is enough for chat, even with the same unusable route.
  EXPECT_TRUE(scope_has_configured_model(Json{{"model_name", "x"}}, routes, "chat"));
  // Routes text that parses to something other than an object reads as no routes.
  EXPECT_TRUE(parse_routes_setting(Json{{"ai_model_routes_json", "[1]"}}).empty());

  // No slot fills voice cloning, so a repair never makes the settings complete.
  Json settings = Json::object();
  repair_missing_official_default_models_into_settings(settings, sample_slots(), {});
  EXPECT_TRUE(has_missing_official_default_models(settings));
  settings["voice_clone_model"] = "clone";
  for (auto key : {"transcription_model", "embedding_model", "visual_index_model", "video_analysis_model",
                   "voice_tts_model"}) {
    settings[key] = "m";
  }
  EXPECT_FALSE(has_missing_official_default_models(settings));
}

TEST(OfficialDefaultSlots, SeedingReplacesRoutesAndTakesTheDefault) {
  Json settings{{"default_ai_source_id", "custom"},
                {"ai_sources_json", R"([{"id":"custom","baseURL":"https://mine.example","model":"x"}])"},
                {"ai_model_routes_json", R"({"embedding":{"mode":"custom","sourceId":"custom","model":"emb"}})"}};
  ASSERT_TRUE(seed_official_default_models_into_settings(settings, sample_slots(), {}));
  Json routes = routes_of(settings);
  EXPECT_EQ(routes["chat"]["model"], "cloud-reason");
  EXPECT_EQ(routes["chat"]["sourceId"], "vantor_official_auto");
  EXPECT_EQ(routes["chat"]["mode"], "official");
  EXPECT_EQ(routes["image"]["model"], "cloud-image");
  EXPECT_EQ(routes["video"]["model"], "video-b");  // the last video slot wins
  EXPECT_NE(routes["embedding"]["model"], "emb");  // replaced wholesale
  EXPECT_EQ(settings["default_ai_source_id"], "vantor_official_auto");
  EXPECT_EQ(settings["video_model"], "video-b");
  EXPECT_EQ(settings["model_name_chatroom"], "cloud-reason");
  EXPECT_TRUE(settings["ai_model_defaults_initialized_at"].is_string());
  Json sources = Json::parse(settings["ai_sources_json"].get<std::string>());
  // The official source goes ahead of the custom one that was already listed.
  EXPECT_EQ(sources[0]["id"], "vantor_official_auto");
  // Even the unknown slot's model is offered by the official source.
  auto models = sources[0]["models"];
  EXPECT_NE(std::find(models.begin(), models.end(), Json("mystery-model")), models.end());

  // A second run must report no change and leave every value alone, the initialization mark
  // included.
  Json again = settings;
  EXPECT_FALSE(seed_official_default_models_into_settings(again, sample_slots(), {}));
  EXPECT_EQ(again, settings);

  // With no slot that serves a scope, nothing is written, not even the initialization mark.
  Json nothing = Json::object();
  EXPECT_FALSE(seed_official_default_models_into_settings(nothing, {Json{{"key", "mystery"}, {"model", "m"}}}, {}));
  EXPECT_EQ(nothing, Json::object());
}

TEST(OfficialDefaultSlots, RepairFillsOnlyTheGaps) {
  // The initialization mark is already set, and repair must still run; the custom image route and
  // model_name stand for choices the user made.
  Json settings{{"ai_model_routes_json", R"({"image":{"mode":"custom","sourceId":"s","model":"my-image"}})"},
                {"ai_sources_json", R"([{"id":"s","baseURL":"https://mine.example"}])"},
                {"ai_model_defaults_initialized_at", "1"},
                {"model_name", "my-chat"}};
  ASSERT_TRUE(repair_missing_official_default_models_into_settings(settings, sample_slots(), {}));
  Json routes = routes_of(settings);
  EXPECT_EQ(routes["image"]["model"], "my-image");
  EXPECT_EQ(routes["wander"], official_route("cloud-reason"));
  EXPECT_EQ(routes["video"]["model"], "video-a");  // the first slot to fill a scope wins
  EXPECT_EQ(settings["video_model"], "video-a");
  EXPECT_EQ(settings["ai_model_defaults_initialized_at"], "1");
  // No default source was set, so the official one takes the place; an existing choice stays, as
  // kept_default shows.
  EXPECT_EQ(settings["default_ai_source_id"], "vantor_official_auto");
  Json sources = Json::parse(settings["ai_sources_json"].get<std::string>());
  auto models = sources[0]["models"];
  // Unlike seeding, repair does not add the unknown slot's model to this list.
  EXPECT_EQ(std::find(models.begin(), models.end(), Json("mystery-model")), models.end());

  Json kept_default{{"default_ai_source_id", "s"}};
  ASSERT_TRUE(repair_missing_official_default_models_into_settings(kept_default, sample_slots(), {}));
  EXPECT_EQ(kept_default["default_ai_source_id"], "s");

  // False means nothing was left to write, not that every scope has a model: voice cloning is
  // still unfilled here.
  Json complete = settings;
  EXPECT_FALSE(repair_missing_official_default_models_into_settings(complete, sample_slots(), {}));
}

TEST(OfficialDefaultSlots, FetchReadsTheListOfAnyAnswer) {
  CloudServiceStub cloud;
  cloud.on("/vantor/v1/ai/default-models",
           CloudReply{200, R"({"success":true,"data":{"items":[{"slot":"tts","model":"t"}]}})"});
  Json settings{{"vantor_official_base_url", cloud.base_url()},
                {"vantor_auth_session_json", R"({"accessToken":"at-1"})"}};
  auto slots = fetch_official_default_model_slots_for_settings(settings);
  ASSERT_TRUE(slots) << slots.error();
  EXPECT_EQ(Json(*slots), Json::parse(R"([{"slot":"tts","model":"t"}])"));
  EXPECT_EQ(cloud.requests().at(0).authorization, "Bearer at-1");

  cloud.on("/vantor/v1/ai/default-models", CloudReply{500, R"({"message":"down"})"});
  // An HTTP error still counts as an answer: the result holds an empty list, which callers can
  // tell from the error an unreachable host gives.
  auto failed_status = fetch_official_default_model_slots_for_settings(settings);
  ASSERT_TRUE(failed_status);
  EXPECT_TRUE(failed_status->empty());

  settings["vantor_official_base_url"] = "http://127.0.0.1:1";
  ::testing::internal::CaptureStderr();
  // Nothing is expected to listen on this port, so the connection fails; stderr output during the
  // call is captured and dropped.
  auto unreachable = fetch_official_default_model_slots_for_settings(settings);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(unreachable);
}

}  // namespace
}  // namespace vantor::ai_model_manager
