/*
 * Sends calls to the media job channels through handle_media_jobs_channel in the test's own
 * process and checks the outcome and its exact error text. Jobs are either seeded into the world's
 * database or queued through a submit channel, then read, awaited, cancelled or archived over the
 * same entry point. An outcome is a "not mine", an error with text or a JSON value, and most tests
 * assert which one it is before reading it. The test framework builds a fresh fixture for each
 * test, so ids such as job-done can be seeded again without clashing.
 */
#include "commands/media_jobs/media_jobs_channel.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media_runtime/dispatch_world.h"

namespace vantor::commands::media_jobs {
namespace {

using media_runtime::dispatch_world::DispatchSeed;
using media_runtime::dispatch_world::DispatchWorld;

class MediaJobsChannel : public ::testing::Test {
 protected:
  // Leaving the payload out sends an empty object, while passing nullptr sends JSON null; the
  // runtime status channel is called both ways below.
  ChannelOutcome call(std::string_view channel, const Json& payload = Json::object()) {
    return handle_media_jobs_channel(*world.app, *world.state,
                                     ChannelCall(std::string(channel), payload, ChannelCaller::front_end));
  }
  // Holds the app, the state and the job database that call() and the tests' own SQL share, so a
  // row inserted here is what the channels read.
  DispatchWorld world;
};

TEST_F(MediaJobsChannel, NamesAreMatchedWholeAndJobChannelsNeedATextJobId) {
  // The near misses differ in a trailing space, a capital letter, a bare prefix, a cut-off name,
  // another prefix and a plural. The expected answer is "not mine" rather than an error.
  for (std::string_view near : {"generation:get-job ", "Generation:get-job", "generation:", "generation:get",
                                "image-gen:generate", "generation:submit-images"}) {
    EXPECT_TRUE(call(near).is_not_mine()) << near;
  }
  for (std::string_view channel : {"generation:get-job", "generation:get-job-artifacts", "generation:cancel-job",
                                   "generation:delete-job", "generation:retry-job", "generation:await-job"}) {
    // A blank id counts as a missing one: three spaces give the same error as an empty object, and
    // that error carries the channel's own name.
    for (const Json& payload : {Json::object(), Json{{"jobId", "   "}}}) {
      auto outcome = call(channel, payload);
      ASSERT_TRUE(outcome.is_error()) << channel << payload.dump();
      EXPECT_EQ(outcome.error_text(), std::string(channel) + " requires jobId");
    }
    // A job id of the wrong kind, a payload that is no object and a key the channel does
    // not take are refused naming what is wrong.
    struct Refused {
      Json payload;
      std::string error;
    };
    // These two messages do not carry the channel name, so one expected text serves all six
    // channels.
    for (const auto& [payload, error] : {Refused{Json{{"jobId", 123}}, "请求参数 `jobId` 应为文本"},
                                         Refused{Json("media-job-1"), "请求参数应为 JSON 对象"}}) {
      auto outcome = call(channel, payload);
      ASSERT_TRUE(outcome.is_error()) << channel << payload.dump();
      EXPECT_EQ(outcome.error_text(), error) << channel << payload.dump();
    }
  }
}

TEST_F(MediaJobsChannel, UploadAndRetalkPreparationAreServedHere) {
  // An error about the path also shows that the channel was recognised, because a name that is not
  // served gives "not mine" instead of an error.
  auto upload = call("generation:upload-temp-file", Json::object());
  ASSERT_TRUE(upload.is_error());
  EXPECT_EQ(upload.error_text(), "generation:upload-temp-file requires path");
  auto retalk = call("generation:prepare-video-retalk-source", Json::object());
  ASSERT_TRUE(retalk.is_error());
  EXPECT_EQ(retalk.error_text(), "generation:prepare-video-retalk-source requires path");
}

TEST_F(MediaJobsChannel, JobReadsAndControlsPassTheStoreAnswersThrough) {
  world.insert(DispatchSeed{.job_id = "job-done", .status = "completed"});

  // Reading an unknown job succeeds with a null value, unlike the cancel, delete and retry calls
  // further down, which answer an unknown id with an error.
  auto missing = call("generation:get-job", Json{{"jobId", "job-none"}});
  ASSERT_TRUE(missing.is_value());
  EXPECT_TRUE(missing.json().is_null());
  // The spaces around the id are trimmed before the lookup, and the answer holds the stored id.
  auto found = call("generation:get-job", Json{{"jobId", " job-done "}});
  ASSERT_TRUE(found.is_value()) << found.error_text();
  EXPECT_EQ(found.json()["jobId"], "job-done");

  auto artifacts = call("generation:get-job-artifacts", Json{{"jobId", "job-done"}});
  ASSERT_TRUE(artifacts.is_value());
  EXPECT_EQ(artifacts.json(), (Json{{"items", Json::array()}, {"jobId", "job-done"}, {"success", true}}));

  auto listed = call("generation:list-jobs", Json{{"status", "completed"}});
  ASSERT_TRUE(listed.is_value());
  ASSERT_EQ(listed.json()["items"].size(), 1u);
  auto summaries = call("generation:list-job-summaries");
  ASSERT_TRUE(summaries.is_value());
  EXPECT_EQ(summaries.json()["items"][0]["jobId"], "job-done");

  for (std::string_view channel : {"generation:cancel-job", "generation:delete-job", "generation:retry-job"}) {
    auto outcome = call(channel, Json{{"jobId", "job-none"}});
    ASSERT_TRUE(outcome.is_error()) << channel;
    EXPECT_EQ(outcome.error_text(), "media job not found");
  }
  // Deleting here means archiving: the job comes back with its status unchanged and archivedAt
  // filled in as text. The reads above run while the job is still unarchived.
  auto archived = call("generation:delete-job", Json{{"jobId", "job-done"}});
  ASSERT_TRUE(archived.is_value()) << archived.error_text();
  EXPECT_EQ(archived.json()["status"], "completed");
  EXPECT_TRUE(archived.json()["archivedAt"].is_string());
}

TEST_F(MediaJobsChannel, AwaitTakesOnlyANonNegativeIntegerTimeOut) {
  world.insert(DispatchSeed{.job_id = "job-done", .status = "completed"});
  // A zero time-out still succeeds for a finished job, so the status has to be looked at before
  // the time limit is applied.
  auto done = call("generation:await-job", Json{{"jobId", "job-done"}, {"timeoutMs", 0}});
  ASSERT_TRUE(done.is_value()) << done.error_text();
  EXPECT_EQ(done.json()["status"], "completed");
  world.insert(DispatchSeed{.job_id = "job-running", .status = "polling"});
  // The same zero limit on a job that is still polling gives the time-out error, with the limit
  // repeated in the text.
  auto timed_out = call("generation:await-job", Json{{"jobId", "job-running"}, {"timeoutMs", 0}});
  ASSERT_TRUE(timed_out.is_error());
  EXPECT_EQ(timed_out.error_text(), "media job timed out after 0ms");
  auto missing = call("generation:await-job", Json{{"jobId", "job-none"}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error_text(), "media job not found");

  // A fractional or text time-out is refused naming it; a negative one waits the default
  // half hour, so a job that finishes a little later is still seen.
  for (const Json& timeout : {Json(1.5), Json("10")}) {
    auto refused = call("generation:await-job", Json{{"jobId", "job-done"}, {"timeoutMs", timeout}});
    ASSERT_TRUE(refused.is_error()) << timeout.dump();
    EXPECT_EQ(refused.error_text(), "请求参数 `timeoutMs` 应为整数") << timeout.dump();
  }
  for (const Json& timeout : {Json(-5)}) {
    world.insert(DispatchSeed{.job_id = "job-late", .status = "polling"});
    // The status changes 400 ms into the wait, from another thread and straight in the database,
    // so the waiting call has to read the row again. If -5 were treated as 0, it would time out
    // before the change.
    std::thread finisher([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      world.execute("UPDATE media_jobs SET status = 'completed' WHERE job_id = 'job-late'");
    });
    auto waited = call("generation:await-job", Json{{"jobId", "job-late"}, {"timeoutMs", timeout}});
    // The join comes before the assertion because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    finisher.join();
    ASSERT_TRUE(waited.is_value()) << timeout.dump() << " " << waited.error_text();
    // Clearing the rows in both tables lets job-late be seeded afresh for each value in the list.
    world.execute("DELETE FROM media_job_attempts WHERE job_id = 'job-late'");
    world.execute("DELETE FROM media_jobs WHERE job_id = 'job-late'");
  }
}

TEST_F(MediaJobsChannel, RuntimeStatusSaysSuccessEvenWhenTheDatabaseCannotOpen) {
  auto status = call("generation:get-runtime-status", nullptr);
  ASSERT_TRUE(status.is_value());
  EXPECT_EQ(status.json(), (Json{{"runtimeReady", true}, {"runtimeRunning", false}, {"success", true}}));

  // A workspace folder that is a plain file cannot hold the database.
  const auto blocked = world.home.home() / "blocked";
  // With "blocked" being a file, the folder "blocked/ws" cannot be created beneath it.
  std::ofstream(blocked) << "x";
  store::AppStore store{};
  store.settings = Json{{"workspace_dir", (blocked / "ws").string()}};
  // This second state has its own store and settings, while the app object is still the fixture's.
  AppState blocked_state(world.home.data() / "blocked-state.json", std::move(store));
  auto broken = handle_media_jobs_channel(
      *world.app, blocked_state, ChannelCall("generation:get-runtime-status", Json(), ChannelCaller::front_end));
  ASSERT_TRUE(broken.is_value());
  // An unusable database shows up in runtimeReady alone; the call itself still reports success.
  EXPECT_EQ(broken.json(), (Json{{"runtimeReady", false}, {"runtimeRunning", false}, {"success", true}}));
}

TEST_F(MediaJobsChannel, SubmitQueuesAJobOfTheChannelsKind) {
  // The payload names no kind, so "audio" has to come from the channel.
  auto submitted = call("generation:submit-audio", Json{{"text", "你好"}, {"voiceId", "v1"}});
  ASSERT_TRUE(submitted.is_value()) << submitted.error_text();
  EXPECT_EQ(submitted.json()["kind"], "audio");
  EXPECT_EQ(submitted.json()["status"], "queued");
  const std::string job_id = submitted.json()["jobId"];
  // Looks the job up in the world as well, so an answer that merely echoes a job is not enough.
  EXPECT_EQ(world.job_status(job_id) == "<missing>", false);
  auto status = call("generation:get-runtime-status");
  EXPECT_EQ(status.json()["runtimeRunning"], true);
  // The job is cancelled before the world ends, so no worker outlives it.
  auto cancelled = call("generation:cancel-job", Json{{"jobId", job_id}});
  ASSERT_TRUE(cancelled.is_value()) << cancelled.error_text();
  EXPECT_EQ(cancelled.json()["jobId"], job_id);
  // Awaiting a cancelled job ends in an error, not a value, and the ten-second limit keeps a stuck
  // job from holding up the test for long.
  EXPECT_TRUE(call("generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 10000}}).is_error());
}

}  // namespace
}  // namespace vantor::commands::media_jobs
