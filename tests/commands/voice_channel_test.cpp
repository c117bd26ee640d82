#include "commands/voice/voice_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "media_runtime/dispatcher.h"
#include "state/managed_handle.h"
#include "voice_service/requests.h"
#include "voice_service/subject_voice.h"
#include "support/event_recorder.h"
#include "voice_service/clone_fixtures.h"
#include "library/voice/voice_world.h"

namespace vantor::commands::voice {
namespace {

namespace fs = std::filesystem;

using voice_service::testing_world::subject_with_voice;
using voice_service::testing_world::VoiceWorld;

// The voice gateway world with an application handle, served through the dispatcher.
struct VoiceChannelWorld {
  VoiceWorld voice;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<const state::AppHandle> app;

  void start(Json settings = Json::object(), bool with_gateway = true) {
    voice.start(std::move(settings), with_gateway);
    app = std::make_shared<state::ManagedAppHandle>(events, voice.state);
  }
  ~VoiceChannelWorld() {
    if (voice.state) media_runtime::stop_media_generation_runtime(*voice.state);
  }

  Result<Json> call(const std::string& channel, Json payload) {
    return handle_channel(*app, ChannelCall(channel, std::move(payload), ChannelCaller::agent), *voice.state);
  }
  // The same call made by the user, who may clone from any file of the machine.
  Result<Json> user_call(const std::string& channel, Json payload) {
    return handle_channel(*app, ChannelCall(channel, std::move(payload), ChannelCaller::front_end), *voice.state);
  }
};

std::vector<std::string> deleted_voice_ids(VoiceWorld& world) {
  std::vector<std::string> ids;
  for (const auto& seen : world.requests()) {
    if (seen.method == "DELETE") ids.push_back(seen.path.substr(std::string("/v1/audio/voices/").size()));
  }
  return ids;
}

TEST(VoiceChannelRoutes, ServesItsNamesAndDeclinesTheRest) {
  VoiceChannelWorld world;
  world.start();
  world.voice.set_subjects({subject_with_voice("s1", "Ann", nullptr)});
  const ChannelCall other("voice:nope", Json::object(), ChannelCaller::front_end);
  EXPECT_TRUE(handle_voice_channel(*world.app, *world.voice.state, other).is_not_mine());

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  for (const Case& c : {Case{"voice:get", Json::object(), "voice.get requires voiceId"},
                        Case{"voice:delete", Json::object(), "voice.delete requires voiceId"},
                        Case{"voice:bind-asset", Json::object(), "voice.bindAsset requires ownerAssetId"}}) {
    auto answer = world.call(c.channel, c.payload);
    ASSERT_FALSE(answer) << c.channel;
    EXPECT_EQ(answer.error().message(), c.error) << c.channel;
  }
  auto bound = world.call("assets:bind-voice", Json{{"subjectId", "s1"}, {"voiceId", "v1"}});
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_EQ((*world.voice.subjects().at(0).voice)["voiceId"], "v1");
}

// The voice list through the channel: the subjects' voices first, the gateway's usable
// voices, the failed one deleted on the gateway, the MiniMax system voices last; without
// a gateway the list still answers, with "configError".
TEST(VoiceChannelList, MinimaxListCleansUpAndPutsSystemVoicesLast) {
  VoiceChannelWorld world;
  world.voice.route("GET", "/v1/audio/voices", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"voices":[{"voice_id":"g-ok","model":"speech-02"},)"
                    R"({"voice_id":"g-bad","status":"failed","model":"speech-02"}]})",
                    "application/json");
  });
  world.voice.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
  });
  world.start(Json{{"voice_tts_model", "speech-02"}});
  world.voice.set_subjects({subject_with_voice("s1", "Ann", Json{{"voiceId", "s-ann"}, {"ttsModel", "speech-02"}})});

  auto listed = world.call("voice:list", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  const Json& voices = (*listed)["voices"];
  ASSERT_GT(voices.size(), 3u);
  EXPECT_EQ(voices[0]["voiceId"], "s-ann");
  EXPECT_EQ(voices[1]["voice_id"], "g-ok");
  EXPECT_EQ(voices[2]["source"], "system");
  EXPECT_EQ(voices.back()["systemVoice"], true);
  EXPECT_EQ(deleted_voice_ids(world.voice), std::vector<std::string>{"g-bad"});

  VoiceChannelWorld offline;
  offline.start(Json{{"voice_endpoint", "/"}}, false);
  auto without = offline.call("voice:list", Json{{"model", "speech-02"}});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ((*without)["success"], true);
  EXPECT_EQ((*without)["configError"], "voice gateway endpoint is not configured");
  EXPECT_EQ((*without)["voices"].back()["systemVoice"], true);
}

