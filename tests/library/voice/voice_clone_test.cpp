/*
 * Runs clone_voice against a local fake gateway and checks the outcome where it shows: the
 * returned JSON, the subject's stored voice, the voices deleted on the gateway and the stderr log.
 * A test that needs the gateway registers its routes on a VoiceWorld, starts it with settings,
 * stores subjects if the case has an owner, and then makes the call. CloneGateway keeps the
 * multipart uploads it is sent, so that a test can inspect them once the call has returned. The
 * last tests need no gateway: they cover the choice of target model, the normalizing of gateway
 * answers and the reading of request payloads.
 */
#include "voice_service/voice_clone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "voice_service/clone_fixtures.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_clone_support.h"
#include "voice_world.h"

namespace vantor::voice_service {
namespace {

// A refused payload is recorded as a failure but does not stop the test, since the ASSERT macros
// cannot be used in a function that returns a value. The default request is handed back so that
// the caller has something to work with.
VoiceCloneRequest clone_request(const Json& payload) {
  auto request = read_voice_clone_request(payload);
  EXPECT_TRUE(request) << request.error();
  return request ? *request : VoiceCloneRequest{};
}

namespace fs = std::filesystem;

using clone_fixtures::wav_format;
using clone_fixtures::write_file;
using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

// Holds neither an endpoint nor an API key. Tests that start the world with it still see "Bearer
// stored-key" arrive, so those two come from world.start when its second argument is left out.
const Json kCloneSettings{{"voice_clone_model", "speech-02-voice-clone"}, {"voice_tts_model", "speech-02"}};

// What the clone endpoint received in its multipart form.
struct CloneUpload {
  // Sorted by name, so a comparison with an expected map does not depend on the order in which the
  // form parts were sent.
  std::map<std::string, std::string> fields;
  std::string file_name;
  std::string file_type;
  std::string file_bytes;
  // The header of the whole request, which must name the multipart form; file_type is the type
  // given for the file part alone.
  std::string content_type;
};

// The route handler keeps a pointer to this object, so it has to stay in place for as long as
// clone requests can arrive.
struct CloneGateway {
  std::mutex guard;
  std::vector<CloneUpload> uploads;

  // The handler runs long after serve has returned, which is why status, body and type are
  // captured by value. A second upload gets the same answer, and so the same voice id, as the
  // first.
  void serve(VoiceWorld& world, int status, std::string body, std::string type = "application/json") {
    world.route("POST", "/v1/audio/voices/clone", [this, status, body, type](const httplib::Request& request,
                                                                             httplib::Response& res) {
      CloneUpload upload;
      upload.content_type = request.get_header_value("Content-Type");
      // The text fields arrive among the files too. The part named "file" is taken out as the
      // sample and the rest go into fields, so an unexpected field is caught by comparing the
      // whole map.
      for (const auto& [name, part] : request.files) {
        if (name == "file") {
          upload.file_name = part.filename;
          upload.file_type = part.content_type;
          upload.file_bytes = part.content;
        } else {
          upload.fields[name] = part.content;
        }
      }
      {
        // httplib calls handlers on its own worker threads, so the vector is locked while an
        // upload is added.
        std::lock_guard hold(guard);
        uploads.push_back(std::move(upload));
      }
      res.status = status;
      res.set_content(body, type);
    });
    // Accepts the deletion of any non-empty id, so the clean-up of replaced or stale voices
    // succeeds in tests that use this gateway.
    world.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
    });
  }
};

