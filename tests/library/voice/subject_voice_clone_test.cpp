/*
 * Follows a saved subject through automatic voice cloning: spawn queues a job in the media
 * database, the dispatcher sends it to a stub clone endpoint, and the new voice id is written back
 * into the subject's record. AutoCloneWorld holds the endpoint's answers behind a gate, so a test
 * can look at the queued state before it calls open_gate and polls for the end. Job rows are read
 * straight from the database, and voices from the store. The last test needs no cloning and runs
 * voice patches against other writers of the same subjects.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "voice_service/clone_fixtures.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/subject_voice_clone.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "voice_service/subject_voice.h"
#include "voice_world.h"

namespace vantor::voice_service {
namespace {

namespace fs = std::filesystem;

using testing_world::subject_with_voice;
using testing_world::VoiceWorld;

// Both models end up in the job's request, and the TTS model is also the key under which the
// finished voice is mapped.
const Json kAutoCloneSettings{{"voice_clone_model", "speech-02-voice-clone"}, {"voice_tts_model", "speech-02"}};

// One stored media job, as the automatic clone left it.
struct StoredCloneJob {
  std::string job_id;
  std::string status;
  std::string source;
  std::string priority;
  // The request_json column, parsed, so that tests compare values and not text.
  Json request;
};

std::vector<StoredCloneJob> stored_clone_jobs(const AppState& state) {
  auto db = media_runtime::open_media_runtime_connection(state);
  // The ASSERT macros return without a value and cannot be used in a function that returns one, so
  // a failed connection is thrown and fails the test that way.
  if (!db) throw std::runtime_error(db.error().message());
  // Rows with an equal created_at are ordered by job_id, which makes the order repeatable but not
  // always the order of submission. The columns are read by position below, so both lists must
  // change together.
  SQLite::Statement query(**db,
                          "SELECT job_id, status, source, priority, request_json FROM media_jobs "
                          "WHERE kind = 'voice_clone' ORDER BY created_at, job_id");
  std::vector<StoredCloneJob> jobs;
  while (query.executeStep()) {
    jobs.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getString(),
                    query.getColumn(3).getString(), Json::parse(query.getColumn(4).getString())});
  }
  return jobs;
}

// Polls until `done` holds, for at most 30 seconds.
bool eventually(const std::function<bool()>& done) {
  // The steady clock keeps the limit right even when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look catches a state that was reached during the final sleep.
  return done();
}

// The world plus an application handle for the job store, and a clone endpoint that
// holds every request until the test opens its gate, then answers a new voice id.
struct AutoCloneWorld {
  // Declared first so that they outlive the stub's handlers.
  std::promise<void> gate;
  // A shared future lets several held requests wait on the one gate.
  std::shared_future<void> opened = gate.get_future().share();
  // Atomic because the stub may answer clone requests on several threads. The count follows the
  // order of answers, not of jobs.
  std::atomic<int> clones{0};
  bool gate_open = false;
  VoiceWorld world;
  std::shared_ptr<vantor::testing::EventRecorder> events = std::make_shared<vantor::testing::EventRecorder>();
  std::shared_ptr<state::ManagedAppHandle> app;

  explicit AutoCloneWorld(Json settings = kAutoCloneSettings, bool with_gateway = true) {
    world.route("POST", "/v1/audio/voices/clone", [this](const httplib::Request&, httplib::Response& res) {
      // The wait has a limit, so a test that never opens the gate cannot hold the handler for
      // good.
      opened.wait_for(std::chrono::seconds(30));
      res.set_content(Json{{"voice_id", "auto-" + std::to_string(++clones)}}.dump(), "application/json");
    });
    world.route("DELETE", R"(/v1/audio/voices/(.+))", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
    });
    world.start(std::move(settings), with_gateway);
    // The handle is built here and not in its initializer because it takes the world's state after
    // start.
    app = std::make_shared<state::ManagedAppHandle>(events, world.state);
  }
  // The gate opens first, so that no clone request is still held while the runtime stops. Both
  // steps run before the members that the handlers and jobs use are destroyed.
  ~AutoCloneWorld() {
    open_gate();
    media_runtime::stop_media_generation_runtime(*world.state);
  }

  void open_gate() {
    // A promise takes its value once and throws the second time. The flag lets a test open the
    // gate and the destructor call this again.
    if (!gate_open) gate.set_value();
    gate_open = true;
  }

  Result<void> spawn(const store::SubjectRecord& subject) {
    return media_runtime::spawn_subject_voice_clone_if_needed(*app, *world.state, subject);
  }

  // Reads the first subject's voice and gives null when it has none. The tests that use it
  // therefore store a single subject.
  Json voice() { return world.subjects().at(0).voice.value_or(Json()); }
};

TEST(SubjectVoiceAutoClone, ASavedSampleQueuesOneJobThatWritesItsVoiceBack) {
  AutoCloneWorld auto_clone;
  VoiceWorld& world = auto_clone.world;
  const fs::path sample = world.home.root() / "ann.wav";
  clone_fixtures::write_file(sample, "RIFF....WAVE");
  // The blanks around the language are there to be trimmed; the request below expects "zh".
  store::SubjectRecord subject = subject_with_voice("s1", "Ann", Json{{"language", " zh "}});
  subject.voice_path = sample.string();
  subject.video_path = "clip.mp4";  // the recording wins over the video
  world.set_subjects({subject});

  ASSERT_TRUE(auto_clone.spawn(subject));
  const std::vector<StoredCloneJob> jobs = stored_clone_jobs(*world.state);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].source, "generation_studio");
  EXPECT_EQ(jobs[0].priority, "interactive");
  // The whole object is compared, so an added or missing key fails too. The target model is
  // expected under both of its spellings.
  EXPECT_EQ(jobs[0].request, (Json{{"ownerAssetId", "s1"},
                                   {"samplePath", sample.string()},
                                   {"sampleSource", "voice"},
                                   {"name", "Ann"},
                                   {"writeBack", true},
                                   {"model", "speech-02-voice-clone"},
                                   {"targetTtsModel", "speech-02"},
                                   {"target_tts_model", "speech-02"},
                                   {"language", "zh"}}));
  // The gate is still closed, so no clone can have finished: the record names its job and sample
  // but has no voice id or mapping yet.
  const Json queued = auto_clone.voice();
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["jobId"], jobs[0].job_id);
  EXPECT_EQ(queued["sampleFilePath"], sample.string());
  EXPECT_TRUE(queued["updatedAt"].is_string());
  EXPECT_FALSE(queued.contains("voiceMappings"));
  EXPECT_FALSE(queued.contains("voiceId"));

  // The clone job runs through the dispatcher and writes its voice into the subject.
  auto_clone.open_gate();
  ASSERT_TRUE(eventually([&] {
    const Json voice = auto_clone.voice();
    return voice.contains("voiceMappings") && voice["voiceMappings"].contains("speech-02");
  })) << auto_clone.voice().dump();
  const Json ready = auto_clone.voice();
  EXPECT_EQ(ready["status"], "ready");
  EXPECT_EQ(ready["voiceMappings"]["speech-02"]["voiceId"], "auto-1");
  // The subject's voice and the job's row are separate records and may not change at the same
  // moment, so the row is polled on its own.
  EXPECT_TRUE(eventually([&] { return stored_clone_jobs(*world.state).at(0).status == "completed"; }));
}

// Saved twice before the first clone ends: two jobs; only the second, which owns the
// voice, writes back, and the first one's voice is deleted again.
TEST(SubjectVoiceAutoClone, ASecondSaveWhileQueuedSupersedesTheFirstJob) {
  AutoCloneWorld auto_clone;
  VoiceWorld& world = auto_clone.world;
  const fs::path sample = world.home.root() / "bo.mp3";
  clone_fixtures::write_file(sample, "ID3");
  store::SubjectRecord subject = subject_with_voice("s1", "Bo", nullptr);
  // With no recording set, the video becomes the sample, and the request says so in sampleSource.
  subject.video_path = sample.string();
  world.set_subjects({subject});

  ASSERT_TRUE(auto_clone.spawn(subject));
  // The stored subject is passed this time, whose record already carries the first job's id; the
  // second call replaces that id with its own.
  ASSERT_TRUE(auto_clone.spawn(world.subjects().at(0)));
  const std::vector<StoredCloneJob> jobs = stored_clone_jobs(*world.state);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].request["sampleSource"], "video");
  const Json latest = auto_clone.voice();
  const std::string second_job = latest["jobId"].get<std::string>();
  // The rows may share a created_at and then sort by id, so either of them can be the later job.
  EXPECT_TRUE(second_job == jobs[0].job_id || second_job == jobs[1].job_id);

  auto_clone.open_gate();
  // The superseded job also ends as "completed"; losing the voice is not a failure.
  ASSERT_TRUE(eventually([&] {
    const auto stored = stored_clone_jobs(*world.state);
    return stored.at(0).status == "completed" && stored.at(1).status == "completed";
  }));
  const Json voice = auto_clone.voice();
  EXPECT_EQ(voice["jobId"], second_job);
  const std::string kept = voice["voiceMappings"]["speech-02"]["voiceId"].get<std::string>();
  const std::vector<std::string> deleted = world.deleted_voice_ids();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_NE(deleted[0], kept);
  // The two jobs may be answered in either order. If the owning job is answered first, it keeps
  // "auto-1" and "auto-2" is deleted; otherwise it is the other way round.
  EXPECT_TRUE((kept == "auto-1" && deleted[0] == "auto-2") || (kept == "auto-2" && deleted[0] == "auto-1"));
}

TEST(SubjectVoiceAutoClone, NoJobWithoutSampleOrWhileAVoiceIsUsable) {
  AutoCloneWorld auto_clone;
  VoiceWorld& world = auto_clone.world;
  // The record as a whole says "failed", but its mapping for the configured speech-02 holds a
  // voice id, and that is enough to need no new clone.
  const Json mapped{{"status", "failed"},
                    {"voiceMappings", {{"speech-02", {{"voiceId", "have"}, {"targetTtsModel", "speech-02"}}}}}};
  struct Case {
    Json voice;
    bool with_sample;
  };
  for (const Case& c : {Case{nullptr, false}, Case{Json{{"status", "ready"}}, true},
                        Case{Json{{"status", "Queued"}}, true}, Case{Json{{"status", " done "}}, true},
                        Case{mapped, true}}) {
    store::SubjectRecord subject = subject_with_voice("s1", "Ann", c.voice);
    if (c.with_sample) subject.voice_path = "ann.wav";
    world.set_subjects({subject});
    ASSERT_TRUE(auto_clone.spawn(subject)) << c.voice.dump();
    // A skipped subject must keep its voice exactly as it was, with no status or time added.
    EXPECT_EQ(world.subjects().at(0).voice, subject.voice);
  }
  // Nothing removes rows between the cases, so one check at the end covers all five.
  EXPECT_TRUE(stored_clone_jobs(*world.state).empty());
}

TEST(SubjectVoiceAutoClone, ARefusedSubmissionMarksTheVoiceFailed) {
  AutoCloneWorld auto_clone;
  VoiceWorld& world = auto_clone.world;
  // The job store's folder cannot be made, so the submission fails.
  fs::create_directories(world.workspace / ".vantor");
  // A plain file under the folder's own name is what stops the folder from being made.
  clone_fixtures::write_file(world.workspace / ".vantor" / "media-runtime", "not a folder");
  store::SubjectRecord subject = subject_with_voice("s1", "Ann", Json{{"status", "failed"}, {"jobId", "old-job"}});
  subject.video_path = "clip.mp4";
  world.set_subjects({subject});

  // The call itself still succeeds; the failure shows in the subject's record alone.
  ASSERT_TRUE(auto_clone.spawn(subject));
  const Json voice = auto_clone.voice();
  EXPECT_EQ(voice["status"], "failed");
  // No new job exists, so the earlier job id stays in place.
  EXPECT_EQ(voice["jobId"], "old-job");
  EXPECT_FALSE(voice["lastError"].get<std::string>().empty());
  EXPECT_EQ(voice["voiceId"], nullptr);
  EXPECT_EQ(voice["voice_id"], nullptr);
}

// Voice patches and other writers of the subject list at the same time: every patch
// lands, and no edit made by another writer between a patch's copy and its write-back
// is lost.
TEST(SubjectVoicePatches, ConcurrentWritersLoseNothing) {
  VoiceWorld world;
  world.start();
  world.set_subjects({subject_with_voice("s1", "Ann", nullptr), subject_with_voice("s2", "Bo", nullptr)});
  constexpr int kPatches = 25;
  constexpr int kEdits = 150;
  // Set from three threads and read once after they are joined, which leaves the assertions to the
  // main thread.
  std::atomic<bool> failed{false};
  auto patcher = [&](const std::string& prefix) {
    for (int i = 0; i < kPatches; ++i) {
      // Each patch adds a key of its own, such as a0 or b24, so a lost patch shows as a missing
      // key and cannot be hidden by a later one.
      if (!patch_subject_voice_state(*world.state, "s1", Json{{prefix + std::to_string(i), i}})) failed = true;
    }
  };
  std::thread first(patcher, "a");
  std::thread second(patcher, "b");
  std::thread editor([&] {
    for (int i = 0; i < kEdits; ++i) {
      auto edited = persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
        // The edits also touch "s1", the subject being patched, so a patch that wrote back an
        // outdated copy of it would drop tags.
        for (store::SubjectRecord& subject : store.subjects) subject.tags.push_back(std::to_string(i));
      });
      if (!edited) failed = true;
    }
  });
  first.join();
  second.join();
  editor.join();
  ASSERT_FALSE(failed);

  const std::vector<store::SubjectRecord> subjects = world.subjects();
  ASSERT_EQ(subjects.size(), 2u);
  // One tag per edit makes 150 on both subjects, and the loop below looks for 2 x 25 = 50 patched
  // keys.
  EXPECT_EQ(subjects[0].tags.size(), static_cast<std::size_t>(kEdits));
  EXPECT_EQ(subjects[1].tags.size(), static_cast<std::size_t>(kEdits));
  const Json& voice = *subjects[0].voice;
  for (int i = 0; i < kPatches; ++i) {
    EXPECT_EQ(voice["a" + std::to_string(i)], i);
    EXPECT_EQ(voice["b" + std::to_string(i)], i);
  }
}

}  // namespace
}  // namespace vantor::voice_service