// "voice:clone" run directly from a QuickTime video: the gateway receives the converted
// WAV, the subject's mapping takes the new voice, the replaced voice is deleted; a clone
// of a job that no longer owns the subject answers "stale".
TEST(VoiceChannelClone, DirectCloneFromVideoWritesBackAndStaleJobsAreDropped) {
  VoiceChannelWorld world;
  std::mutex guard;
  std::vector<std::pair<std::string, std::string>> uploads;  // file name, WAV header facts
  int next_voice = 0;
  world.voice.route("POST", "/v1/audio/voices/clone", [&](const httplib::Request& request, httplib::Response& res) {
    std::lock_guard hold(guard);
    const auto file = request.get_file_value("file");
    auto format = voice_service::clone_fixtures::wav_format(file.content);
    uploads.emplace_back(file.filename, format ? std::to_string(format->channels) + "ch " +
                                                     std::to_string(format->sample_rate) + "Hz"
                                               : file.content_type);
    res.set_content(Json{{"voice_id", "cloned-" + std::to_string(++next_voice)}}.dump(), "application/json");
  });
  world.voice.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
  });
  world.start(Json{{"voice_clone_model", "speech-02-voice-clone"}, {"voice_tts_model", "speech-02"}});
  world.voice.set_subjects({subject_with_voice("s1", "Ann", Json{{"voiceId", "old"}, {"ttsModel", "speech-02"}})});
  const fs::path video = world.voice.home.root() / "ann.mov";
  voice_service::clone_fixtures::make_video_with_audio(video);

  ::testing::internal::CaptureStderr();
  auto cloned = world.user_call("voice:clone", Json{{"runtimeBypass", true},
                                              {"samplePath", video.string()},
                                              {"ownerAssetId", "s1"}});
  ASSERT_TRUE(cloned) << cloned.error();
  EXPECT_EQ((*cloned)["voice"]["voiceId"], "cloned-1");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].first.starts_with("vantor-") && uploads[0].first.ends_with("-voice-clone.wav"))
      << uploads[0].first;
  EXPECT_EQ(uploads[0].second, "1ch 24000Hz");
  Json record = *world.voice.subjects().at(0).voice;
  EXPECT_EQ(record["voiceMappings"]["speech-02"]["voiceId"], "cloned-1");
  EXPECT_EQ(deleted_voice_ids(world.voice), std::vector<std::string>{"old"});

  // A newer job now owns the subject; the older one's result is dropped.
  auto newer = voice_service::read_voice_clone_request(Json{{"targetTtsModel", "speech-02"}});
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(voice_service::patch_subject_voice_queued(*world.voice.state, "s1", "job-2", *newer));
  record = *world.voice.subjects().at(0).voice;
  auto stale = world.user_call("voice:clone", Json{{"runtimeBypass", true},
                                             {"samplePath", video.string()},
                                             {"ownerAssetId", "s1"},
                                             {"jobId", "job-1"}});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_EQ(deleted_voice_ids(world.voice), (std::vector<std::string>{"old", "cloned-2"}));
  EXPECT_EQ(*world.voice.subjects().at(0).voice, record);
}