// The sample path does not exist and the endpoint is a port where no gateway was started. Getting
// the configuration message instead of a file or connection error shows that the settings are
// examined first.
TEST(VoiceClone, ConfigurationIsCheckedBeforeTheSample) {
  struct Case {
    Json settings;
    Json payload;
    std::string error;
  };
  const std::string missing = "/nowhere/sample.mp3";
  // The cases lack the API key, the clone model and the TTS model in turn. In the third the
  // payload does name a targetTtsModel, yet the blank configured model is still refused: the
  // payload does not stand in for the setting.
  for (const Case& c : {
           Case{Json{{"voice_endpoint", "http://127.0.0.1:1"}, {"voice_clone_model", "c"}, {"voice_tts_model", "t"}},
                Json{{"samplePath", missing}}, "voice clone requires an API key"},
           Case{Json{{"voice_endpoint", "http://127.0.0.1:1"}, {"voice_api_key", "k"}, {"voice_tts_model", "t"}},
                Json{{"samplePath", missing}},
                "voice clone model is not configured; choose a voice clone model in Settings first"},
           Case{Json{{"voice_endpoint", "http://127.0.0.1:1"}, {"voice_api_key", "k"}, {"voice_clone_model", "c"},
                     {"voice_tts_model", "   "}},
                Json{{"samplePath", missing}, {"targetTtsModel", "speech-02"}},
                "voice clone target TTS model is not configured; choose a TTS model in Settings first"},
       }) {
    VoiceWorld world;
    // The first case depends on there being no API key, hence the false here, unlike the tests
    // that rely on the stored key.
    world.start(c.settings, false);
    auto answer = clone_voice(nullptr, *world.state, clone_request(c.payload));
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().message(), c.error);
  }
}

