/*
 * Lists voices from three sources, namely the subjects' own voices, the gateway's answer and the
 * built-in system voices, and checks which survive and in what order. A local fake gateway serves
 * the listing and records the deletions that list_voices sends for failed voices. A gateway that
 * is refused, unreachable or not configured does not fail the call: the answer carries the error
 * text and the voices that are still known.
 */
#include "voice_service/voice_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_service/voice_items.h"
#include "voice_world.h"
#include "voice_service/requests.h"

namespace vantor::voice_service {
namespace {

// The request as its channel reads it.
VoiceListRequest list_request(const Json& payload) { return read_voice_list_request(payload).value(); }

using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

std::vector<std::string> listed_ids(const Json& answer) {
  std::vector<std::string> ids;
  for (const Json& voice : answer["voices"]) ids.push_back(voice_list_item_id(voice).value_or("<none>"));
  return ids;
}

// Serves one fixed listing, whatever model is asked for, so any filtering seen in a test was done
// by list_voices.
void serve_voice_list(VoiceWorld& world, int status, std::string body, std::string type = "application/json") {
  world.route("GET", "/v1/audio/voices", [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  });
  world.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;  // a refused deletion changes nothing in the listing
  });
}

TEST(VoiceList, GatewayVoicesAreFilteredDeduplicatedAndCleanedUp) {
  VoiceWorld world;
  // Each voice tests one rule. "FAILED " is recognised despite case and space, "  ann " is dropped
  // as the name of subject Ann, and the second g-ok is a duplicate id. The two Twins both stay,
  // since gateway names are not compared with each other. The number 1 in supportedModels is
  // ignored. g-empty-support names no model and is dropped; so is g-not-system, where systemVoice
  // false wins over system_voice true.
  const Json gateway_voices = {
      {"data",
       {{"voices",
         {{{"voice_id", "g-ok"}, {"name", "Gateway One"}, {"targetTtsModel", "speech-2.8-hd"}},
          {{"voice_id", "g-failed"}, {"status", "FAILED "}, {"model", "speech-2.8-hd"}},
          {{"voice_id", "g-failed-other"}, {"status", "failed"}, {"model", "cosyvoice-v3.5-plus"}},
          {{"voice_id", "g-same-name"}, {"name", "  ann "}, {"model", "speech-2.8-hd"}},
          {{"voice_id", "g-twin-1"}, {"name", "Twin"}, {"supportedModels", {1, " SPEECH-2.8-HD "}}},
          {{"voice_id", "g-twin-2"}, {"name", "Twin"}, {"ttsModels", {"speech-2.8-hd"}}},
          {{"voice_id", "g-empty-support"}, {"supportedModels", Json::array()}},
          {{"voice_id", "male-qn-jingying"}, {"source", "system"}, {"status", "ready"}},
          {{"voice_id", "g-not-system"}, {"systemVoice", false}, {"system_voice", true}},
          {{"voice_id", "g-ok"}, {"model", "speech-2.8-hd"}}}}}}};
  serve_voice_list(world, 200, gateway_voices.dump());
  world.start();
  // Bob's voice targets another model than the one asked for, so it must not appear.
  world.set_subjects({subject_with_voice("s1", "Ann", {{"voiceId", "s-ann"}, {"ttsModel", "speech-2.8-hd"}}),
                      subject_with_voice("s2", "Bob", {{"voiceId", "s-bob"}, {"ttsModel", "cosyvoice-v3.5-plus"}})});

  auto answer = list_voices(*world.state, list_request(Json{{"model", "speech-2.8-hd"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["raw"], gateway_voices);
  std::vector<std::string> ids = listed_ids(*answer);
  // One subject voice, four gateway voices and 326 system voices. There are 327 system voices, but
  // the gateway already listed male-qn-jingying and it is not added twice.
  ASSERT_EQ(ids.size(), 1u + 4u + 326u);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5),
            (std::vector<std::string>{"s-ann", "g-ok", "g-twin-1", "g-twin-2", "male-qn-jingying"}));
  EXPECT_EQ((*answer)["voices"][4]["source"], "system");  // the gateway's copy, in its place
  EXPECT_EQ(ids[5], "male-qn-qingse");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "male-qn-jingying"), 1);

  std::vector<std::string> deleted;
  for (const auto& request : world.requests()) {
    if (request.method == "DELETE") deleted.push_back(request.path);
  }
  // g-failed-other has failed as well but belongs to another model, so this listing leaves it
  // alone. The refused deletion of g-failed does not turn the listing into an error.
  EXPECT_EQ(deleted, (std::vector<std::string>{"/v1/audio/voices/g-failed"}));
  EXPECT_EQ(world.requests().front().model_query, "speech-2.8-hd");
  EXPECT_EQ(world.requests().front().authorization, "Bearer stored-key");
}

