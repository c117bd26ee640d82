/*
 * Runs the background transcription of a note's video end to end against a stubbed speech service,
 * and checks its retry and file rules separately. Ingesting a note with a video starts the job,
 * which posts to the stub, updates meta.json, writes transcript.md on success and sends events.
 * Since the job runs on its own, the tests poll the process-wide log for its final line before
 * they look at results. The stub answers from plan, and held can block it to keep a job running.
 */
#include "knowledge/note_transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "knowledge/entry_dispatch.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kJobMp4DataUrl = "data:video/mp4;base64,AAAAGGZ0eXBpc29t";

std::string read_job_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses without exceptions: a missing or incomplete file gives a discarded value, which the
// timeout message below can still print.
Json read_job_meta(const fs::path& folder) {
  return Json::parse(read_job_file(folder / "meta.json"), nullptr, false);
}

// A workspace whose transcription service is a loopback stub answering each request
// with the next planned status (the last one repeats), and an application handle that
// carries the state, as the running program's does.
class NoteTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)debug_logs();  // logging runs before the first job logs
    // Waits of 1 ms between attempts let the retry tests finish quickly. The setting is made
    // through a free function, so TearDown resets it.
    set_note_transcription_waits({1ms, 1ms, 1ms});
    stub.server().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock hold(mutex);
      // The wait gives up the mutex while blocked, so release() can take it. Afterwards the lock
      // also covers the request count and the plan.
      released.wait(hold, [&] { return !held; });
      // With a plan of four, requests 0 to 3 take their own entries and request 4 gets the last
      // one again. plan must not be empty when a request arrives, or size() - 1 would wrap around.
      const std::size_t index = std::min<std::size_t>(requests++, plan.size() - 1);
      res.status = plan[index].first;
      res.set_content(plan[index].second, "application/json");
    });
    stub.server().set_keep_alive_max_count(1);  // no idle connection delays the stub's stop
    stub.start();
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()},
                          {"transcription_endpoint", stub.base_url() + "/v1"},
                          {"transcription_model", "whisper-1"},
                          {"debug_log_enabled", true}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // Releases even when a test stopped early with held still true; otherwise a handler would wait
  // for good and the stub could not stop.
  void TearDown() override {
    release();
    set_note_transcription_waits({});
  }

  // The flag changes under the mutex so that a handler about to wait can't miss it. Notifying
  // after the unlock lets the woken handler take the mutex at once.
  void release() {
    {
      std::lock_guard hold(mutex);
      held = false;
    }
    released.notify_all();
  }

  // Ingests a note with a video and answers its folder; the job starts by itself.
  fs::path ingest_video_note(const std::string& external_id) {
    KnowledgeEntryIngestRequest request;
    request.kind = "xhs-video";
    request.source.external_id = external_id;
    request.content.title = "视频笔记";
    request.assets.video_url = kJobMp4DataUrl;
    auto answer = ingest_entry(app.get(), *state, request);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    EXPECT_EQ((*answer)["requestedActions"]["autoTranscribe"], true);
    return home.root() / "ws" / "knowledge" / "redbook" / (*answer)["entryId"].get<std::string>();
  }

  // Waits for the job's last log line (nothing of the test is touched after it) and
  // answers the note's meta.json then.
  Json wait_for_final_meta(const fs::path& folder) {
    // The folder's name is the note id. The log is shared by the whole process and matched by
    // prefix, so each test needs an external id of its own that doesn't begin another one: a line
    // left by an earlier test would end the wait too soon.
    const std::string id = folder.filename().string();
    // 1000 rounds of 10 ms give the job about ten seconds before the test fails.
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& line : debug_logs()) {
        if (line.find("background transcription completed: noteId=" + id) != std::string::npos ||
            line.find("background transcription failed: noteId=" + id) != std::string::npos) {
          return read_job_meta(folder);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the job did not finish: " << read_job_meta(folder).dump() << "\n"
                  << fmt::format("{}", fmt::join(debug_logs(), "\n"));
    return Json();
  }

  // The job's trace lines go to the log: the recent records of the process's log.
  static std::vector<std::string> debug_logs() {
    // The static's initializer runs once per process, so logging is set up by the first caller and
    // later calls just read.
    static const bool started = [] {
      testing::TempHome* logs = new testing::TempHome();  // outlives every test of the process
      return logging::initialize_logging(logs->root() / "Vantor", Json::object()).has_value();
    }();
    EXPECT_TRUE(started);
    // Reads a window of 500 recent lines; a job's final line has to be still inside it when the
    // poll comes round.
    return logging::recent_value(500)["lines"].get<std::vector<std::string>>();
  }

  testing::TempHome home;
  testing::StubServer stub;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;
  std::mutex mutex;
  std::condition_variable released;
  // Guarded by the mutex together with requests. The tests set held and plan before they ingest,
  // when no job can be calling the stub.
  bool held = false;
  std::size_t requests = 0;
  std::vector<std::pair<int, std::string>> plan;
};