// A video sample of an owner subject: the gateway gets the converted WAV, the subject's
// voice record takes the new voice and the voice it replaces is deleted on the gateway.
TEST(VoiceClone, VideoSampleIsUploadedAsWavWrittenBackAndTheOldVoiceDeleted) {
  VoiceWorld world;
  CloneGateway gateway;
  // The answer uses the gateway's snake_case names and a numeric created_at; the checks below
  // expect camelCase keys with the number kept as it is.
  gateway.serve(world, 200, R"({"voice_id":"new-voice","status":"ready","created_at":1700000000})");
  world.start(kCloneSettings);
  // The old voice belongs to speech-02, the model the new clone also targets, so the new voice
  // takes its place and the old one is due for deletion.
  world.set_subjects({subject_with_voice("s1", "Ann",
                                         Json{{"voiceId", "old-voice"}, {"targetTtsModel", "speech-02"}})});
  // The payload gives no name, so the voice is named after the file without its extension: "Ann
  // talk.mov" becomes "Ann talk". The space shows that the stem is used unchanged.
  const fs::path video = world.home.root() / "clips" / "Ann talk.mov";
  clone_fixtures::make_video_with_audio(video);

  ::testing::internal::CaptureStderr();
  auto answer = clone_voice(nullptr, *world.state,
                            clone_request(Json{{"samplePath", video.string()}, {"ownerAssetId", "s1"}, {"language", "zh"}}));
  // The capture is ended before the first ASSERT. Google Test allows one stderr capture at a time,
  // so returning early with it still open would break the next test that starts one.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();

  ASSERT_EQ(gateway.uploads.size(), 1u);
  const CloneUpload& upload = gateway.uploads[0];
  EXPECT_TRUE(upload.content_type.starts_with("multipart/form-data")) << upload.content_type;
  // The uploaded name is that of the converted file, not of the user's video.
  EXPECT_TRUE(upload.file_name.starts_with("vantor-") && upload.file_name.ends_with("-voice-clone.wav"))
      << upload.file_name;
  EXPECT_EQ(upload.file_type, "audio/wav");
  // Parsed from the bytes that reached the gateway, so the conversion itself is checked and not
  // just the declared type. The expected result is mono at 24000 Hz.
  auto format = wav_format(upload.file_bytes);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->channels, 1);
  EXPECT_EQ(format->sample_rate, 24000u);
  // Comparing the whole map also proves that no further field is sent. The payload names no target
  // model; the clone model speech-02-voice-clone without its suffix gives speech-02.
  EXPECT_EQ(upload.fields, (std::map<std::string, std::string>{{"language", "zh"},
                                                                {"model", "speech-02-voice-clone"},
                                                                {"name", "Ann talk"},
                                                                {"target_tts_model", "speech-02"}}));
  // Index 0 is the clone request, because the old voice is deleted after the new one exists.
  EXPECT_EQ(world.requests().at(0).authorization, "Bearer stored-key");

  EXPECT_EQ((*answer)["samplePath"], video.string());
  EXPECT_EQ((*answer)["ownerAssetId"], "s1");
  EXPECT_EQ((*answer)["success"], true);
  // An answer that was written back has no "stale" key at all, rather than one set to false.
  EXPECT_FALSE(answer->contains("stale"));
  EXPECT_EQ((*answer)["raw"]["voice_id"], "new-voice");
  const Json& voice = (*answer)["voice"];
  EXPECT_EQ(voice["voiceId"], "new-voice");
  EXPECT_EQ(voice["name"], "Ann talk");
  EXPECT_EQ(voice["createdAt"], 1700000000);
  EXPECT_EQ(voice["cloneModel"], "speech-02-voice-clone");
  EXPECT_EQ(voice["targetTtsModel"], "speech-02");
  EXPECT_EQ(voice["provider"], "minimax");

  // Read again from the store, so these checks cover what was persisted and not what the call
  // returned.
  const store::SubjectRecord stored = world.subjects().at(0);
  ASSERT_TRUE(stored.voice);
  EXPECT_EQ((*stored.voice)["voiceId"], "new-voice");
  // The new id is stored twice, at the top of the voice record and under voiceMappings with the
  // target model as its key. Both have to agree.
  EXPECT_EQ((*stored.voice)["voiceMappings"]["speech-02"]["voiceId"], "new-voice");
  EXPECT_EQ(world.deleted_voice_ids(), std::vector<std::string>{"old-voice"});

  EXPECT_NE(log.find("[vantor][voice_clone][request] voice clone request model=speech-02-voice-clone "
                     "target_tts_model=speech-02 {"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[vantor][voice_clone][success] voice clone completed"), std::string::npos) << log;
  EXPECT_NE(log.find("[vantor][voice_clone][cleanup_replaced_voice] deleted replaced voice id for subject=s1 "
                     "target_tts_model=speech-02"),
            std::string::npos)
      << log;
  // The log repeats request details, but the API key must not be among them.
  EXPECT_EQ(log.find("stored-key"), std::string::npos);
}

// A job that no longer owns the subject's voice: its new voice is deleted again and the
// record keeps what the newer job wrote.
TEST(VoiceClone, SupersededJobDeletesItsVoiceAndLeavesTheSubject) {
  VoiceWorld world;
  CloneGateway gateway;
  // Differs from the previous test in two ways that must both be accepted: status 201 instead of
  // 200, and the id nested as data.voiceId.
  gateway.serve(world, 201, R"({"data":{"voiceId":"late-voice"}})");
  world.start(kCloneSettings);
  world.set_subjects({subject_with_voice("s1", "Ann", nullptr)});
  // Makes job-new the owner of the subject's voice before any clone runs. The first clone below
  // carries job-old and therefore finds that the voice is no longer its own.
  ASSERT_TRUE(patch_subject_voice_queued(*world.state, "s1", "job-new", clone_request(Json{{"targetTtsModel", "speech-02"}})));
  // A copy of the queued record, compared as a whole later, so that a change to any of its keys
  // would show.
  const Json before = *world.subjects().at(0).voice;
  const fs::path sample = world.home.root() / "a.wav";
  // Twelve bytes with no audio in them. The clone is expected to succeed all the same, so the test
  // relies on a .wav sample being passed on without decoding.
  write_file(sample, "RIFF....WAVE");

  ::testing::internal::CaptureStderr();
  auto answer = clone_voice(nullptr, *world.state,
                            clone_request(Json{{"samplePath", sample.string()},
                                 {"subjectId", "s1"},
                                 {"jobId", "job-old"},
                                 {"targetTtsModel", "speech-02"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  // Losing ownership is not an error: the call succeeds, marks the answer stale and still reports
  // the voice that was made.
  EXPECT_EQ((*answer)["stale"], true);
  EXPECT_EQ((*answer)["voice"]["voiceId"], "late-voice");
  EXPECT_EQ((*answer)["voice"]["status"], "ready");
  EXPECT_EQ((*answer)["voice"]["language"], nullptr);
  EXPECT_EQ(world.deleted_voice_ids(), std::vector<std::string>{"late-voice"});
  EXPECT_EQ(*world.subjects().at(0).voice, before);
  EXPECT_NE(log.find("[vantor][voice_clone][cleanup_stale_voice] deleted stale voice clone result for subject=s1"),
            std::string::npos)
      << log;

  // The job that does own it writes back.
  auto owner = clone_voice(nullptr, *world.state,
                           clone_request(Json{{"samplePath", sample.string()},
                                {"subjectId", "s1"},
                                {"jobId", "job-new"},
                                {"targetTtsModel", "speech-02"}}));
  // The fake hands out the id late-voice again, so the write-back is recognised by that id
  // appearing in the mapping for speech-02.
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_FALSE(owner->contains("stale"));
  EXPECT_EQ((*world.subjects().at(0).voice)["voiceMappings"]["speech-02"]["voiceId"], "late-voice");
}

// Covers a refusal by status and two 200 answers that lack a usable id. In each case the subject
// keeps its voice and no deletion is sent.
TEST(VoiceClone, GatewayRefusalsAndAnswersWithoutIdChangeNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // In the third case "id" alone is not taken as the voice id of a clone answer, although a voice
  // listing does accept that key.
  for (const Case& c : {Case{400, "bad sample", "voice clone failed with HTTP 400 Bad Request: bad sample"},
                        Case{200, "{}", "voice clone response did not include voice_id"},
                        Case{200, R"({"id":"only-id"})", "voice clone response did not include voice_id"}}) {
    // A fresh world for each case keeps the requests and the subject record of one from counting
    // in the next.
    VoiceWorld world;
    CloneGateway gateway;
    gateway.serve(world, c.status, c.body, c.status == 400 ? "text/plain" : "application/json");
    world.start(kCloneSettings);
    world.set_subjects({subject_with_voice("s1", "Ann", Json{{"voiceId", "kept"}})});
    const fs::path sample = world.home.root() / "a.mp3";
    write_file(sample, "mp3");
    ::testing::internal::CaptureStderr();
    // The owner is given as assetId here, another spelling of ownerAssetId. With an owner present,
    // a wrong write-back would overwrite "kept".
    auto answer = clone_voice(nullptr, *world.state, clone_request(Json{{"samplePath", sample.string()}, {"assetId", "s1"}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer) << c.body;
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_EQ((*world.subjects().at(0).voice)["voiceId"], "kept");
    EXPECT_TRUE(world.deleted_voice_ids().empty());
    // The upstream log entry is checked for the refused status alone; the other two cases did get
    // a 200 from the gateway.
    if (c.status == 400) {
      EXPECT_NE(log.find("[vantor][voice_clone][upstream_error] voice clone upstream failed status=400 Bad Request"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find(R"("httpStatus":400)"), std::string::npos) << log;
      EXPECT_NE(log.find(R"("upstreamBody":"bad sample")"), std::string::npos) << log;
    }
  }
}

// Without an owner, or with the write-back switched off by a boolean, no subject changes
// and nothing is deleted; a same-id answer deletes nothing either.
TEST(VoiceClone, WriteBackOnlyForAnOwnerWithoutAFalseFlag) {
  // The three calls share one world and their order matters: the record must still say "old" after
  // the second call for the third to prove that it wrote.
  VoiceWorld world;
  CloneGateway gateway;
  gateway.serve(world, 200, R"({"voice_id":"same-voice"})");
  world.start(kCloneSettings);
  // The gateway returns the id that the subject already has, so the id cannot reveal a write. The
  // status does: "old" stays until a write-back replaces it with "ready", the value used when the
  // gateway names none.
  world.set_subjects({subject_with_voice("s1", "Ann", Json{{"voiceId", "same-voice"}, {"ttsModel", "speech-02"},
                                                           {"status", "old"}})});
  const fs::path sample = world.home.root() / "a.m4a";
  write_file(sample, "m4a");
  const Json base{{"samplePath", sample.string()}};

  auto no_owner = clone_voice(nullptr, *world.state, clone_request(base));
  ASSERT_TRUE(no_owner) << no_owner.error();
  EXPECT_EQ((*no_owner)["ownerAssetId"], nullptr);

  Json off = base;
  off["ownerAssetId"] = "s1";
  off["write_back"] = false;
  auto skipped = clone_voice(nullptr, *world.state, clone_request(off));
  ASSERT_TRUE(skipped) << skipped.error();
  // The owner is still reported when the write-back is off; the flag affects the record, not the
  // answer.
  EXPECT_EQ((*skipped)["ownerAssetId"], "s1");
  EXPECT_EQ((*world.subjects().at(0).voice)["status"], "old");

  off.erase("write_back");
  auto written = clone_voice(nullptr, *world.state, clone_request(off));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*world.subjects().at(0).voice)["status"], "ready");
  // Old and new id are equal after the last call. Deleting the replaced voice here would remove
  // the one just stored.
  EXPECT_TRUE(world.deleted_voice_ids().empty());
}

// When a key and a path are both given, the key wins. The path points nowhere, so the call could
// not succeed if the file were opened.
TEST(VoiceClone, SampleKeyIsSentAsJsonAndThePathIsNotRead) {
  VoiceWorld world;
  world.route("POST", "/v1/audio/voices/clone", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"voice_id":"kv"})", "application/json");
  });
  // The target is taken from the clone model: lower-cased and without its suffix it gives
  // cosyvoice-v3.5-plus, which wins over the configured speech-02.
  world.start(Json{{"voice_clone_model", "CosyVoice-V3.5-Plus-Voice-Clone"}, {"voice_tts_model", "speech-02"}});
  auto answer = clone_voice(nullptr, *world.state,
                            clone_request(Json{{"sample_file_key", " key-1 "}, {"samplePath", "/nowhere/x.mp3"}, {"name", "N"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["sampleFileKey"], "key-1");
  EXPECT_FALSE(answer->contains("samplePath"));
  EXPECT_EQ((*answer)["voice"]["provider"], "cosyvoice");
  EXPECT_EQ((*answer)["voice"]["targetTtsModel"], "cosyvoice-v3.5-plus");
  const auto seen = world.requests();
  // One request in all: with no owner there is no earlier voice to delete.
  ASSERT_EQ(seen.size(), 1u);
  // The clone model goes out in its original letter case, while the derived target is lower case.
  // The key is sent trimmed.
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"model", "CosyVoice-V3.5-Plus-Voice-Clone"},
                                             {"name", "N"},
                                             {"sample_file_key", "key-1"},
                                             {"target_tts_model", "cosyvoice-v3.5-plus"}}));
}

// A clone from a managed sample key: the JSON body names the key, a late job's voice
// is deleted again without a success, and the owning job's voice is mapped into the
// subject and replaces (and deletes) the earlier voice of that model.
TEST(VoiceClone, ManagedKeyCloneWritesBackOrIsDroppedAsStale) {
  VoiceWorld world;
  // Numbers the voices so that managed-1 and managed-2 tell the two clones apart. It is atomic
  // because the handler runs on a server thread.
  std::atomic<int> made{0};
  world.route("POST", "/v1/audio/voices/clone", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"voice_id", "managed-" + std::to_string(++made)}, {"language", "zh"}}.dump(),
                    "application/json");
  });
  world.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
  });
  world.start(kCloneSettings);
  // The mapping and the record around it both name job-new as the owner, so a clone with job-old
  // is late.
  const Json mapping{{"voiceId", "old-voice"}, {"jobId", "job-new"}, {"targetTtsModel", "speech-02"}};
  world.set_subjects({subject_with_voice("s1", "Ann", Json{{"status", "queued"}, {"jobId", "job-new"},
                                                           {"voiceMappings", {{"speech-02", mapping}}}})});
  const Json base{{"sampleFileKey", "uploads/ann.wav"}, {"ownerAssetId", "s1"}, {"language", "zh"}};

  Json late = base;
  late["jobId"] = "job-old";
  ::testing::internal::CaptureStderr();
  auto stale = clone_voice(nullptr, *world.state, clone_request(late));
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_EQ((*stale)["sampleFileKey"], "uploads/ann.wav");
  EXPECT_EQ(world.deleted_voice_ids(), std::vector<std::string>{"managed-1"});
  // The mapping must be exactly the one stored above, with old-voice still in it.
  EXPECT_EQ((*world.subjects().at(0).voice)["voiceMappings"]["speech-02"], mapping);
  // A stale result is logged as a clean-up and not as a success.
  EXPECT_EQ(log.find("[vantor][voice_clone][success]"), std::string::npos) << log;
  EXPECT_NE(log.find("[vantor][voice_clone][cleanup_stale_voice] deleted stale voice clone result for subject=s1 "
                     "target_tts_model=speech-02"),
            std::string::npos)
      << log;

  Json owner = base;
  owner["jobId"] = "job-new";
  ::testing::internal::CaptureStderr();
  auto written = clone_voice(nullptr, *world.state, clone_request(owner));
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written->contains("stale"));
  const auto seen = world.requests();
  // The requests so far are the first clone, the deletion of managed-1, the second clone and the
  // deletion of old-voice. Index 2 is therefore the clone of the owning job.
  ASSERT_GE(seen.size(), 3u);
  // No "name" field is expected. With a managed key and no name in the payload none is made up,
  // whereas an uploaded file lends its own name.
  EXPECT_EQ(Json::parse(seen[2].body), (Json{{"language", "zh"},
                                             {"model", "speech-02-voice-clone"},
                                             {"sample_file_key", "uploads/ann.wav"},
                                             {"target_tts_model", "speech-02"}}));
  const Json voice = *world.subjects().at(0).voice;
  EXPECT_EQ(voice["status"], "ready");
  EXPECT_EQ(voice["voiceId"], "managed-2");
  EXPECT_EQ(voice["sampleFileKey"], "uploads/ann.wav");
  EXPECT_EQ(voice["voiceMappings"]["speech-02"]["voiceId"], "managed-2");
  EXPECT_EQ(voice["voiceMappings"]["speech-02"]["provider"], "minimax");
  // Deletions in order of arrival: the stale voice of the first call, then the voice replaced by
  // the second.
  EXPECT_EQ(world.deleted_voice_ids(), (std::vector<std::string>{"managed-1", "old-voice"}));
  // The success is logged once the write-back and its clean-up are done.
  const auto cleanup = log.find("[vantor][voice_clone][cleanup_replaced_voice]");
  const auto success = log.find("[vantor][voice_clone][success] voice clone completed model=speech-02-voice-clone "
                                "target_tts_model=speech-02");
  ASSERT_NE(cleanup, std::string::npos) << log;
  ASSERT_NE(success, std::string::npos) << log;
  EXPECT_LT(cleanup, success);
  // The search starts at the success entry, so the key mentioned in an earlier request entry does
  // not satisfy it.
  EXPECT_NE(log.find(R"("sampleFileKey":"uploads/ann.wav")", success), std::string::npos) << log;
}

