// The voice channels that look voices up, list, delete and bind them read their
// requests once, through the real program against a loopback voice gateway: a field
// they do not take, or one of the wrong kind, is refused naming it before anything is
// asked of the gateway; the shapes real callers send still reach it.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::voice_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The gateway: every request's method and path.
class VoiceGateway {
 public:
  VoiceGateway() {
    auto record = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex_);
      seen_.push_back(request.method + " " + request.path);
    };
    stub_.server().Get(R"(/v1/audio/voices/(.+))", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(Json{{"voice_id", request.matches[1].str()}, {"status", "ready"}}.dump(), "application/json");
    });
    stub_.server().Delete(R"(/v1/audio/voices/(.+))", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 204;
    });
    stub_.server().Post("/v1/audio/speech", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'), "audio/wav");
    });
    stub_.server().Post("/v1/audio/voices/clone", [record](const httplib::Request& request, httplib::Response& response) {
      std::string name = request.files.count("name") ? request.files.find("name")->second.content : "";
      record(request);
      response.set_content(Json{{"voice_id", "cloned-" + std::to_string(request.files.count("file"))},
                                {"name", name}}.dump(),
                           "application/json");
    });
    stub_.start();
  }
  std::string v1() const { return stub_.base_url() + "/v1"; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  testing::StubServer stub_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const Json settings{{"ai_model_defaults_initialized_at", "1"},
                      {"voice_endpoint", endpoint},
                      {"voice_api_key", "sk-voice-test"},
                      {"voice_tts_model", "tts-model"},
                      {"voice_clone_model", "voice-clone-v1"}};
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

TEST(VoiceRequestsHeadless, UnknownAndWrongTypedFieldsAreRefusedBeforeTheGatewayIsAsked) {
  VoiceGateway gateway;
  testing::TempHome home;
  seed_home(home, gateway.v1());
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"voice:get", {{"voiceId", 7}}, "请求参数 `voiceId` 应为文本"},
      {"voice:delete", {{"voiceId", "v1"}, {"baseURL", 8080}}, "请求参数 `baseURL` 应为文本"},
      {"voice:list", {{"model", Json::array({"a"})}}, "请求参数 `model` 应为文本"},
      {"voice:bind-asset", {{"ownerAssetId", "s1"}, {"voiceId", 3}}, "请求参数 `voiceId` 应为文本"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_TRUE(gateway.seen().empty());

  // The workflow tool's shape: its option under its own spelling beside the channel's.
  Json found = invoke("voice:get", {{"voice-id", "v1"}, {"voiceId", "v1"}});
  ASSERT_TRUE(found.contains("ok")) << found;
  EXPECT_EQ(found["ok"]["voice"]["voice_id"], "v1");
  Json deleted = invoke("voice:delete", {{"voice-id", "v2"}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted;
  EXPECT_EQ(deleted["ok"]["voiceId"], "v2");
  EXPECT_EQ(gateway.seen(), (std::vector<std::string>{"GET /v1/audio/voices/v1", "DELETE /v1/audio/voices/v2"}));
  // A well-formed bind still answers as it did: no such subject here.
  EXPECT_EQ(invoke("voice:bind-asset", {{"owner-asset-id", "nobody"}, {"voiceId", "v1"}, {"name", "旁白"}})["ok"],
            (Json{{"error", "资产不存在"}, {"success", false}}));
  EXPECT_EQ(child.finish(30s), 0);
}

// Both clone channels read their request once: a refused one asks nothing of the
// gateway and leaves no job behind; the page's and the workflow tool's shapes clone.
TEST(VoiceRequestsHeadless, CloneRequestsAreRefusedBeforeAJobIsStored) {
  VoiceGateway gateway;
  testing::TempHome home;
  seed_home(home, gateway.v1());
  const fs::path sample = home.home() / ".vantor" / "samples" / "narrator.wav";
  fs::create_directories(sample.parent_path());
  std::ofstream(sample) << "RIFF-sample";
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::string path = sample.string();
  const std::vector<Case> refused = {
      // A value of another kind counts as missing: without a sample there is none to clone.
      {"voice:clone", {{"samplePath", Json::array({path})}, {"runtimeBypass", true}}, "voice.clone requires samplePath"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_TRUE(gateway.seen().empty());
  const Json none = invoke("generation:list-jobs", {{"includeArchived", true}});
  ASSERT_TRUE(none.contains("ok")) << none;
  EXPECT_EQ(none["ok"]["items"], Json::array());

  // The page's form: provider, model, sample and name, queued and awaited.
  const Json queued = invoke("generation:submit-voice-clone",
                             {{"provider", "voice"}, {"model", "voice-clone-v1"}, {"samplePath", path}, {"name", "旁白"}});
  ASSERT_TRUE(queued.contains("ok")) << queued;
  EXPECT_EQ(queued["ok"]["kind"], "voice_clone");
  const Json done = invoke("generation:await-job", {{"jobId", queued["ok"]["jobId"]}, {"timeoutMs", 60000}});
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "completed") << done;
  // The workflow tool's: its option spellings beside the channel's, and the session keys.
  const Json direct = invoke("voice:clone", {{"sample-path", path},
                                             {"samplePath", path},
                                             {"sessionId", "session-1"},
                                             {"ownerSessionId", "session-1"},
                                             {"toolCallId", "call-1"},
                                             {"runtimeBypass", true}});
  ASSERT_TRUE(direct.contains("ok")) << direct;
  EXPECT_EQ(direct["ok"]["voice"]["name"], "narrator");
  EXPECT_EQ(gateway.seen(), (std::vector<std::string>{"POST /v1/audio/voices/clone", "POST /v1/audio/voices/clone"}));

  // A flag, a name or an address of another kind counts as missing, as the payload
  // accessors read it: the clone is queued as a job, not run at once, and not refused.
  for (const Json& payload : {Json{{"samplePath", path}, {"runtimeBypass", "true"}},
                              Json{{"samplePath", path}, {"ownerAssetId", "s1"}, {"writeBack", "no"}},
                              Json{{"samplePath", path}, {"name", 5}, {"baseURL", 8080}}}) {
    const Json answer = invoke("voice:clone", payload);
    ASSERT_TRUE(answer.contains("ok")) << payload << " answered " << answer;
    EXPECT_EQ(answer["ok"]["kind"], "voice_clone") << payload;
    EXPECT_TRUE(answer["ok"]["jobId"].is_string()) << payload;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

// Both speech channels read their request once, segments included: a refused one asks
// nothing of the gateway, stores no job and writes no audio; the page's and the
// workflow tool's shapes speak.
TEST(VoiceRequestsHeadless, SpeechRequestsAreRefusedBeforeAJobOrAFile) {
  VoiceGateway gateway;
  testing::TempHome home;
  seed_home(home, gateway.v1());
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"voice:speech", "你好", "请求参数应为 JSON 对象"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_TRUE(gateway.seen().empty());
  const Json none = invoke("generation:list-jobs", {{"includeArchived", true}});
  ASSERT_TRUE(none.contains("ok")) << none;
  EXPECT_EQ(none["ok"]["items"], Json::array());
  EXPECT_FALSE(fs::exists(home.home() / ".vantor" / "media" / "generated" / "tts"));

  // The page's form: provider, model, text and voice, queued and awaited.
  const Json queued =
      invoke("generation:submit-audio", {{"provider", "voice"}, {"model", "tts-model"}, {"text", "你好"}, {"voiceId", "v1"}});
  ASSERT_TRUE(queued.contains("ok")) << queued;
  EXPECT_EQ(queued["ok"]["kind"], "audio");
  const Json done = invoke("generation:await-job", {{"jobId", queued["ok"]["jobId"]}, {"timeoutMs", 60000}});
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "completed") << done;
  // The workflow tool's: its option spelling beside the channel's, the session keys and
  // segment keys the model's tool allows.
  const Json direct = invoke("voice:speech", {{"voice-id", "v1"},
                                              {"voiceId", "v1"},
                                              {"input", "你好"},
                                              {"sessionId", "session-1"},
                                              {"ownerSessionId", "session-1"},
                                              {"toolCallId", "call-1"},
                                              {"segments", Json::array({Json{{"input", "你好"}, {"speaker", "A"}}})},
                                              {"runtimeBypass", true}});
  ASSERT_TRUE(direct.contains("ok")) << direct;
  EXPECT_EQ(direct["ok"]["voiceId"], "v1");
  EXPECT_TRUE(fs::exists(home.home() / ".vantor" / "media" / "generated" / "tts"));
  EXPECT_EQ(gateway.seen(), (std::vector<std::string>{"POST /v1/audio/speech", "POST /v1/audio/speech"}));

  // A flag, a text or a setting of another kind counts as missing: the speech is queued,
  // not refused, and a text of another kind is no text to speak.
  for (const Json& payload : {Json{{"input", "你好"}, {"voiceId", "v1"}, {"allowScriptMismatch", "true"}},
                              Json{{"text", "你好"}, {"voiceId", "v1"}, {"voice_setting", "calm"}}}) {
    const Json answer = invoke("generation:submit-audio", payload);
    ASSERT_TRUE(answer.contains("ok")) << payload << " answered " << answer;
    EXPECT_EQ(answer["ok"]["kind"], "audio") << payload;
  }
  EXPECT_EQ(invoke("voice:speech", {{"text", 5}, {"voiceId", "v1"}, {"runtimeBypass", true}})["error"],
            "voice.speech requires input");
  // So do a segment's: a pitch or a pause of another kind is none, and the sequence is
  // queued as one.
  const Json two_segments =
      Json::array({Json{{"input", "一"}}, Json{{"input", "二"}, {"pitch", "high"}, {"pauseBeforeSeconds", "soon"}}});
  const Json sequence = invoke("voice:speech", {{"voiceId", "v1"}, {"segments", two_segments}});
  ASSERT_TRUE(sequence.contains("ok")) << sequence;
  EXPECT_EQ(sequence["ok"]["kind"], "audio_sequence");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::voice_requests_headless