// With an empty model nothing is filtered by model and no system voices are added; c is there
// because the gateway itself listed it. Status "error" counts as failed, so b is left out and
// deleted. The bare array at the top is accepted like the nested form.
TEST(VoiceList, EmptyModelListsEveryUsableGatewayVoiceWithoutSystemVoices) {
  VoiceWorld world;
  serve_voice_list(world, 200,
                   R"([{"voice_id":"a","model":"x"},{"voice_id":"b","status":"error"},{"id":"c","source":"system"}])");
  world.start();
  auto answer = list_voices(*world.state, list_request(Json::object()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(listed_ids(*answer), (std::vector<std::string>{"a", "c"}));
  const auto seen = world.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].model_query, "");  // "model" is sent even when empty
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].path, "/v1/audio/voices/b");
}

TEST(VoiceList, RefusedOrUnreachableGatewayIsARemoteError) {
  VoiceWorld world;
  serve_voice_list(world, 500, "busy", "text/plain");
  world.start();
  auto refused = list_voices(*world.state, list_request(Json{{"model", "speech-02"}}));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["remoteError"], "voice list failed with HTTP 500 Internal Server Error: busy");
  // The system voices alone, since this world has no subjects and the gateway gave none.
  EXPECT_EQ((*refused)["voices"].size(), 327u);

  // The endpoint in the payload takes the place of the stored one. The model "other" has no system
  // voices, so the list is empty.
  auto unreachable = list_voices(*world.state, list_request(Json{{"model", "other"}, {"endpoint", "http://127.0.0.1:1"}}));
  ASSERT_TRUE(unreachable) << unreachable.error();
  EXPECT_TRUE((*unreachable)["remoteError"].get<std::string>().starts_with("curl: (7)"));
  EXPECT_TRUE((*unreachable)["voices"].empty());

  // Needs its own world because the gateway must answer differently. The result is returned by
  // value and outlives that world.
  auto not_json = [&] {
    VoiceWorld plain;
    serve_voice_list(plain, 200, "hello", "text/plain");
    plain.start();
    return list_voices(*plain.state, list_request(Json{{"model", "other"}}));
  }();
  ASSERT_TRUE(not_json) << not_json.error();
  // A body that is not JSON is kept as text under "raw" and gives no voices, but it is not treated
  // as an error.
  EXPECT_EQ((*not_json)["raw"], (Json{{"raw", "hello"}}));
  EXPECT_TRUE((*not_json)["voices"].empty());
}

TEST(VoiceList, WithoutGatewayTheSubjectAndSystemVoicesStay) {
  VoiceWorld world;
  // An endpoint of "/" counts as not configured.
  world.start(Json{{"voice_endpoint", "/"}}, false);
  world.set_subjects({subject_with_voice("s1", "Ann", {{"voiceId", "s-ann"}}),
                      subject_with_voice("s2", "Bob", {{"voiceId", "s-bob"}, {"status", "failed"}})});
  auto no_model = list_voices(*world.state, list_request(Json::object()));
  ASSERT_TRUE(no_model) << no_model.error();
  EXPECT_EQ((*no_model)["configError"], "voice gateway endpoint is not configured");
  // Ann's voice and all 327 system voices; Bob's has failed and is left out. Here the system
  // voices appear even without a model, unlike in a listing that the gateway answered.
  ASSERT_EQ((*no_model)["voices"].size(), 1u + 327u);
  EXPECT_EQ((*no_model)["voices"][0]["voiceId"], "s-ann");

  auto other_model = list_voices(*world.state, list_request(Json{{"model", "cosyvoice-v3.5-plus"}}));
  ASSERT_TRUE(other_model) << other_model.error();
  EXPECT_TRUE((*other_model)["voices"].empty());  // an untargeted subject voice is MiniMax-only
  // Without an endpoint neither call may try to reach a gateway.
  EXPECT_TRUE(world.requests().empty());
}

}  // namespace
}  // namespace vantor::voice_service