TEST(VoiceCloneTarget, PayloadWinsElseDerivedFromTheCloneModel) {
  struct Case {
    Json payload;
    const char* clone;
    const char* configured;
    const char* target;
  };
  // "Speech-02-Voice-Clone-voice-clone" loses both suffixes and becomes speech-02, and a bare
  // "-voice-clone" leaves an empty target. cosyvoice-v2 has no suffix and maps to
  // cosyvoice-v3.5-plus, not to the configured model. other-model falls back to the configured
  // name, trimmed but with its case kept. my-clone with MY-CLONE configured gives an empty target,
  // while my-model with MY-MODEL gives MY-MODEL, so matching names alone are not the reason.
  for (const Case& c : {
           Case{Json::object(), "CosyVoice-V3.5-Plus-Voice-Clone", "speech-02", "cosyvoice-v3.5-plus"},
           Case{Json::object(), "Speech-02-Voice-Clone-voice-clone", "x", "speech-02"},
           Case{Json::object(), "-voice-clone", "x", ""},
           Case{Json::object(), "cosyvoice-v2", "speech-02", "cosyvoice-v3.5-plus"},
           Case{Json::object(), "other-model", "  Speech-02  ", "Speech-02"},
           Case{Json::object(), "my-clone", "MY-CLONE", ""},
           Case{Json::object(), "my-model", "MY-MODEL", "MY-MODEL"},
           Case{Json{{"ttsModel", " t1 "}, {"tts_model", "t2"}}, "cosyvoice-x-voice-clone", "y", "t1"},
       }) {
    EXPECT_EQ(clone_target_tts_model(clone_request(c.payload).target_tts_model, c.clone, c.configured), c.target)
        << c.clone;
  }
}

