/*
 * Runs the audio and video sequence workers against a loopback gateway and a real workspace on
 * disk, then compares job rows, artifact rows, events and files with what a run should leave. A
 * test leases a job, may change the stub's answers or hook, and calls the worker directly, so the
 * outcome is settled when the call returns. The stub's counters show how many provider calls a
 * path made. Media is made and probed with ffmpeg and ffprobe, so durations and codecs are
 * measured on the joined files. The remaining tests call the helpers directly: format choice,
 * segment generation, merging, leftover removal and segment paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <mutex>

#include <httplib.h>

#include "base/base64.h"
#include "media_runtime/audio_sequence_files.h"
#include "media_runtime/audio_sequence_worker.h"
#include "media_runtime/job_store.h"
#include "library/media_workers/media_worker_world.h"
#include "media_runtime/sequence_leftovers.h"
#include "media_runtime/video_sequence_files.h"
#include "media_runtime/video_sequence_worker.h"
#include "media_runtime/video_worker_world.h"
#include "media_runtime/workers.h"
#include "support/stub_server.h"

namespace vantor::media_runtime::sequence_worker_tests {

namespace fs = std::filesystem;
using worker_world::attempt_id_of;
using worker_world::MediaWorkerWorld;

// Reads the container's duration as a bare number of seconds. Empty output from the probe counts
// as 0.0, so the caller's comparison fails with a readable value instead of std::stod throwing.
double sequence_probe_seconds(const fs::path& file) {
  const std::string out = video_world::run_media_program(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()});
  return out.empty() ? 0.0 : std::stod(out);
}

// `stream` is an ffprobe stream specifier such as "a:0" or "v:0". The program's trailing newline
// is kept, which is why callers compare with "mp3\n" and not "mp3".
std::string sequence_probe_codec(const fs::path& file, const std::string& stream) {
  return video_world::run_media_program({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                         "stream=codec_name", "-of", "default=nw=1:nk=1", file.string()});
}

// One second of a 440 Hz mono tone in the container of `extension`, made once each, as
// a speech gateway answers when asked for that format.
const std::string& sequence_tone(const std::string& extension) {
  // The lock covers the ffmpeg run as well as the map, so two server threads asking for the same
  // extension cannot write the same temporary file. The returned reference stays valid after the
  // lock is released, because std::map does not move its elements when others are inserted.
  static std::mutex guard;
  static std::map<std::string, std::string> made;
  std::lock_guard hold(guard);
  auto found = made.find(extension);
  if (found != made.end()) return found->second;
  // The process id keeps test processes running at the same time from overwriting each other's
  // tone. The extension matters too: ffmpeg picks the container from it.
  const auto file = fs::temp_directory_path() / ("vantor-sequence-tone-" + std::to_string(::getpid()) + "." + extension);
  video_world::run_media_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                  "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-ac", "1", file.string()});
  std::string read = video_world::read_file_bytes(file);
  fs::remove(file);
  return made.emplace(extension, std::move(read)).first->second;
}

// A workspace under a folder whose name holds a single quote (every concat list line
// then carries one), with a speech gateway and a video provider on loopback.
class MediaSequenceWorkers : public MediaWorkerWorld {
 protected:
  // Routes are registered before the gateway starts, and the settings take its base URL
  // afterwards. The handlers read the fixture's fields when a request arrives, so a test can
  // change an answer after construction, between worker calls.
  MediaSequenceWorkers() {
    workspace = home.home() / "o'neil's ws";
    // One request per connection: no idle keep-alive connection is left for the stub to wait on
    // when it stops.
    gateway.server().set_keep_alive_max_count(1);
    gateway.server().Post("/v1/audio/speech", [this](const httplib::Request&, httplib::Response& res) {
      ++speech_calls;
      // The hook gets the call's number, counted from 1, and runs before the answer is sent. The
      // worker is still waiting at that point, so a status the hook writes is in the database
      // before the worker receives this segment's audio.
      if (on_speech) on_speech(speech_calls);
      const std::string format = speech_format;
      res.set_content(sequence_tone(format), format == "mp3" ? "audio/mpeg" : "audio/wav");
    });
    gateway.server().Post("/v1/videos/generations/async", [this](const httplib::Request&, httplib::Response& res) {
      ++video_submits;
      res.set_content(video_answer.dump(), "application/json");
    });
    gateway.server().Get(R"(/v1/tasks/(.+))", [this](const httplib::Request&, httplib::Response& res) {
      // The count runs for the whole test, not per task: the first poll says "processing" and
      // later ones say "succeeded", whatever the task id. A second task in the same test is
      // therefore ready on its first poll.
      ++video_polls;
      const Json answer = video_polls == 1
                              ? Json{{"status", "processing"}}
                              : Json{{"status", "succeeded"}, {"video_url", gateway.base_url() + "/files/v.mp4"}};
      res.set_content(answer.dump(), "application/json");
    });
    gateway.server().Get("/files/v.mp4", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(video_world::test_mp4_bytes(), "video/mp4");
    });
    gateway.start();
    // The voice endpoint ends in a slash and the video endpoint does not; requests built from
    // either form have to reach the /v1 routes registered above.
    auto set = persistence::with_store_mut(*state, [&](store::AppStore& store) {
      store.settings["workspace_dir"] = workspace.string();
      store.settings["voice_endpoint"] = gateway.base_url() + "/v1/";
      store.settings["voice_api_key"] = "stored-key";
      store.settings["voice_tts_model"] = "speech-02";
      store.settings["video_endpoint"] = gateway.base_url() + "/v1";
      store.settings["video_model"] = "stub-model";
      store.settings["video_api_key"] = "video-key";
    });
    EXPECT_TRUE(set);
    // The default answer carries the video inline as base64, so a submit finishes without polling.
    // Tests that need a task replace it with a task id.
    video_answer = Json{{"data", Json::array({Json{{"b64_json", encode_base64(video_world::test_mp4_bytes())}}})}};
  }

  // Lists the job's artifact rows by creation time; rows created at the same time are ordered by
  // their id. The leftovers test compares two such lists to see which rows were removed.
  std::vector<std::string> artifact_kinds(const std::string& job_id) {
    auto connection = db();
    SQLite::Statement query(*connection,
                            "SELECT kind FROM media_job_artifacts WHERE job_id = ? ORDER BY created_at, artifact_id");
    query.bind(1, job_id);
    std::vector<std::string> kinds;
    while (query.executeStep()) kinds.push_back(query.getColumn(0).getString());
    return kinds;
  }

  std::vector<std::string> event_types_of(const std::string& job_id) {
    std::vector<std::string> types;
    for (const auto& event : events(job_id)) types.push_back(event.type);
    return types;
  }

  fs::path workspace;
  testing::StubServer gateway;
  // The counters are atomic because the handlers raise them on the server's threads while the
  // test's own thread reads them.
  std::atomic<int> speech_calls{0};
  std::atomic<int> video_submits{0};
  std::atomic<int> video_polls{0};
  // Optional; when empty, speech is answered with no side effect. Set it before starting the
  // worker, since a handler thread calls it.
  std::function<void(int)> on_speech;
  // The container the gateway answers with, whatever format the request asked for. A test that
  // wants the two to agree sets it along with the job's responseFormat.
  std::string speech_format = "wav";
  Json video_answer;
};

// --- audio sequences -------------------------------------------------------------------

TEST_F(MediaSequenceWorkers, AudioSequencesJoinSpeechAndSilencesIntoWavAndMp3) {
  // The two segments use different spellings on purpose: a pause given as text and one as a
  // number, camelCase and snake_case keys, "input" and "text", and blanks around the second text.
  // The checks below expect the number 0.5 and the trimmed text.
  const Json segments = Json::array({Json{{"input", "第一段"}, {"pauseBeforeSeconds", "0.5"}, {"pause_after", 0.25},
                                          {"speed", 1.2}},
                                     Json{{"text", " 第二段 "}}});
  for (const std::string format : {"wav", "mp3"}) {
    const std::string job_id = "job-audio-" + format;
    speech_format = format;
    LoadedJob job = leased(job_id, "audio_sequence", "audio-sequence-submit",
                           Json{{"segments", segments}, {"voiceId", "v1"}, {"responseFormat", format}});
    run_audio_sequence_submit_worker(*app, job, slots);

    ASSERT_EQ(job_column(job_id, "status"), "completed") << attempt_column(attempt_id_of(job_id, 1), "last_error");
    const Json result = result_of(job_id);
    EXPECT_EQ(result["relativePath"], "generated/tts/" + job_id + "-sequence." + format);
    // Progress counts spoken segments only; the two silences put into the join are not segments.
    EXPECT_EQ(result["progress"], (Json{{"completedSegments", 2}, {"expectedSegments", 2}}));
    EXPECT_EQ(result["voiceId"], "v1");
    ASSERT_EQ(result["segments"].size(), 2u);
    EXPECT_EQ(result["segments"][0]["pauseBeforeSeconds"], 0.5);
    EXPECT_EQ(result["segments"][0]["speed"], 1.2);
    EXPECT_EQ(result["asset"]["providerTemplate"], "tts.sequence");
    // The joined asset's prompt is the trimmed segment texts, one per line, in speaking order.
    EXPECT_EQ(result["asset"]["prompt"], "第一段\n第二段");

    // silence 0.5 + speech 1 + silence 0.25 + speech 1
    const fs::path joined = result["path"].get<std::string>();
    EXPECT_NE(joined.string().find("o'neil's ws"), std::string::npos);
    // The tolerance leaves room for the padding that mp3 encoding adds at frame boundaries. Losing
    // either silence would shift the total by at least 0.25 seconds, which is still caught.
    EXPECT_NEAR(sequence_probe_seconds(joined), 2.75, 0.1) << format;
    EXPECT_EQ(sequence_probe_codec(joined, "a:0"), format == "wav" ? "pcm_s16le\n" : "mp3\n");
    // Each segment gets its own row as soon as it is done and the joined file comes last under a
    // different kind, so the order here shows the join ran after both segments.
    EXPECT_EQ(artifact_kinds(job_id), (std::vector<std::string>{"audio_segment", "audio_segment", "audio"}));
    EXPECT_EQ(event_types_of(job_id), (std::vector<std::string>{"segment_completed", "segment_completed", "completed"}));
    EXPECT_EQ(events(job_id)[1].message, "Speech segment 2/2 completed");
  }
  // Two formats with two segments each: silences are made without asking the gateway.
  EXPECT_EQ(speech_calls, 4);
  EXPECT_EQ(store_assets().size(), 2u);  // the joined files only; segments stay out of the library
  EXPECT_TRUE(slots_empty());
}

TEST_F(MediaSequenceWorkers, AudioSequenceCancelledMidwayStopsBeforeTheNextSegmentAndNoJoinIsMade) {
  LoadedJob job = leased("job-ac", "audio_sequence", "audio-sequence-submit",
                         Json{{"segments", Json::array({Json{{"input", "a"}}, Json{{"input", "b"}}, Json{{"input", "c"}}})},
                              {"voiceId", "v1"}});
  on_speech = [this](int call) {
    // The cancel arrives while segment 2 is being spoken. That segment is still stored and
    // counted, and the check before segment 3 ends the job, hence two calls, two artifacts and no
    // third request.
    if (call == 2) set_job_status("job-ac", "cancel_requested");
  };
  run_audio_sequence_submit_worker(*app, job, slots);
  EXPECT_EQ(job_column("job-ac", "status"), "cancelled");
  EXPECT_EQ(speech_calls, 2);
  EXPECT_EQ(artifact_kinds("job-ac"), (std::vector<std::string>{"audio_segment", "audio_segment"}));
  EXPECT_EQ(result_of("job-ac")["progress"]["completedSegments"], 2);
  // The request names no format, so the joined file would have had the default mp3 extension; that
  // is the name to look for.
  EXPECT_FALSE(fs::exists(workspace / "media" / "generated" / "tts" / "job-ac-sequence.mp3"));
}

TEST_F(MediaSequenceWorkers, AudioSequenceFailuresAreRetriedAndALostLeaseWritesNothing) {
  // A pause over ten seconds fails the run after the segment's speech; the stage retries.
  LoadedJob paused = leased("job-long", "audio_sequence", "audio-sequence-submit",
                            Json{{"segments", Json::array({Json{{"input", "a"}, {"pauseAfterSeconds", 10.0005}}})},
                                 {"voiceId", "v1"}});
  // 10.0005 is just over the limit, so the pause must be compared before any rounding to a coarser
  // unit such as whole milliseconds.
  run_audio_sequence_submit_worker(*app, paused, slots);
  EXPECT_EQ(job_column("job-long", "status"), "queued");
  EXPECT_EQ(attempt_column(attempt_id_of("job-long", 1), "last_error"),
            "audio sequence boundary pause must be <= 10 seconds");
  // No segment_completed comes before the retry event: the segment whose pause is refused is not
  // recorded, although its speech was fetched.
  EXPECT_EQ(event_types_of("job-long"), (std::vector<std::string>{"retry_audio_sequence_submit"}));
  EXPECT_EQ(log_lines().back(), "audio sequence submit failed: audio sequence boundary pause must be <= 10 seconds");

  // Lease recovery settles the job while the first segment is spoken: the worker writes
  // no segment, no completion and no retry over the failed job.
  LoadedJob job = leased("job-lost", "audio_sequence", "audio-sequence-submit",
                         Json{{"segments", Json::array({Json{{"input", "a"}}, Json{{"input", "b"}}})}, {"voiceId", "v1"}});
  // Plays the part of lease recovery through a separate connection. Both rows are changed: the job
  // is settled as failed, and the attempt loses its owner and expiry, so the running worker no
  // longer holds the lease when its audio arrives.
  on_speech = [this](int) {
    auto connection = db();
    connection->exec(
        "UPDATE media_jobs SET status = 'failed' WHERE job_id = 'job-lost';"
        "UPDATE media_job_attempts SET status = 'failed', lease_owner = NULL, lease_expires_at = NULL "
        "WHERE job_id = 'job-lost'");
  };
  run_audio_sequence_submit_worker(*app, job, slots);
  EXPECT_EQ(job_column("job-lost", "status"), "failed");
  EXPECT_TRUE(artifact_kinds("job-lost").empty());
  // An empty list also rules out a retry event. Requeuing here would bring back a job that another
  // party has already settled.
  EXPECT_TRUE(event_types_of("job-lost").empty());
  // The slot has to be given back on this path too, even though the worker may no longer write to
  // the job.
  EXPECT_TRUE(slots_empty());
}

TEST(MediaSequenceFormats, FormatTextsAndCodecArguments) {
  // The format is trimmed, matched without regard to case and mapped to a file extension: "AAC"
  // becomes m4a and "Opus" becomes ogg. A blank text falls through to the next key, as in the case
  // with responseFormat " " and response_format "wav". A number or an unsupported name such as
  // "pcm" ends in mp3.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"responseFormat", "audio/x-wav"}}, "wav"},
      {Json{{"format", "AAC"}}, "m4a"},
      {Json{{"response_format", "Opus"}}, "ogg"},
      {Json{{"audio_setting", {{"format", " FLAC "}}}}, "flac"},
      {Json{{"audio_setting", {{"format", 16000}}}}, "mp3"},
      {Json{{"responseFormat", " "}, {"response_format", "wav"}}, "wav"},
      {Json{{"format", "pcm"}}, "mp3"},
      {Json::object(), "mp3"},
  };
  for (const auto& [request, format] : cases) EXPECT_EQ(resolve_audio_sequence_format(request), format) << request.dump();
  // Here the match is exact: "WAV" in capitals gets the mp3 arguments. Pass the lower-case value
  // that resolve_audio_sequence_format returns, not the request's raw text.
  EXPECT_EQ(audio_sequence_codec_args("WAV"), (std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "128k"}));
  EXPECT_EQ(audio_sequence_codec_args("flac"), (std::vector<std::string>{"-c:a", "flac"}));
}

// --- video sequences -------------------------------------------------------------------

TEST_F(MediaSequenceWorkers, VideoSequenceSegmentsAreStoredThenJoinedIntoOneMp4) {
  // 30 seconds is split into two segments of 15, which gives the two submits and the per-segment
  // duration checked below.
  LoadedJob job = leased("job-vs", "video_sequence", "video-sequence-submit",
                         Json{{"prompt", "a red fox"}, {"durationSeconds", 30}, {"resolution", "1080p"}});
  auto outcome = run_video_sequence_submit_worker(*app, slots, job);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(job_column("job-vs", "status"), "completed");
  EXPECT_EQ(video_submits, 2);
  EXPECT_EQ(video_polls, 0);  // inline video needs no poll

  const Json result = result_of("job-vs");
  EXPECT_EQ(result["relativePath"], "generated/video-sequences/job-vs/final.mp4");
  EXPECT_EQ(result["segments"][1]["relativePath"], "generated/video-sequences/job-vs/segment-002.mp4");
  EXPECT_EQ(result["segments"][0]["metadata"]["durationSeconds"], 15);
  // The provider's answer is kept whole in the segment's metadata, inline video included.
  EXPECT_EQ(result["segments"][0]["metadata"]["providerResponse"], video_answer);
  const fs::path joined = result["path"].get<std::string>();
  EXPECT_NE(joined.string().find("o'neil's ws"), std::string::npos);
  // The joined length follows the stored clips, not the 30 seconds requested, because the stub
  // returns the same short clip for each segment.
  EXPECT_NEAR(sequence_probe_seconds(joined), 2.0, 0.2);  // two one-second segments
  EXPECT_EQ(sequence_probe_codec(joined, "v:0"), "h264\n");
  // The joined video is stored under the kind "media", not "video". Leftover removal relies on
  // that row to recognise a delivered run.
  EXPECT_EQ(artifact_kinds("job-vs"), (std::vector<std::string>{"video_segment", "video_segment", "media"}));
  EXPECT_EQ(event_types_of("job-vs"), (std::vector<std::string>{"segment_completed", "segment_completed", "completed"}));
  EXPECT_EQ(events("job-vs")[0].message, "Video segment 1/2 completed");

  const auto assets = store_assets();
  // Only the joined video enters the library, as with audio sequences; the two segments exist as
  // job artifacts alone.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].provider_template, "video.sequence");
  EXPECT_EQ(assets[0].size, "1080p");
  EXPECT_EQ(assets[0].relative_path, "generated/video-sequences/job-vs/final.mp4");
  const auto items = persistence::with_store(*state, [](const store::AppStore& store) { return store.work_items; }).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "video-generation");
  EXPECT_EQ(items[0].summary, "Vantor 已通过独立媒体 runtime 完成长视频拼接。");

  // One segment is an ordinary video job, not a sequence.
  LoadedJob again = leased("job-vs2", "video_sequence", "video-sequence-submit", Json{{"prompt", "p"}});
  // With no duration the request comes to a single segment. The refusal is handed back to the
  // caller as an error value.
  auto single = run_video_sequence_submit_worker(*app, slots, again);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "video sequence requires more than one segment");
}

TEST_F(MediaSequenceWorkers, VideoSequenceRerunRemovesOnlyWhatAnUndeliveredRunLeft) {
  LoadedJob job = leased("job-re", "video_sequence", "video-sequence-submit",
                         Json{{"prompt", "p"}, {"durationSeconds", 20}});
  ASSERT_TRUE(run_video_sequence_submit_worker(*app, slots, job));
  const fs::path first_final = result_of("job-re")["path"].get<std::string>();
  ASSERT_TRUE(fs::exists(first_final));
  const fs::path first_segment = workspace / "media" / "generated" / "video-sequences" / "job-re" / "segment-001.mp4";
  ASSERT_TRUE(fs::exists(first_segment));
  const fs::path work = workspace / ".vantor" / "media-runtime" / "video-sequences" / "job-re";
  // A successful run leaves its work folder behind, concat list included, so the removal below has
  // a real folder to clear.
  ASSERT_TRUE(fs::exists(work / "concat.txt"));
  const std::vector<std::string> delivered_kinds = artifact_kinds("job-re");

  // A later run that stored a segment and then died: its row comes after the delivered
  // video's, and one more of its rows names the delivered run's own segment file.
  const fs::path stray = workspace / "media" / "generated" / "video-sequences" / "job-re" / "stray.mp4";
  std::ofstream(stray) << "partial";
  {
    auto connection = db();
    ASSERT_TRUE(insert_artifact_with_connection(*connection, "job-re", "video_segment", std::nullopt, stray.string(),
                                                std::string("video/mp4"), std::nullopt, std::nullopt));
    // This row is newer than the delivered video but points at a file the delivered run still
    // needs. Removal has to drop the row and keep the file, so it cannot simply delete whatever
    // path a stale row names.
    ASSERT_TRUE(insert_artifact_with_connection(*connection, "job-re", "video_segment", std::nullopt,
                                                first_segment.string(), std::string("video/mp4"), std::nullopt,
                                                std::nullopt));
  }

  // Taken again by a new run of the stage: its first step clears that run's leftovers
  // and keeps what the delivered run handed over.
  {
    auto connection = db();
    // Puts the finished attempt back into a running state with a fresh expiry. The owner is the
    // worker id of this stage, the same stage the lease below is built for.
    SQLite::Statement again(*connection,
                            "UPDATE media_job_attempts SET status = 'submitting', lease_owner = ?, lease_expires_at = ? "
                            "WHERE job_id = 'job-re'");
    again.bind(1, worker_id_for_stage("video-sequence-submit"));
    again.bind(2, now_i64() + kStageLeaseMs);
    again.exec();
  }
  set_job_status("job-re", "submitting");
  // Loaded only after both updates, so the job handed to the lease and to the removal carries the
  // new state and not that of the finished run.
  LoadedJob taken = load("job-re");
  StageLease held(*app, taken, "video-sequence-submit");
  ASSERT_TRUE(held.claim().value());
  ASSERT_TRUE(remove_existing_video_sequence_artifacts(*state, taken));
  // Same kinds in the same order as before: both added rows are gone and the delivered run's three
  // rows remain.
  EXPECT_EQ(artifact_kinds("job-re"), delivered_kinds);
  EXPECT_TRUE(fs::exists(first_final));
  EXPECT_TRUE(fs::exists(first_segment));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(work));

  // A job that never delivered loses every row and file of the two kinds.
  {
    auto connection = db();
    // Without its "media" row the job looks as if it had never delivered, so the segments kept a
    // moment ago now count as leftovers. The call is otherwise the same as the one above.
    SQLite::Statement drop(*connection, "DELETE FROM media_job_artifacts WHERE job_id = 'job-re' AND kind = 'media'");
    drop.exec();
  }
  ASSERT_TRUE(remove_existing_video_sequence_artifacts(*state, taken));
  EXPECT_TRUE(artifact_kinds("job-re").empty());
  EXPECT_FALSE(fs::exists(first_segment));
}

TEST_F(MediaSequenceWorkers, VideoSegmentsPollATaskAndCancelsStopBetweenSegments) {
  // A task id is polled until the provider names the video.
  video_answer = Json{{"task_id", "t-1"}};
  LoadedJob job = leased("job-poll", "video_sequence", "video-sequence-submit", Json{{"prompt", "p"}});
  // The lambda returns the settings by value, so they can be used after the store access has
  // ended.
  const Json settings = persistence::with_store(*state, [](const store::AppStore& store) { return store.settings; }).value();
  auto video = run_video_segment_generation(settings, job, Json{{"prompt", "p"}, {"durationSeconds", 5}},
                                            std::chrono::milliseconds(10));
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->bytes, video_world::test_mp4_bytes());
  // One poll answered "processing" and one "succeeded". The stored provider response is the last
  // poll's answer, not the reply to the submit.
  EXPECT_EQ(video_polls, 2);
  EXPECT_EQ(video->provider_response["status"], "succeeded");

  // Given a file, the polled video streams into it instead of memory.
  fs::create_directories(workspace);
  const fs::path target = workspace / "segment-001.mp4";
  auto streamed = run_video_segment_generation(settings, job, Json{{"prompt", "p"}}, std::chrono::milliseconds(10),
                                               kVideoSequenceSegmentPollLimitMs, &target);
  ASSERT_TRUE(streamed) << streamed.error();
  // The result holds either the bytes or the file: with a target path the bytes stay empty and the
  // path is returned in `file`.
  EXPECT_TRUE(streamed->bytes.empty());
  EXPECT_EQ(streamed->file, std::optional<fs::path>(target));
  std::ifstream written(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(written)), {}), video_world::test_mp4_bytes());

  // No task id, no video: the Chinese task failure; a task never ready times out.
  video_answer = Json{{"status", "queued"}};
  auto missing = run_video_segment_generation(settings, job, Json{{"prompt", "p"}}, std::chrono::milliseconds(10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "视频片段任务创建失败：provider 未返回 taskId。");
  video_answer = Json{{"task_id", "t-2"}};
  // A limit of -1 ms has already run out when polling starts. The stub would report success by
  // now, so a normal limit could not show the timeout.
  auto late = run_video_segment_generation(settings, job, Json{{"prompt", "p"}}, std::chrono::milliseconds(10), -1);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "video sequence segment timed out while polling provider");
  auto retalk = run_video_segment_generation(settings, job, Json{{"prompt", "p"}, {"model", "videoretalk"}});
  ASSERT_FALSE(retalk);
  EXPECT_EQ(retalk.error().message(), "video sequence does not support VideoRetalk segments yet");

  // A cancel asked before the first segment ends the job cancelled, with no provider call.
  video_answer = Json{{"data", Json::array({Json{{"b64_json", encode_base64(video_world::test_mp4_bytes())}}})}};
  // Earlier parts of this test already submitted tasks, so the cancel is checked against the
  // current count and not against zero.
  const int submits_before = video_submits;
  LoadedJob cancelled = leased("job-vc", "video_sequence", "video-sequence-submit",
                               Json{{"prompt", "p"}, {"durationSeconds", 40}});
  set_job_status("job-vc", "cancel_requested");
  // A cancel is a normal end, not an error: the call succeeds and the job's status alone tells
  // what happened.
  ASSERT_TRUE(run_video_sequence_submit_worker(*app, slots, cancelled));
  EXPECT_EQ(job_column("job-vc", "status"), "cancelled");
  EXPECT_EQ(video_submits, submits_before);
}

TEST_F(MediaSequenceWorkers, VideoMergeFailuresDeleteTheTemporaryOutput) {
  // An empty list is refused with its own message instead of reaching ffmpeg, whose complaint
  // would say nothing about missing segments.
  auto empty = merge_video_sequence_with_ffmpeg(*app, *state, "job-m", 1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "video sequence has no segments to merge");
  const fs::path broken = workspace / "not-a-video.mp4";
  fs::create_directories(workspace);
  std::ofstream(broken) << "not a video";
  auto failed = merge_video_sequence_with_ffmpeg(*app, *state, "job-m", 1, {broken});
  ASSERT_FALSE(failed);
  // Only the prefix is compared, because what follows it depends on the failure being reported.
  EXPECT_EQ(failed.error().message().rfind("video sequence merge failed: ", 0), 0u) << failed.error();
  EXPECT_FALSE(fs::exists(workspace / "media" / "generated" / "video-sequences" / "job-m" / "final.tmp.mp4"));
  // The segment number is padded to at least three digits and longer numbers are kept whole: 7
  // gives 007, 1234 stays 1234. Attempt 1 has no suffix; attempt 3 adds "-attempt-3", so its file
  // does not overwrite that of the first attempt.
  EXPECT_EQ(video_sequence_segment_relative_path("J", 1, 7), "generated/video-sequences/J/segment-007.mp4");
  EXPECT_EQ(video_sequence_segment_relative_path("J", 1, 1234), "generated/video-sequences/J/segment-1234.mp4");
  EXPECT_EQ(video_sequence_segment_relative_path("J", 3, 7), "generated/video-sequences/J/segment-007-attempt-3.mp4");
}

}  // namespace vantor::media_runtime::sequence_worker_tests
