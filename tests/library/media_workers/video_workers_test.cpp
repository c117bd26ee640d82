/*
 * Drives the video submit, poll and download workers against HTTP stubs on loopback, then reads
 * the outcome back from the job database, the media folder and the store. A stage runs either
 * inside the worker frame through run_video_stage, where a failure shows up in the job row, or as
 * a direct call of the worker body, where the returned error can be compared. On the full path one
 * job goes through submit, two polls and a download; the seed writes the first lease, and
 * world.lease must be called before each later stage because the submit leaves no lease owner
 * behind. The stubs record what reached them, so a test can also prove that a request was not made
 * or carried no key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/clock.h"
#include "media_runtime/runtime_http.h"
#include "media_runtime/video_artifacts.h"
#include "media_runtime/video_download_worker.h"
#include "media_runtime/video_poll_worker.h"
#include "media_runtime/video_submit_worker.h"
#include "media_runtime/video_worker_world.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "persistence/store_access.h"
#include "library/media_catalog.h"

namespace vantor::media_runtime::video_worker_tests {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class VideoWorkersAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
  }
};
// The initializer is what matters here: it registers the environment during static initialization,
// before RUN_ALL_TESTS starts. googletest takes ownership of the object, so nothing here deletes
// it, and the pointer itself is not read again.
[[maybe_unused]] ::testing::Environment* const kVideoWorkersAccesses =
    ::testing::AddGlobalTestEnvironment(new VideoWorkersAccesses);

using video_world::RouteLog;
using video_world::VideoWorld;

// --- metadata -------------------------------------------------------------------------

LoadedJob metadata_job(Json request) {
  // Just the id and the request are filled in. The provider, model and project stay at their
  // defaults, which the null checks on the metadata depend on.
  LoadedJob job;
  job.job.job_id = "job-m";
  job.job.request_json = std::move(request);
  return job;
}

// Pins the order in which a title is chosen: a text title first, even an empty one, then the start
// of the prompt, else null. The aspect ratio is copied with the JSON type it came in.
TEST(VideoArtifactMetadataObject, TitlePromptAspectRatioAndMissingJobFields) {
  std::string thirty;
  // The character takes three bytes in UTF-8, so this prompt is 90 bytes long. The expected title
  // keeps 24 characters, which is 72 bytes; a cut at 24 bytes would leave 8 characters and fail
  // the second case.
  for (int i = 0; i < 30; ++i) thirty += "视";
  std::string twenty_four;
  for (int i = 0; i < 24; ++i) twenty_four += "视";
  struct Case {
    Json request;
    Json title;
    Json aspect_ratio;
  };
  // In the fourth case the title is a number and there is no prompt to fall back on, so the title
  // is null. In the last one the request is not an object at all, and the metadata must still be
  // built, with nulls, instead of throwing.
  const Case cases[] = {
      {Json{{"title", ""}, {"prompt", "a cat"}}, "", nullptr},
      {Json{{"prompt", thirty}}, twenty_four, nullptr},
      {Json{{"prompt", "short"}, {"aspectRatio", 1.5}}, "short", 1.5},
      {Json{{"title", 7}, {"aspectRatio", "16:9"}}, nullptr, "16:9"},
      {Json("not an object"), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json metadata = create_video_artifact_metadata(metadata_job(c.request), "generated/a.mp4", "/m/generated/a.mp4",
                                                         "file:///m/generated/a.mp4", std::nullopt);
    // The size is the same for each of these requests: a field without a value is present as null,
    // not left out, so readers can rely on the key.
    EXPECT_EQ(metadata.size(), 16u) << c.request.dump();
    EXPECT_EQ(metadata["title"], c.title) << c.request.dump();
    EXPECT_EQ(metadata["aspectRatio"], c.aspect_ratio) << c.request.dump();
    for (const char* key : {"projectId", "provider", "model", "providerTemplate", "thumbnailUrl"}) {
      EXPECT_TRUE(metadata[key].is_null()) << key;
    }
    EXPECT_TRUE(metadata["id"].get<std::string>().starts_with("media-"));
    EXPECT_EQ(metadata["mimeType"], "video/mp4");
    // The test never creates a file at that path, so this flag is set by the function and is not
    // the result of looking at the disk.
    EXPECT_EQ(metadata["exists"], true);
  }
  // Two objects made in one millisecond still carry two ids.
  const Json first = create_video_artifact_metadata(metadata_job(Json::object()), "a", "b", "c", std::nullopt);
  const Json second = create_video_artifact_metadata(metadata_job(Json::object()), "a", "b", "c", std::nullopt);
  EXPECT_NE(first["id"], second["id"]);
}

// --- poll answers ---------------------------------------------------------------------

TEST(VideoPollAnswer, InlineThenUrlThenFailureStatusElsePending) {
  // Data and address sit in the same entry, so this case decides which one wins; the address is
  // then dropped from the answer, not kept as a second choice.
  const Json inline_and_url = Json::parse(R"({"data":[{"b64_json":"AAAA","url":"https://cdn.x/v.mp4"}]})");
  const VideoPollState inline_state = classify_video_poll_answer(inline_and_url);
  // The pointer refers into inline_state, so the state has to be a named variable that outlives
  // it. It is null when the variant holds another alternative, hence the ASSERT before it is read.
  auto ready = std::get_if<VideoPollReady>(&inline_state);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->inline_base64, "AAAA");
  EXPECT_FALSE(ready->download_url);

  // The address is also found outside the "data" list, here under "output".
  const VideoPollState by_url = classify_video_poll_answer(Json::parse(R"({"output":{"video_url":"https://cdn.x/v.mp4"}})"));
  ASSERT_TRUE(std::holds_alternative<VideoPollReady>(by_url));
  EXPECT_EQ(std::get<VideoPollReady>(by_url).download_url, "https://cdn.x/v.mp4");

  // A status address is where to ask, never the video.
  const VideoPollState status_only =
      classify_video_poll_answer(Json::parse(R"({"status":"running","extra":{"status_url":"https://api.x/t/1"}})"));
  EXPECT_TRUE(std::holds_alternative<VideoPollPending>(status_only));

  // Success without a video is not treated as an end: the job keeps polling, with the next poll
  // due 2500 ms later.
  const VideoPollState succeeded_without_video = classify_video_poll_answer(Json{{"status", "succeeded"}});
  ASSERT_TRUE(std::holds_alternative<VideoPollPending>(succeeded_without_video));
  // The clock is read again after the call, so the expected value is slightly late. Classified at
  // 10000 and checked at 10003, this compares 12500 with 12503, and the tolerance of 1000 ms
  // covers a slow machine.
  EXPECT_NEAR(static_cast<double>(std::get<VideoPollPending>(succeeded_without_video).next_poll_at),
              static_cast<double>(now_i64() + 2500), 1000.0);

  // The status is trimmed and lower-cased before it is matched, and that cleaned form is what
  // appears in the message.
  const VideoPollState cancelled = classify_video_poll_answer(Json{{"status", "  Cancelled "}});
  ASSERT_TRUE(std::holds_alternative<VideoPollFailed>(cancelled));
  EXPECT_EQ(std::get<VideoPollFailed>(cancelled).message, "video generation failed with status cancelled");

  // The provider's own text replaces the built sentence when the answer has one.
  const VideoPollState with_message = classify_video_poll_answer(Json{{"status", "FAILED"}, {"message", "quota"}});
  ASSERT_TRUE(std::holds_alternative<VideoPollFailed>(with_message));
  EXPECT_EQ(std::get<VideoPollFailed>(with_message).message, "quota");
}

// --- a provider on loopback -----------------------------------------------------------

// The shared client keeps connections for reuse; a stub that closes each one after its
// answer stops at once instead of waiting out an idle keep-alive.
void close_after_each_answer(testing::StubServer& stub) { stub.server().set_keep_alive_max_count(1); }

// Serves the submission, the task status (pending once, then the video URL) and the
// MP4 itself; counts every route.
struct VideoProvider {
  // The handlers capture this, so a provider must stay where it was constructed. They read the
  // answer and status fields when a request arrives, which lets a test change them between two
  // worker calls. Routes and the keep-alive limit are set before the server starts.
  VideoProvider() {
    server.server().Post("/v1/videos/generations/async", [this](const httplib::Request& request, httplib::Response& response) {
      submits.record(request);
      response.set_content(submit_answer.dump(), "application/json");
      response.status = submit_status;
    });
    server.server().Get(R"(/v1/tasks/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      polls.record(request);
      // The request is recorded first, so the count is already 1 during the first poll: that one
      // answers "processing" and later ones give the video address. The count belongs to the
      // provider, not to a task, so a second job polled on the same provider would get the address
      // at once.
      Json answer = polls.count == 1 ? Json{{"status", "processing"}}
                                     : Json{{"status", "succeeded"}, {"video_url", server.base_url() + "/files/v.mp4"}};
      response.set_content(answer.dump(), "application/json");
      response.status = poll_status;
    });
    server.server().Get("/files/v.mp4", [this](const httplib::Request& request, httplib::Response& response) {
      downloads.record(request);
      response.set_content(video_world::test_mp4_bytes(), "video/mp4");
    });
    close_after_each_answer(server);
    server.start();
  }
  // Ends in /v1 to match the routes above; the workers append /videos/generations/async or /tasks/
  // and the task id to it.
  std::string endpoint() const { return server.base_url() + "/v1"; }

  testing::StubServer server;
  // By default the submission is accepted with a task id, which sends the job to polling. Tests
  // that need another outcome replace this before they run the submit worker.
  Json submit_answer = Json{{"task_id", "task-1"}};
  int submit_status = 200;
  int poll_status = 200;
  RouteLog submits;
  RouteLog polls;
  RouteLog downloads;
};

using VideoBody = Result<void> (*)(const state::AppHandle&, const LoadedJob&);

// Runs one stage the way the dispatcher starts it: the worker frame around the body,
// holding the lease the seed (or `VideoWorld::lease`) wrote.
void run_video_stage(VideoWorld& world, const LoadedJob& job, std::string_view stage, VideoBody body) {
  // New, empty counters for each run: these tests look at the job, not at slot accounting. The
  // body's error goes to the frame and is not returned, so callers must load the job to see how
  // the stage ended.
  auto slots = std::make_shared<Guarded<RuntimeSlots>>();
  run_worker_frame(*world.app, job, slots, stage, [&](StageLease&) { return body(*world.app, job); });
}

// Asks ffprobe for the first video stream instead of trusting the file name. Bytes that are not a
// readable video yield no codec_type line, and the width ties the file to the sample the stub
// serves.
void expect_valid_mp4(const std::filesystem::path& file) {
  const std::string probe = video_world::run_media_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                            "-show_entries", "stream=codec_type,width,height", "-of",
                                                            "default=nw=1", file.string()});
  EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
}

// Each stage reads what the one before it left in the database, so the order of the runs is fixed
// and the job is loaded again after each one. The status goes from submitting to polling, stays
// there for one poll, then becomes downloading and completed.
TEST(VideoWorkerRoad, TaskIdPollsPendingThenDownloadsAValidMp4AndCompletes) {
  VideoProvider provider;
  VideoWorld world(provider.endpoint());
  const Json request{{"prompt", "a red kite over the sea"}, {"resolution", "720p"}, {"aspectRatio", "16:9"}};
  LoadedJob job = world.seed("job-road", "submitting", "video-submit", request);

  // Taken before the stage so that the poll time can be bounded from both sides. With 1000 here, a
  // transition at 1040 and the check at 1060, the stored 3540 must lie between 3500 and 3560.
  const std::int64_t before = now_i64();
  run_video_stage(world, job, "video-submit", &run_video_submit_worker);
  LoadedJob polling = world.load("job-road");
  EXPECT_EQ(polling.job.status, "polling");
  EXPECT_EQ(polling.attempt.provider_task_id, "task-1");
  // The move to polling gives the lease up; otherwise the job would still be owned by the submit
  // stage while it waits for a poll.
  EXPECT_FALSE(polling.attempt.lease_owner);
  ASSERT_TRUE(polling.attempt.next_poll_at);
  EXPECT_GE(*polling.attempt.next_poll_at, before + 2500);
  EXPECT_LE(*polling.attempt.next_poll_at, now_i64() + 2500);
  // The answer had no status address, and the key is still written, as null; at() would throw if
  // it were left out.
  EXPECT_EQ(polling.job.result_json->at("providerStatusUrl"), nullptr);
  EXPECT_EQ(provider.submits.authorizations.at(0), "Bearer video-key");

  // First poll: still pending; the result holds exactly the three pending keys.
  run_video_stage(world, world.lease("job-road", "video-poll"), "video-poll", &run_video_poll_worker);
  LoadedJob pending = world.load("job-road");
  EXPECT_EQ(pending.job.status, "polling");
  EXPECT_EQ(pending.job.result_json->size(), 3u);
  EXPECT_EQ(pending.job.result_json->at("providerTaskId"), "task-1");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(pending.job.result_json->at("lastResponse"), (Json{{"status", "processing"}}));

  // Second poll: the video URL moves the job to downloading.
  run_video_stage(world, world.lease("job-road", "video-poll"), "video-poll", &run_video_poll_worker);
  LoadedJob ready = world.load("job-road");
  EXPECT_EQ(ready.job.status, "downloading");
  // The address is kept in the job's result, where the separate download stage finds it.
  EXPECT_EQ(ready.job.result_json->at("downloadUrl"), provider.server.base_url() + "/files/v.mp4");

  run_video_stage(world, world.lease("job-road", "video-download"), "video-download", &run_video_download_worker);
  LoadedJob done = world.load("job-road");
  EXPECT_EQ(done.job.status, "completed");
  EXPECT_EQ(done.attempt.status, "completed");
  EXPECT_TRUE(done.job.completed_at);
  ASSERT_TRUE(done.job.result_json);
  EXPECT_EQ(done.job.result_json->size(), 3u);
  EXPECT_EQ(done.job.result_json->at("downloaded"), true);
  // A copy, because the catalog record is compared with it further down.
  const Json metadata = done.job.result_json->at("assets").at(0);
  const std::string relative = metadata["relativePath"];
  EXPECT_TRUE(relative.starts_with("generated/media-") && relative.ends_with(".mp4")) << relative;
  expect_valid_mp4(world.media_folder() / relative);
  EXPECT_EQ(provider.downloads.authorizations.at(0), "");  // the download carries no key

  // One event for each of the four stage runs, in order. Leasing and loading the job in between
  // add none.
  EXPECT_EQ(world.event_types("job-road"),
            (std::vector<std::string>{"submitted", "poll_pending", "ready_for_download", "completed"}));

  auto stored = persistence::with_store(*world.state, [&](const store::AppStore& store) {
    EXPECT_EQ(store.media_assets.size(), 1u);
    EXPECT_EQ(store.work_items.size(), 1u);
    // EXPECT_EQ records a failure and goes on, so this return keeps the reads of element 0 away
    // from an empty list.
    if (store.media_assets.empty() || store.work_items.empty()) return;
    const store::MediaAssetRecord& asset = store.media_assets[0];
    EXPECT_EQ(asset.id, metadata["id"]);
    // This size is the requested resolution, not a number of bytes.
    EXPECT_EQ(asset.size, "720p");
    EXPECT_EQ(asset.aspect_ratio, "16:9");
    EXPECT_EQ(asset.provider, "stub-video");
    EXPECT_TRUE(asset.content_hash);
    EXPECT_EQ(store.work_items[0].type, "video-generation");
    // The request has no title, so the work item is named after the prompt.
    EXPECT_EQ(store.work_items[0].title, "a red kite over the sea");
    EXPECT_EQ(store.work_items[0].metadata->at("jobId"), "job-road");
  });
  // Without this check, a store that could not be reached would skip the expectations in the
  // lambda and the test would still pass.
  EXPECT_TRUE(stored);
  EXPECT_TRUE(std::filesystem::exists(world.media_folder() / "catalog.json"));
}

TEST(VideoWorkerRoad, InlineBase64SkipsTheDownloadRequestAndBindsNoMissingProject) {
  VideoProvider provider;
  // Both inline data and a URL: the inline data wins and nothing is fetched.
  provider.submit_answer = Json{{"data", Json::array({Json{{"b64_json", encode_base64(video_world::test_mp4_bytes())},
                                                           {"url", provider.server.base_url() + "/files/v.mp4"}}})}};
  VideoWorld world(provider.endpoint());
  world.seed("job-inline", "submitting", "video-submit", Json{{"prompt", "tide"}});
  // Changes the row after the seed, so the submit stage below is given a freshly loaded job; the
  // one seed returned would not carry this project path.
  world.execute("UPDATE media_jobs SET video_project_path = '/nowhere/project.vpkg' WHERE job_id = 'job-inline'");

  run_video_stage(world, world.load("job-inline"), "video-submit", &run_video_submit_worker);
  LoadedJob ready = world.load("job-inline");
  EXPECT_EQ(ready.job.status, "downloading");
  // Null although the provider sent an address: the inline data was chosen at submission, so the
  // download stage has nothing to fetch.
  EXPECT_EQ(ready.job.result_json->at("downloadUrl"), nullptr);

  run_video_stage(world, world.lease("job-inline", "video-download"), "video-download", &run_video_download_worker);
  LoadedJob done = world.load("job-inline");
  EXPECT_EQ(done.job.status, "completed");  // the refused clip binding does not stop it
  EXPECT_EQ(provider.downloads.count, 0);
  expect_valid_mp4(world.media_folder() / done.job.result_json->at("assets").at(0)["relativePath"].get<std::string>());
}

// Goes through the worker frame because the frame is what looks for a pending cancel before it
// starts the body. The zero submit count proves that the body never reached the provider.
TEST(VideoWorkerRoad, CancelBeforeSubmitEndsCancelledWithoutACall) {
  VideoProvider provider;
  VideoWorld world(provider.endpoint());
  LoadedJob job = world.seed("job-cancel", "cancel_requested", "video-submit", Json{{"prompt", "x"}});
  run_video_stage(world, job, "video-submit", &run_video_submit_worker);
  LoadedJob after = world.load("job-cancel");
  EXPECT_EQ(after.job.status, "cancelled");
  EXPECT_EQ(after.job.cancel_reason, "User requested cancellation");
  EXPECT_EQ(provider.submits.count, 0);

  // The same for a poll and a download whose cancel came while they waited.
  world.seed("job-cancel-poll", "cancel_requested", "video-poll", Json::object(), "provider_task_id = 't'");
  // The job has a task id, so the zero poll count comes from the cancel and not from a job that
  // could not be polled anyway.
  run_video_stage(world, world.load("job-cancel-poll"), "video-poll", &run_video_poll_worker);
  EXPECT_EQ(world.job_status("job-cancel-poll"), "cancelled");
  EXPECT_EQ(provider.polls.count, 0);
}

// The body is called without the frame, which would turn a returned error into a retry or a failed
// job and hide its exact text.
TEST(VideoSubmitFailures, StatusErrorsMissingTaskIdAndNoProvider) {
  VideoProvider provider;
  VideoWorld world(provider.endpoint());

  for (int status : {404, 500}) {
    provider.submit_status = status;
    provider.submit_answer = Json{{"error", "nope"}};
    const std::string id = "job-http-" + std::to_string(status);
    auto outcome = run_video_submit_worker(*world.app, world.seed(id, "submitting", "video-submit", Json::object()));
    ASSERT_FALSE(outcome);
    // The error names the full address, the status code and the provider's body. Both 404 and 500
    // take this form on submission.
    EXPECT_EQ(outcome.error().message(), "[" + provider.endpoint() + "/videos/generations/async] HTTP " + std::to_string(status) +
                                   " {\"error\":\"nope\"}");
  }

  provider.submit_status = 200;
  provider.submit_answer = Json{{"status", "accepted"}};
  // An accepted submission without a task id is not a returned error: the body fails the job
  // itself and reports success, so the frame has nothing left to retry. The provider's reply is
  // kept in the result for diagnosis.
  ASSERT_TRUE(run_video_submit_worker(*world.app, world.seed("job-no-task", "submitting", "video-submit", Json::object())));
  LoadedJob failed = world.load("job-no-task");
  EXPECT_EQ(failed.job.status, "failed");
  EXPECT_EQ(failed.attempt.last_error, "视频任务创建失败：provider 未返回 taskId，已停止轮询。");
  EXPECT_EQ(failed.job.result_json->at("reason"), "missing_provider_task_id");
  EXPECT_EQ(failed.job.result_json->at("providerResponse"), provider.submit_answer);

  VideoWorld unconfigured("");
  auto none = run_video_submit_worker(*unconfigured.app,
                                      unconfigured.seed("job-none", "submitting", "video-submit", Json::object()));
  // Here the error is returned instead, so the failure is left for the caller to handle.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "video generation requires a configured video provider");
}

TEST(VideoSubmitFailures, RetalkAnswerWithoutTaskIdFailsWithTheEnglishText) {
  testing::StubServer cloud;
  RouteLog jobs;
  // This is the sole route of the stub, so a recorded request proves that the generation mode
  // picked its own address instead of /videos/generations/async.
  cloud.server().Post("/v1/ai/video-retalk/jobs", [&](const httplib::Request& request, httplib::Response& response) {
    jobs.record(request);
    response.set_content(R"({"accepted":true})", "application/json");
  });
  close_after_each_answer(cloud);
  cloud.start();
  VideoWorld world(cloud.base_url() + "/v1");
  const Json request{{"generationMode", "videoretalk"},
                     {"video_url", "https://cdn.example/v.mp4"},
                     {"audio_url", "https://cdn.example/a.mp3"},
                     {"durationSeconds", 12},
                     {"resolution", "720p"}};
  auto submitted = run_video_submit_worker(*world.app, world.seed("job-retalk", "submitting", "video-submit", request));
  // The body succeeds although the job failed, as with the general submission; just the text
  // differs.
  ASSERT_TRUE(submitted) << submitted.error();
  EXPECT_EQ(jobs.count, 1);
  LoadedJob failed = world.load("job-retalk");
  EXPECT_EQ(failed.job.status, "failed");
  EXPECT_EQ(failed.attempt.last_error, "VideoRetalk task creation failed: provider did not return task_id.");
  EXPECT_EQ(failed.job.result_json->at("reason"), "missing_provider_task_id");
}

TEST(VideoPollFailures, MissingTaskIdA404AndAProviderFailureFailTheJob) {
  VideoProvider provider;
  VideoWorld world(provider.endpoint());

  // Seeded without a task id, so there is nothing to ask about. The body fails the job without a
  // request and writes the attempt number and the null status address into the result.
  ASSERT_TRUE(run_video_poll_worker(*world.app, world.seed("job-no-id", "polling", "video-poll", Json::object())));
  LoadedJob corrupted = world.load("job-no-id");
  EXPECT_EQ(corrupted.job.status, "failed");
  EXPECT_EQ(corrupted.job.result_json->at("reason"), "missing_provider_task_id");
  EXPECT_EQ(corrupted.job.result_json->at("attemptNo"), 1);
  EXPECT_EQ(corrupted.job.result_json->at("providerStatusUrl"), nullptr);
  EXPECT_EQ(provider.polls.count, 0);

  // Away from the maker's gateway a 404 is an error, not "still pending".
  provider.poll_status = 404;
  auto missing = run_video_poll_worker(*world.app, world.seed("job-404", "polling", "video-poll", Json::object(),
                                                              "provider_task_id = 'gone'"));
  ASSERT_FALSE(missing);
  // rfind with start 0 can match at the beginning alone, so this is a prefix check; the stub's
  // reply body follows the status and is not compared.
  EXPECT_EQ(missing.error().message().rfind("[" + provider.endpoint() + "/tasks/gone] HTTP 404 ", 0), 0u) << missing.error();

  // A failure status fails the job with the provider's text and its reply as payload.
  testing::StubServer failing;
  // A stub of its own, because VideoProvider has no failure status among its poll answers.
  failing.server().Get(R"(/v1/tasks/(.+))", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"status":"FAILED","message":"content policy"})", "application/json");
  });
  close_after_each_answer(failing);
  failing.start();
  VideoWorld failing_world(failing.base_url() + "/v1");
  ASSERT_TRUE(run_video_poll_worker(*failing_world.app, failing_world.seed("job-refused", "polling", "video-poll",
                                                                           Json::object(), "provider_task_id = 't'")));
  LoadedJob refused = failing_world.load("job-refused");
  EXPECT_EQ(refused.job.status, "failed");
  EXPECT_EQ(refused.attempt.last_error, "content policy");
  // The result is the provider's reply as it came: the status keeps its capitals here, while
  // matching ignores case.
  EXPECT_EQ(refused.job.result_json->at("status"), "FAILED");
}

// Both calls pass the same key. The first asks the configured endpoint and sends it; the second is
// given a status address on another server, whose port makes it another origin, and must arrive
// without an Authorization value.
TEST(VideoPollKeys, AStatusAddressOfAnotherOriginGetsNoKey) {
  VideoProvider provider;
  testing::StubServer elsewhere;
  RouteLog foreign;
  elsewhere.server().Get("/status/t", [&](const httplib::Request& request, httplib::Response& response) {
    foreign.record(request);
    response.set_content(R"({"status":"running"})", "application/json");
  });
  close_after_each_answer(elsewhere);
  elsewhere.start();

  auto own = poll_video_generation_once(provider.endpoint(), std::string("video-key"), "m", "task-1", std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_EQ(provider.polls.authorizations.at(0), "Bearer video-key");

  auto other = poll_video_generation_once(provider.endpoint(), std::string("video-key"), "m", "t",
                                          elsewhere.base_url() + "/status/t");
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<VideoPollPending>(*other));
  EXPECT_EQ(foreign.authorizations.at(0), "");
}

TEST(VideoWorkerLease, AWorkerThatLostItsLeaseWritesNothing) {
  VideoProvider provider;
  VideoWorld world(provider.endpoint());
  LoadedJob job = world.seed("job-lost", "submitting", "video-submit", Json::object());
  // Has to stay in scope to the end of the test: the transitions below receive just the job, and
  // their writes are checked against the lease claimed for its attempt.
  StageLease lease(*world.app, job, "video-submit");
  auto claimed = lease.claim();
  // The claim can fail in two ways, with an error or with false when the lease was not obtained,
  // so both are tested.
  ASSERT_TRUE(claimed && *claimed);
  // Lease recovery, or another run of the stage, took the job meanwhile.
  world.execute("UPDATE media_job_attempts SET lease_expires_at = 1 WHERE job_id = 'job-lost'");

  // Both transitions out of submitting are tried on the same lost lease. The second also shows
  // that a refused write does not bring the lease back.
  for (bool to_polling : {true, false}) {
    auto outcome = to_polling
                       ? transition_video_job_to_polling(*world.app, job, "task-9", std::nullopt, Json::object())
                       : transition_video_job_to_downloading(*world.app, job, Json::object(), "AAAA", std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message().starts_with(kStageLeaseLost)) << outcome.error();
  }
  LoadedJob after = world.load("job-lost");
  EXPECT_EQ(after.job.status, "submitting");
  // A refused transition leaves no part behind: no task id, no result and no event, so whoever
  // holds the job now finds it as it was.
  EXPECT_FALSE(after.attempt.provider_task_id);
  EXPECT_FALSE(after.job.result_json);
  EXPECT_TRUE(world.event_types("job-lost").empty());
}

// The provider's late "failed" for the attempt a poll asked about reaches the job only
// while that attempt is still its current one: a job the user cancelled and retried
// meanwhile goes on with its new attempt.
TEST(VideoWorkerLease, ALatePollFailureOfAnAttemptTheJobHasLeftDoesNotEndTheRetriedJob) {
  testing::StubServer failing;
  failing.server().Get(R"(/v1/tasks/(.+))", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"status":"FAILED","message":"content policy"})", "application/json");
  });
  close_after_each_answer(failing);
  failing.start();
  VideoWorld world(failing.base_url() + "/v1");
  // This copy still names attempt 1 and is deliberately not loaded again after the updates below;
  // it stands for what a running poll worker holds in memory.
  LoadedJob polling = world.seed("job-retried", "polling", "video-poll", Json::object(), "provider_task_id = 't'");
  // What a cancel and a retry leave while the poll is out: a new attempt, queued.
  world.execute("UPDATE media_jobs SET current_attempt_no = 2, status = 'queued' WHERE job_id = 'job-retried'");
  // The attempt number must equal the current_attempt_no just set, since loading the job pairs it
  // with that attempt.
  world.execute("INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, created_at, "
                "updated_at) VALUES ('job-retried-2', 'job-retried', 2, 'queued', 'k2', '1', '1')");

  (void)run_video_poll_worker(*world.app, polling);
  // The load follows the new attempt number, so these checks look at attempt 2; the late failure
  // must have touched neither it nor the job's status.
  LoadedJob after = world.load("job-retried");
  EXPECT_EQ(after.job.status, "queued");
  EXPECT_EQ(after.attempt.attempt_no, 2);
  EXPECT_EQ(after.attempt.status, "queued");
  EXPECT_FALSE(after.attempt.last_error);
}

// Calls the file writer directly with names already taken on disk, as another process using the
// same folder would leave them.
TEST(VideoDownloadFiles, NamesNeverRepeatAndNoFileIsReplaced) {
  VideoWorld world("http://127.0.0.1:9/v1");
  const auto folder = world.media_folder() / "generated";
  std::filesystem::create_directories(folder);
  // Names another process holds: the next few stamps, as finished files and as
  // temporary ones.
  const std::int64_t next = unique_ms() + 1;
  // If unique_ms returned 100, next is 101: stamps 101 to 104 are taken as finished files and 105
  // to 108 as temporary ones. The writer has to step over both kinds, and the first free stamp is
  // 109 unless the clock has already passed it.
  for (std::int64_t stamp = next; stamp < next + 4; ++stamp) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the writer runs.
    std::ofstream(folder / ("media-" + std::to_string(stamp) + ".mp4")) << "keep";
    std::ofstream(folder / ("media-" + std::to_string(stamp + 4) + ".mp4.tmp")) << "keep";
  }
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto stored = write_video_bytes_to_generated_path(*world.state, "video-" + std::to_string(i));
    ASSERT_TRUE(stored) << stored.error();
    names.insert(stored->relative_path);
    EXPECT_EQ(video_world::read_file_bytes(stored->absolute_path), "video-" + std::to_string(i));
    // The temporary file is gone once the call returns, so the finished name is the sole trace of
    // a write.
    EXPECT_FALSE(std::filesystem::exists(stored->absolute_path + ".tmp"));
    EXPECT_TRUE(stored->preview_url.starts_with("file://"));
  }
  EXPECT_EQ(names.size(), 3u);
  for (std::int64_t stamp = next; stamp < next + 4; ++stamp) {
    // A writer that replaced an existing file would leave one of the "video-" texts here.
    EXPECT_EQ(video_world::read_file_bytes(folder / ("media-" + std::to_string(stamp) + ".mp4")), "keep");
  }
}

TEST(VideoDownloadFiles, ReadyBytesNeedDataOrAWebAddress) {
  struct Case {
    std::optional<std::string> inline_base64, url;
    std::string error;
  };
  // The first case has neither source. The second has an address with a scheme other than http or
  // https, which is refused with the address in the message before anything is read.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "video job did not contain a ready artifact"},
      {std::nullopt, std::string("file:///etc/passwd"), "video download URL must use http or https: file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    auto bytes = video_ready_bytes(c.inline_base64, c.url);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), c.error);
  }
  auto decoded = video_ready_bytes(std::string(""), std::string("https://never.example/v.mp4"));
  ASSERT_TRUE(decoded);  // empty inline data still wins over the address
  EXPECT_TRUE(decoded->empty());
}

}  // namespace vantor::media_runtime::video_worker_tests