TEST(VoiceCloneAnswer, NormalizedFromIdAliasesAndDataObject) {
  // The id sits inside "data" with spaces around it. It comes out trimmed under both spellings,
  // and the name falls back to the second argument because the answer has none.
  auto from_data = normalize_voice_response(Json{{"data", {{"voiceId", " v1 "}}}}, std::string("Fallback"));
  ASSERT_TRUE(from_data);
  EXPECT_EQ((*from_data)["voiceId"], "v1");
  EXPECT_EQ((*from_data)["voice_id"], "v1");
  EXPECT_EQ((*from_data)["name"], "Fallback");
  EXPECT_EQ((*from_data)["language"], nullptr);
  EXPECT_EQ((*from_data)["status"], "ready");
  // The gateway gave no creation time, so one is filled in as a string; a time that is given is
  // kept.
  EXPECT_TRUE((*from_data)["createdAt"].is_string());

  // The blank voice_id is passed over in favour of voiceId, and no fallback name is needed because
  // voiceName is present.
  auto aliases = normalize_voice_response(
      Json{{"voice_id", ""}, {"voiceId", "v2"}, {"voiceName", "VN"}, {"createdAt", "c"}, {"status", "training"}},
      std::nullopt);
  ASSERT_TRUE(aliases);
  EXPECT_EQ((*aliases)["voiceId"], "v2");
  EXPECT_EQ((*aliases)["name"], "VN");
  EXPECT_EQ((*aliases)["createdAt"], "c");
  EXPECT_EQ((*aliases)["status"], "training");

  // An answer that is not an object yields no voice.
  EXPECT_FALSE(normalize_voice_response(Json::array(), std::nullopt));
}

