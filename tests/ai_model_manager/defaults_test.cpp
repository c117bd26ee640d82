/*
 * Runs the repair of official default models against a scripted local server that stands in for
 * the cloud, and checks what it does to the settings. The repair asks the cloud for a model per
 * slot, writes routes for scopes that have none, and then saves, exports and announces the result.
 * One test works on a bare settings object. The other two go through a recording store, so that
 * saves, file writes and events can be checked as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_model_manager/defaults.h"
#include "ai_model_manager/manager.h"
#include "support/event_recorder.h"
#include "support/model_settings_store.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::ai_model_manager::defaults {
namespace {

using testing::RawRequest;
using testing::TransportRawServer;

// The session is kept as JSON text inside the settings, not as a nested object. The non-empty
// "model_name" makes chat count as configured, while the empty "image_model" leaves image to be
// filled.
Json signed_in_settings(const std::string& cloud_url) {
  return Json{{"vantor_official_base_url", cloud_url},
              {"vantor_auth_session_json", R"({"accessToken":"at-1","apiKey":"sk-cloud-1"})"},
              {"model_name", "my-chat"},
              {"image_model", ""}};
}

// Each of the four entries spells its slot and its model differently ("slot_key", "slotKey",
// "slot", "key"), so one reply covers the accepted forms. The last names an unknown slot, which
// must not upset the others.
TransportRawServer::Script cloud_service() {
  return [](int socket, const RawRequest& request) {
    if (request.path == "/vantor/v1/ai/default-models") {
      TransportRawServer::respond(socket, 200, R"({"success":true,"data":[
        {"slot_key":"reasoning","model_key":"cloud-reason"},
        {"slotKey":"image-generation","effective_model":{"model":"cloud-image"}},
        {"slot":"tts","model_name":"cosyvoice-tts"},
        {"key":"unknown","model":"x"}]})");
    } else if (request.path == "/vantor/v1/models") {
      TransportRawServer::respond(socket, 200, R"({"data":[{"id":"cloud-reason","capabilities":["chat"]}]})");
    } else {
      TransportRawServer::respond(socket, 404, "{}");
    }
  };
}

TEST(OfficialDefaultsRepair, NothingToDoSendsNoRequest) {
  TransportRawServer cloud({cloud_service()});
  Json all_set = signed_in_settings(cloud.base_url());
  Json routes = Json::object();
  // Every scope gets a route with a model, so there is no gap left to fill even though the user is
  // signed in.
  for (auto scope : AiModelScope::all()) routes[std::string(scope.route_name())] = Json{{"model", "m"}};
  all_set["ai_model_routes_json"] = routes.dump();
  EXPECT_EQ(repair_missing_official_defaults_in_settings(all_set), false);

  Json signed_out = signed_in_settings(cloud.base_url());
  signed_out.erase("vantor_auth_session_json");
  EXPECT_EQ(repair_missing_official_defaults_in_settings(signed_out), false);
  // Checked after both calls: complete routes and a missing session must each end the repair
  // before it opens a connection.
  EXPECT_EQ(cloud.connections(), 0);
}

TEST(OfficialDefaultsRepair, FailedSlotFetchLeavesTheStoreAlone) {
  testing::TempHome home;
  // Nothing is expected to listen on port 1 of the loopback address, so the fetch fails at
  // connect, which is curl's error 7.
  testing::ModelSettingsStore store(signed_in_settings("http://127.0.0.1:1"));
  Json before = store.settings();
  ::testing::internal::CaptureStderr();
  testing::TransportTraceCapture trace;
  auto result = repair_missing_official_defaults_for_store(nullptr, store.access(home.root() / "vantor-state.json"),
                                                           "settings-model-defaults-repair");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("获取官方默认模型失败：curl: (7) ")) << result.error();
  EXPECT_EQ(store.settings(), before);
  EXPECT_EQ(store.writes, 0);
  // The access token was part of the failed request, so the trace must have left it out.
  EXPECT_EQ(trace.all().find("at-1"), std::string::npos);
}

TEST(OfficialDefaultsRepair, FillsEmptyScopesStoresSavesWritesAndAnnounces) {
  TransportRawServer cloud({cloud_service()});
  testing::TempHome home;
  testing::ModelSettingsStore store(signed_in_settings(cloud.base_url()));
  testing::EventRecorder recorder;
  auto store_path = home.root() / "Vantor" / "vantor-state.json";
  auto result = repair_missing_official_defaults_for_store(&recorder, store.access(store_path),
                                                           "settings-model-defaults-repair");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(*result);
  Json settings = store.settings();
  Json routes = *parse_json(settings["ai_model_routes_json"].get<std::string>());
  EXPECT_FALSE(routes.contains("chat"));  // "my-chat" was configured
  // Wander has no slot of its own in the reply; it takes the model of the "reasoning" slot.
  EXPECT_EQ(routes["wander"], (Json{{"mode", "official"}, {"sourceId", "vantor_official_auto"}, {"model", "cloud-reason"}}));
  EXPECT_EQ(routes["image"]["model"], "cloud-image");
  EXPECT_EQ(routes["voiceTts"]["model"], "cosyvoice-tts");
  // The reply has no voice clone slot. The model follows from the speech model, whose name begins
  // with "cosyvoice".
  EXPECT_EQ(routes["voiceClone"]["model"], "cosyvoice-v3.5-plus-voice-clone");
  EXPECT_EQ(settings["default_ai_source_id"], "vantor_official_auto");
  EXPECT_EQ(store.saves, 1);
  // The two requests use different credentials: the default models are fetched with the session's
  // access token, the model list with its API key.
  EXPECT_EQ(cloud.requests().at(0).header("authorization"), "Bearer at-1");
  EXPECT_EQ(cloud.requests().at(1).header("authorization"), "Bearer sk-cloud-1");

  // The repaired settings must also work for the resolver: the image route leads to the official
  // source and picks up the key from the session.
  auto route = AiModelManager::resolve(settings, AiModelScope::Image);
  EXPECT_TRUE(route->is_official);
  EXPECT_EQ(route->api_key, "sk-cloud-1");

  EXPECT_TRUE(std::filesystem::exists(store_path.parent_path() / "model-config.json"));
  auto events = recorder.payloads_of("settings:updated");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the caller's own label, passed as the last argument above.
  EXPECT_EQ(events[0]["source"], "settings-model-defaults-repair");
  EXPECT_TRUE(events[0]["updatedAt"].is_string());
}

}  // namespace
}  // namespace vantor::ai_model_manager::defaults