TEST_F(NoteTranscriptionTest, RetriesAGatewayErrorAndCompletesOnTheSecondAttempt) {
  // The service's own three tries of attempt 1 meet 502; attempt 2 succeeds.
  plan = {{502, "bad gateway"}, {502, "bad gateway"}, {502, "bad gateway"}, {200, R"({"text":"你好，世界"})"}};
  const fs::path folder = ingest_video_note("video-ok");
  const Json meta = wait_for_final_meta(folder);
  EXPECT_EQ(meta["transcriptionStatus"], "completed");
  // Counts attempts of the job, not HTTP requests: four requests were made, but the first three
  // belong to attempt 1.
  EXPECT_EQ(meta["transcriptionAttempt"], 2);
  EXPECT_EQ(meta["transcriptionMaxAttempts"], 3);
  // Stays true on a completed note, so this key alone doesn't tell that something failed; the
  // status does.
  EXPECT_EQ(meta["transcriptionRetryable"], true);
  EXPECT_EQ(meta["transcriptionError"], nullptr);
  EXPECT_EQ(meta["transcriptFile"], "transcript.md");
  EXPECT_EQ(meta["title"], "视频笔记");  // the note's own keys survive
  EXPECT_EQ(read_job_file(folder / "transcript.md"), "你好，世界");
  const auto updates = recorder->payloads_of("knowledge:note-updated");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back(), Json({{"hasTranscript", true}, {"noteId", "knowledge-video-ok"},
                                  {"transcriptionStatus", "completed"}}));
  // The downloaded-or-not upload left nothing in the temporary folder.
  const fs::path tmp = home.root() / "Vantor" / "tmp";
  // The folder may never have been created, which is as good as empty.
  EXPECT_TRUE(!fs::exists(tmp) || fs::is_empty(tmp));
}

TEST_F(NoteTranscriptionTest, AFinalErrorFailsAfterOneAttemptAndASecondStartIsRefused) {
  plan = {{404, "SOURCE FILE NOT FOUND"}};
  // Has to be set before the ingest, because the job starts during it and could finish before the
  // second start is made.
  held = true;  // keep attempt 1 waiting so the second start meets a running job
  const fs::path folder = ingest_video_note("video-missing");
  spawn_note_transcription_processing(*app, "knowledge-video-missing", "视频笔记", (folder / "video.mp4").string(),
                                      folder.string());
  release();
  const Json meta = wait_for_final_meta(folder);
  EXPECT_EQ(meta["transcriptionStatus"], "failed");
  EXPECT_EQ(meta["transcriptionAttempt"], 1);
  EXPECT_EQ(meta["transcriptionRetryable"], false);
  EXPECT_EQ(meta["transcriptionError"], "转写接口 HTTP 404: SOURCE FILE NOT FOUND");
  // A single request proves two things: this 404 is repeated neither within the attempt nor by a
  // further one, and the refused second start never reached the service.
  EXPECT_EQ(requests, 1u);
  const auto logs = debug_logs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.find("background transcription already active: noteId=knowledge-video-missing") != std::string::npos;
  }));
  const auto updates = recorder->payloads_of("knowledge:note-updated");
  EXPECT_EQ(updates.back()["transcriptionStatus"], "failed");
  EXPECT_EQ(updates.back()["hasTranscript"], false);
}