// The clone request's spellings: the first that gives a value wins, texts trimmed and
// blank ones passed over; the write-back flag of the first spelling given.
TEST(VoiceCloneRequestReader, SpellingsInOrder) {
  // Mixes the spellings so that each field has something to pass over: a blank assetId before
  // subjectId, a number under "sample-path", and two write-back flags that disagree.
  const auto request = clone_request(Json{{"sampleFilePath", " b.wav "}, {"filePath", "c.wav"}, {"assetId", " "},
                                          {"subjectId", "s2"}, {"sample_file_key", "k"}, {"tts_model", "t2"},
                                          {"writeBack", false}, {"write_back", true}, {"timeoutMs", -5},
                                          {"model", " m "}, {"sample-path", 7}});
  EXPECT_EQ(request.sample_path, "b.wav");
  EXPECT_EQ(request.queued_sample_path, "b.wav");
  EXPECT_EQ(request.owner_id, "s2");
  EXPECT_EQ(request.sample_file_key, "k");
  EXPECT_EQ(request.target_tts_model, "t2");
  // writeBack comes before write_back, so its false wins over the later true.
  EXPECT_EQ(request.write_back, false);
  // A negative timeout counts as not given.
  EXPECT_EQ(request.timeout_ms, std::nullopt);
  // Unlike the other texts, the queued models keep their original keys and their spaces: " m " is
  // not trimmed.
  EXPECT_EQ(request.queued_models, (Json{{"model", " m "}, {"tts_model", "t2"}}));
  EXPECT_EQ(clone_request(Json{{"write_back", true}}).write_back, true);
  // A flag of another kind counts as missing, so the next spelling gives the value.
  EXPECT_EQ(clone_request(Json{{"writeBack", "no"}, {"write_back", true}}).write_back, true);
  EXPECT_EQ(read_voice_clone_request(Json("just text")).error().message(), "请求参数应为 JSON 对象");
}

}  // namespace
}  // namespace vantor::voice_service
