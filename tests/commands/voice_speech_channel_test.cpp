/*
 * Sends voice:speech calls through the channel dispatcher in this process, with a stub gateway
 * behind it, and checks the answer, the stored assets and the requests the gateway saw.
 * SpeechChannelWorld holds the gateway, the state and the app handle, and its speak() makes each
 * call as the agent. A call with runtimeBypass set speaks at once and returns the file; without it
 * the call is queued as a job, which the caller may wait for. Tests that need a session or an
 * older asset put it in the store before speaking.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "media_runtime/dispatcher.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "library/voice/voice_world.h"

namespace vantor::commands::voice {
namespace {

namespace fs = std::filesystem;

using voice_service::testing_world::VoiceWorld;

// A voice gateway that speaks every text as the same MPEG bytes, behind the dispatcher.
struct SpeechChannelWorld {
  // Owns the state that the app handle and the runtime work on, as well as the gateway, the
  // workspace and the list of requests.
  VoiceWorld voice;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<const state::AppHandle> app;

  // The route is added before the gateway starts, and the app handle comes last because it is
  // built on the world's state. Settings passed in replace the default whole, so they must name
  // the speech model themselves if a test needs it.
  explicit SpeechChannelWorld(Json settings = Json{{"voice_tts_model", "speech-02"}}) {
    voice.route("POST", "/v1/audio/speech", [](const httplib::Request&, httplib::Response& res) {
      // The length is given explicitly so that exactly four bytes go in. A body that opens with an
      // ID3 tag looks like MP3, matching the content type.
      res.set_content(std::string("ID3\x04", 4) + "frames", "audio/mpeg");
    });
    voice.start(std::move(settings));
    app = std::make_shared<state::ManagedAppHandle>(events, voice.state);
  }
  // This body runs before the members are destroyed, so the runtime is stopped while the state and
  // gateway that its jobs use still exist. Some tests end with jobs still queued.
  ~SpeechChannelWorld() { media_runtime::stop_media_generation_runtime(*voice.state); }

  Result<Json> speak(Json payload) {
    return handle_channel(*app, ChannelCall("voice:speech", std::move(payload), ChannelCaller::agent), *voice.state);
  }
};

TEST(VoiceChannelSpeech, DirectSpeechIsWrittenUnderTtsAndListedFirst) {
  SpeechChannelWorld world;
  // Seeded so that the order can be checked: new speech has to be listed ahead of an asset that
  // was already there.
  store::MediaAssetRecord older;
  older.id = "media-older";
  older.source = "imported";
  older.exists = true;
  ASSERT_TRUE(persistence::with_store_mut(*world.voice.state, [&](store::AppStore& store) { store.media_assets = {older}; }));

  // The second format is a path in disguise. Both rounds must give an .mp3 directly in the tts
  // folder, so the requested text must not shape the file's location.
  for (const char* format : {"mp3", "../../../../escape"}) {
    auto spoken = world.speak(Json{{"runtimeBypass", true},
                                   {"input", "你好"},
                                   {"voiceId", "male-qn-qingse"},
                                   {"audio_setting", {{"format", format}}}});
    ASSERT_TRUE(spoken) << format << ": " << spoken.error();
    const fs::path path((*spoken)["path"].get<std::string>());
    EXPECT_EQ(path.parent_path(), world.voice.workspace / "media" / "generated" / "tts") << format;
    EXPECT_TRUE(path.filename().string().starts_with("tts-")) << path;
    EXPECT_EQ(path.extension(), ".mp3") << path;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(world.voice.media_assets().front().id, (*spoken)["asset"]["id"]);
  }
  // Two spoken files plus the seeded one; the older asset has moved to the end.
  ASSERT_EQ(world.voice.media_assets().size(), 3u);
  EXPECT_EQ(world.voice.media_assets().back().id, "media-older");
  EXPECT_FALSE(fs::exists(world.voice.workspace / "escape.mp3"));
  const auto seen = world.voice.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer stored-key");
}

// The session's active media task refuses a voice that is not the task's, before any
// synthesis, direct or queued; the refusal object is the error text.
TEST(VoiceChannelSpeech, ActiveTaskRefusesAnotherVoiceBeforeAnything) {
  SpeechChannelWorld world;
  store::ChatSessionRecord session;
  session.id = "chat-1";
  // The task's voice sits under the task's subject, and that is the value the requested voiceId is
  // compared with.
  session.metadata = Json{{"activeMediaTask", {{"taskId", "task-1"}, {"subject", {{"voiceId", "task-voice"}}}}}};
  ASSERT_TRUE(persistence::with_store_mut(*world.voice.state,
                                          [&](store::AppStore& store) { store.chat_sessions = {session}; }));

  // With the bypass the speech would run at once, without it as a job. Either way the call itself
  // must fail, not a job later on.
  for (const Json& bypass : {Json(true), Json(false)}) {
    auto refused = world.speak(Json{{"runtimeBypass", bypass},
                                    {"sessionId", "chat-1"},
                                    {"voiceId", "other-voice"},
                                    {"input", "你好"}});
    ASSERT_FALSE(refused);
    // Parsing without exceptions turns an error that is not JSON into a discarded value, so the
    // next check fails and prints the text instead of throwing.
    const Json refusal = Json::parse(refused.error().message(), nullptr, false);
    ASSERT_TRUE(refusal.is_object()) << refused.error();
    EXPECT_EQ(refusal["code"], "VOICE_SPEECH_VOICE_MISMATCH");
    EXPECT_EQ(refusal["activeTask"]["voiceId"], "task-voice");
    EXPECT_TRUE(refusal.contains("suggestedFix"));
  }
  // The owner session names the session as well.
  auto owner = world.speak(Json{{"ownerSessionId", "chat-1"}, {"voiceId", "other-voice"}, {"input", "你好"}});
  ASSERT_FALSE(owner);
  EXPECT_NE(owner.error().message().find("VOICE_SPEECH_VOICE_MISMATCH"), std::string::npos) << owner.error();
  // Checked before the last call of the test, which is accepted and may add a request and an asset
  // of its own.
  EXPECT_TRUE(world.voice.requests().empty());
  EXPECT_TRUE(world.voice.media_assets().empty());
  // Only "voiceId" is compared with the task's voice.
  EXPECT_TRUE(world.speak(Json{{"sessionId", "chat-1"}, {"voice_id", "other-voice"}, {"input", "你好"}}));
}

TEST(VoiceChannelSpeech, QueuedSpeechKindFollowsTheSegments) {
  SpeechChannelWorld world;
  struct Case {
    Json payload;
    std::string kind;
  };
  // The number of segments decides: none or one gives "audio", two give "audio_sequence". An
  // absent bypass flag queues just as false does.
  for (const Case& c : {Case{Json{{"runtimeBypass", false}, {"input", "a"}, {"voiceId", "v"}}, "audio"},
                        Case{Json{{"segments", {{{"text", "a"}}}}, {"voiceId", "v"}}, "audio"},
                        Case{Json{{"segments", {{{"text", "a"}}, {{"text", "b"}}}}, {"voiceId", "v"}},
                             "audio_sequence"}}) {
    auto queued = world.speak(c.payload);
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ((*queued)["kind"], c.kind) << c.payload.dump();
    EXPECT_EQ((*queued)["status"], "queued");
  }
}

// A waited speech job answers with its final audio; a negative time-out is the default.
TEST(VoiceChannelSpeech, WaitedSpeechAnswersWithTheFinalAudio) {
  SpeechChannelWorld world;
  auto waited = world.speak(
      Json{{"input", "你好"}, {"voiceId", "male-qn-qingse"}, {"waitForCompletion", true}, {"timeoutMs", -1}});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ((*waited)["success"], true);
  EXPECT_EQ((*waited)["status"], "completed");
  // Plain input without segments counts as 0 segments, not 1.
  EXPECT_EQ((*waited)["segmentCount"], 0);
  EXPECT_TRUE((*waited)["message"].get<std::string>().starts_with("Speech synthesis completed."));
  const Json& audio = (*waited)["finalAudio"];
  // The relative path starts below the workspace's media folder, while "path" can be opened as it
  // stands.
  EXPECT_TRUE(audio["relativePath"].get<std::string>().starts_with("generated/tts/tts-")) << audio.dump();
  EXPECT_TRUE(fs::exists(audio["path"].get<std::string>())) << audio.dump();
  EXPECT_EQ(audio["asset"]["id"], world.voice.media_assets().front().id);
  // Waiting for the job must not make the gateway speak the text a second time.
  EXPECT_EQ(world.voice.requests().size(), 1u);
}

}  // namespace
}  // namespace vantor::commands::voice