// Without "runtimeBypass" true the clone becomes a media job and the owner's voice
// record shows it as queued before the answer returns.
TEST(VoiceChannelClone, QueuedCloneMarksTheOwnerAndCanBeAwaited) {
  VoiceChannelWorld world;
  world.start(Json{{"voice_clone_model", "speech-02-voice-clone"}, {"voice_tts_model", "speech-02"}});
  world.voice.set_subjects({subject_with_voice("s1", "Ann", nullptr)});

  auto queued = world.user_call("voice:clone", Json{{"runtimeBypass", false},
                                              {"samplePath", "/clips/a.mov"},
                                              {"subjectId", "s1"},
                                              {"targetTtsModel", "speech-02"}});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ((*queued)["kind"], "voice_clone");
  EXPECT_EQ((*queued)["status"], "queued");
  const Json record = *world.voice.subjects().at(0).voice;
  EXPECT_EQ(record["status"], "queued");
  EXPECT_EQ(record["jobId"], (*queued)["jobId"]);
  EXPECT_EQ(record["sampleFilePath"], "/clips/a.mov");
  EXPECT_EQ(record["voiceMappings"]["speech-02"]["jobId"], (*queued)["jobId"]);

  // The job's own outcome is the answer of a wait.
  auto waited = world.user_call("voice:clone", Json{{"samplePath", "/clips/a.mov"},
                                              {"waitForCompletion", true},
                                              {"timeoutMs", 60000}});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message().find("timed out"), std::string::npos) << waited.error();
}

TEST(VoiceCompletionFinalAudio, PicksTheLastAudioArtifact) {
  const Json completion{
      {"jobId", "j1"},
      {"status", "completed"},
      {"request", {{"x", 1}}},
      {"artifacts",
       {{{"kind", "audio_segment"}, {"artifactId", "a1"}},
        {{"kind", "audio"}, {"artifactId", "early"}},
        {{"kind", "audio_segment"}, {"artifactId", "a2"}},
        {{"kind", "audio"},
         {"artifactId", "final"},
         {"absolutePath", "/m/final.mp3"},
         {"metadata", {{"asset", {{"id", "media-1"}, {"previewUrl", "asset://final"}, {"mimeType", "audio/mpeg"}}}}}}}}};
  const Json answer = voice_completion_with_final_audio(completion);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["jobId"], "j1");
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(answer["segmentCount"], 2);
  EXPECT_FALSE(answer.contains("request"));
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Speech synthesis completed."));
  const Json& audio = answer["finalAudio"];
  EXPECT_EQ(audio["artifactId"], "final");
  EXPECT_EQ(audio["asset"]["id"], "media-1");
  EXPECT_EQ(audio["path"], "/m/final.mp3");
  EXPECT_EQ(audio["relativePath"], nullptr);
  EXPECT_EQ(audio["previewUrl"], "asset://final");
  EXPECT_EQ(audio["mimeType"], "audio/mpeg");

  const Json bare{{"artifacts", {{{"kind", "audio"}, {"relativePath", "generated/tts/a.mp3"}}}}};
  const Json plain = voice_completion_with_final_audio(bare);
  EXPECT_EQ(plain["finalAudio"]["asset"], nullptr);
  EXPECT_EQ(plain["finalAudio"]["artifactId"], nullptr);
  EXPECT_EQ(plain["finalAudio"]["relativePath"], "generated/tts/a.mp3");
  EXPECT_EQ(plain["jobId"], nullptr);

  for (const Json& unchanged : {Json{{"artifacts", {{{"kind", "audio_segment"}}}}}, Json{{"artifacts", Json::array()}},
                                Json{{"status", "completed"}}}) {
    EXPECT_EQ(voice_completion_with_final_audio(unchanged), unchanged);
  }
}

}  // namespace
}  // namespace vantor::commands::voice