TEST(NoteTranscriptionRules, RetryAutoStartAndTranscriptFile) {
  // The kind and the service's words decide; the words of the text alone do not.
  ErrorFacts missing_file;
  // The service's status and words travel as facts beside the text. With them this 404 is final,
  // whereas the last case below has telling words in its text alone and is still retried.
  missing_file.http_status = 404;
  missing_file.provider_message = "x SOURCE FILE NOT FOUND y";
  // A blank error gives no reason to try again.
  EXPECT_FALSE(should_retry_note_transcription_error(Error("  ")));
  EXPECT_FALSE(should_retry_note_transcription_error(
      Error("转写接口 HTTP 404: x SOURCE FILE NOT FOUND y", ErrorKind::outside_failure, missing_file)));
  EXPECT_FALSE(should_retry_note_transcription_error(Error("未找到可用的视频源: /x", ErrorKind::not_found)));
  EXPECT_FALSE(should_retry_note_transcription_error(Error("未配置音频转写接口", ErrorKind::unconfigured)));
  EXPECT_TRUE(should_retry_note_transcription_error(Error("转写接口 HTTP 502: bad gateway")));
  EXPECT_TRUE(should_retry_note_transcription_error(Error("a text that says 未找到可用的视频源")));

  const std::optional<std::string> none;
  const std::optional<std::string> video = "/v.mp4";
  // An earlier failure doesn't stop a new automatic start, but a job in progress does. So does an
  // existing transcript, whether given as text or as a file name, and a false last flag.
  EXPECT_TRUE(should_auto_transcribe_knowledge_video(none, video, none, std::string("failed"), true));
  EXPECT_FALSE(should_auto_transcribe_knowledge_video(none, video, none, std::string("processing"), true));
  EXPECT_FALSE(should_auto_transcribe_knowledge_video(none, video, none, none, false));
  EXPECT_FALSE(should_auto_transcribe_knowledge_video(std::string("t"), video, none, none, true));
  EXPECT_FALSE(should_auto_transcribe_knowledge_video(none, video, std::string("transcript.md"), none, true));

  // The camelCase key wins as soon as it is present: its blank value gives no file, and the
  // snake_case name beside it is not consulted.
  EXPECT_EQ(note_transcript_file_from_meta(Json{{"transcriptFile", " "}, {"transcript_file", "a.md"}}), std::nullopt);
  EXPECT_EQ(note_transcript_file_from_meta(Json{{"transcript_file", " a.md "}}), "a.md");
  // Transcript text without a file name leads to the default name.
  EXPECT_EQ(note_transcript_file_from_meta(Json{{"transcript", "text"}}), "transcript.md");
}

TEST_F(NoteTranscriptionTest, TranscribeRefusesNonMediaAndMissingSources) {
  const fs::path text = home.root() / "notes.txt";
  std::ofstream(text) << "not a video";
  // The file exists but isn't media, and gets the same message as a missing one. The zero request
  // count at the end shows that sources are refused before any upload.
  EXPECT_EQ(transcribe_note_media_source(*state, "n", text.string()).error().message(), "未找到可用的视频源: " + text.string());
  EXPECT_EQ(transcribe_note_media_source(*state, "n", "/no/such/clip.mp4").error().message(),
            "未找到可用的视频源: /no/such/clip.mp4");
  EXPECT_EQ(transcribe_note_media_source(*state, "n", "  ").error().message(), "缺少可转录的视频来源");
  EXPECT_EQ(requests, 0u);
}

TEST_F(NoteTranscriptionTest, PersistingForAMissingOrFolderlessNote) {
  auto missing = persist_note_transcript(app.get(), *state, "nope", "t");
  ASSERT_TRUE(missing);
  // An unknown note is not an error of the call: the result holds a value, and the failure is told
  // inside it by success and error.
  EXPECT_EQ(*missing, Json({{"error", "笔记不存在"}, {"success", false}}));
}

}  // namespace
}  // namespace vantor::knowledge
