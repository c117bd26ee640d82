#include "media_runtime/transitions.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "job_transition_world.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime {
namespace {

using transition_world::attempt_id_of;
using transition_world::JobSeed;

class MediaJobTransitions : public transition_world::TransitionWorld {
 protected:
  // The job as the dispatcher leaves it when a stage starts again.
  void lease_again(const std::string& job_id, const std::string& stage) {
    auto connection = db();
    SQLite::Statement job(*connection, "UPDATE media_jobs SET status = 'submitting' WHERE job_id = ?");
    job.bind(1, job_id);
    job.exec();
    SQLite::Statement attempt(*connection,
                              "UPDATE media_job_attempts SET status = 'submitting', lease_owner = ?, "
                              "lease_expires_at = ?, retry_not_before_at = NULL WHERE job_id = ?");
    attempt.bind(1, worker_id_for_stage(stage));
    attempt.bind(2, static_cast<std::int64_t>(now_i64() + 1'200'000));
    attempt.bind(3, job_id);
    attempt.exec();
  }
  // Every later insert of an event fails, as a full disk or a kill would.
  void break_event_log() {
    db()->exec("CREATE TRIGGER no_events BEFORE INSERT ON media_job_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
};

const std::string kAttempt = attempt_id_of("media-job-1", 1);

TEST_F(MediaJobTransitions, AttemptDetailsKeepWhatIsNotGivenAndReleaseTheLeaseOnlyWhenAsked) {
  seed({.kind = "video", .status = "submitting", .lease_owner = worker_id_for_stage("video-submit"),
        .lease_expires_at = 99, .provider_task_id = "task-1", .response_json = R"({"a":1})", .last_error = "old"});
  auto connection = db();
  ASSERT_TRUE(set_attempt_details(*connection, load("media-job-1"), "polling", std::nullopt,
                                  std::string("https://p/status"), 1234, std::nullopt, std::nullopt, false));
  EXPECT_EQ(job_column("media-job-1", "status"), "polling");
  EXPECT_EQ(attempt_column(kAttempt, "status"), "polling");
  EXPECT_EQ(attempt_column(kAttempt, "provider_task_id"), "task-1");
  EXPECT_EQ(attempt_column(kAttempt, "provider_status_url"), "https://p/status");
  EXPECT_EQ(attempt_column(kAttempt, "next_poll_at"), "1234");
  EXPECT_EQ(attempt_column(kAttempt, "response_json"), R"({"a":1})");
  EXPECT_EQ(attempt_column(kAttempt, "last_error"), "<null>");
  EXPECT_EQ(attempt_column(kAttempt, "lease_owner"), worker_id_for_stage("video-submit"));

  ASSERT_TRUE(set_attempt_details(*connection, load("media-job-1"), "downloading", std::string("task-2"), std::nullopt,
                                  std::nullopt, Json{{"b", 2}}, std::string("slow"), true));
  EXPECT_EQ(attempt_column(kAttempt, "provider_task_id"), "task-2");
  EXPECT_EQ(attempt_column(kAttempt, "next_poll_at"), "<null>");
  EXPECT_EQ(attempt_column(kAttempt, "response_json"), R"({"b":2})");
  EXPECT_EQ(attempt_column(kAttempt, "last_error"), "slow");
  EXPECT_EQ(attempt_column(kAttempt, "lease_owner"), "<null>");
  EXPECT_EQ(attempt_column(kAttempt, "lease_expires_at"), "<null>");
  EXPECT_EQ(updates_sent(), 0u);  // row writers leave the notice to their caller
}

TEST_F(MediaJobTransitions, LateWritesNeverOverwriteAnEndedJobOrAPendingCancel) {
  struct Case {
    std::string status;
    std::string written;
    bool allowed;
  };
  for (const auto& [status, written, allowed] :
       {Case{"completed", "polling", false}, Case{"cancelled", "completed", false}, Case{"failed", "persisting", false},
        Case{"dead_lettered", "completed", false}, Case{"cancel_requested", "polling", false},
        Case{"cancel_requested", "completed", true}, Case{"persisting", "completed", true}}) {
    const std::string job_id = "media-job-" + status + "-" + written;
    seed({.job_id = job_id, .status = status});
    auto connection = db();
    auto outcome = set_attempt_details(*connection, load(job_id), written, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, true);
    EXPECT_EQ(outcome.has_value(), allowed) << job_id;
    EXPECT_EQ(job_column(job_id, "status"), allowed ? written : status) << job_id;
    EXPECT_EQ(attempt_column(attempt_id_of(job_id, 1), "status"), allowed ? written : status) << job_id;
    if (!allowed) {
      EXPECT_NE(outcome.error().message().find("changed meanwhile"), std::string::npos) << outcome.error();
    }
  }

  // A worker still holding the first attempt after the user retried the job.
  seed({.job_id = "media-job-retried", .status = "submitting"});
  LoadedJob stale = load("media-job-retried");
  db()->exec("UPDATE media_jobs SET current_attempt_no = 2, status = 'queued' WHERE job_id = 'media-job-retried'");
  auto connection = db();
  EXPECT_FALSE(set_job_terminal_failure(*connection, stale, "failed", "late", std::nullopt));
  EXPECT_FALSE(set_attempt_details(*connection, stale, "polling", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, false));
  EXPECT_EQ(job_column("media-job-retried", "status"), "queued");

  // A result arriving after the job was cancelled keeps neither result nor completion time.
  seed({.job_id = "media-job-gone", .status = "cancelled", .completed_at = "1"});
  EXPECT_FALSE(update_job_result_json(*connection, "media-job-gone", Json{{"url", "x"}}, true));
  EXPECT_EQ(job_column("media-job-gone", "result_json"), "<null>");
  EXPECT_EQ(job_column("media-job-gone", "completed_at"), "1");
}

TEST_F(MediaJobTransitions, ResultsAreStoredAndStampTheCompletionWhenAsked) {
  seed({.status = "persisting", .completed_at = "5"});
  auto connection = db();
  ASSERT_TRUE(update_job_result_json(*connection, "media-job-1", Json{{"z", 1}, {"a", 2}}, false));
  EXPECT_EQ(job_column("media-job-1", "result_json"), R"({"a":2,"z":1})");
  EXPECT_EQ(job_column("media-job-1", "completed_at"), "5");
  ASSERT_TRUE(update_job_result_json(*connection, "media-job-1", Json{{"a", 3}}, true));
  EXPECT_EQ(job_column("media-job-1", "completed_at"), job_column("media-job-1", "updated_at"));
}

TEST_F(MediaJobTransitions, FailingAndCancellingEndTheJobAndTheAttemptAndAnnounceOnce) {
  seed({.job_id = "media-job-f", .status = "submitting", .lease_owner = worker_id_for_stage("image-submit"),
        .lease_expires_at = 5, .next_poll_at = 7, .cancel_reason = "earlier"});
  ASSERT_TRUE(fail_job(*app, "media-job-f", "provider said no", Json{{"error", "provider said no"}}));
  EXPECT_EQ(job_column("media-job-f", "status"), "failed");
  EXPECT_EQ(job_column("media-job-f", "result_json"), R"({"error":"provider said no"})");
  EXPECT_EQ(job_column("media-job-f", "cancel_reason"), "earlier");
  EXPECT_NE(job_column("media-job-f", "completed_at"), "<null>");
  const std::string attempt = attempt_id_of("media-job-f", 1);
  EXPECT_EQ(attempt_column(attempt, "status"), "failed");
  EXPECT_EQ(attempt_column(attempt, "response_json"), R"({"error":"provider said no"})");
  EXPECT_EQ(attempt_column(attempt, "last_error"), "provider said no");
  for (const char* cleared : {"lease_owner", "lease_expires_at", "next_poll_at", "retry_not_before_at"}) {
    EXPECT_EQ(attempt_column(attempt, cleared), "<null>") << cleared;
  }
  auto failed_events = events("media-job-f");
  ASSERT_EQ(failed_events.size(), 1u);
  EXPECT_EQ(failed_events[0].type, "failed");
  EXPECT_EQ(failed_events[0].attempt_id, attempt);
  EXPECT_EQ(failed_events[0].payload, (Json{{"error", "provider said no"}}));
  auto updates = recorder->payloads_of("generation:job-updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].value("status", ""), "failed");

  seed({.job_id = "media-job-c", .status = "cancel_requested", .response_json = R"({"kept":true})"});
  ASSERT_TRUE(complete_job_cancelled(*app, "media-job-c", "User requested cancellation"));
  EXPECT_EQ(job_column("media-job-c", "status"), "cancelled");
  EXPECT_EQ(job_column("media-job-c", "cancel_reason"), "User requested cancellation");
  EXPECT_EQ(job_column("media-job-c", "result_json"), "<null>");
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-c", 1), "last_error"), "User requested cancellation");
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-c", 1), "response_json"), R"({"kept":true})");
  auto cancel_events = events("media-job-c");
  ASSERT_EQ(cancel_events.size(), 1u);
  EXPECT_EQ(cancel_events[0].type, "cancelled");
  EXPECT_EQ(cancel_events[0].message, "User requested cancellation");
  EXPECT_TRUE(cancel_events[0].payload.is_null());
  EXPECT_EQ(updates_sent(), 2u);
}

TEST_F(MediaJobTransitions, EndingAJobThatIsGoneOrAlreadyEndedWritesAndSendsNothing) {
  EXPECT_TRUE(fail_job(*app, "media-job-missing", "x", std::nullopt));
  seed({.status = "completed", .completed_at = "9"});
  EXPECT_TRUE(fail_job(*app, "media-job-1", "late failure", Json{{"error", "late"}}));
  EXPECT_TRUE(complete_job_cancelled(*app, "media-job-1", "User requested cancellation"));
  EXPECT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-1", "image-submit", "late", std::nullopt));
  EXPECT_EQ(job_column("media-job-1", "status"), "completed");
  EXPECT_EQ(job_column("media-job-1", "completed_at"), "9");
  EXPECT_EQ(job_column("media-job-1", "result_json"), "<null>");
  EXPECT_TRUE(events("media-job-1").empty());
  EXPECT_EQ(updates_sent(), 0u);
}

TEST_F(MediaJobTransitions, OneAttemptsStageIsRetriedThreeTimesWithGrowingDelaysThenIsDeadLettered) {
  seed({.status = "submitting", .lease_owner = worker_id_for_stage("image-submit"), .lease_expires_at = 5,
        .next_poll_at = 77, .result_json = R"({"keep":true})"});
  for (std::int64_t round = 0; round < 3; ++round) {
    const std::string failure = "boom " + std::to_string(round);
    const std::int64_t before = now_i64();
    ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-1", "image-submit", failure, std::nullopt));
    const std::int64_t after = now_i64();
    EXPECT_EQ(job_column("media-job-1", "status"), "queued");
    EXPECT_EQ(job_column("media-job-1", "result_json"), R"({"keep":true})");
    EXPECT_EQ(attempt_column(kAttempt, "status"), "queued");
    EXPECT_EQ(attempt_column(kAttempt, "lease_owner"), "<null>");
    EXPECT_EQ(attempt_column(kAttempt, "next_poll_at"), "77");
    EXPECT_EQ(attempt_column(kAttempt, "last_error"), failure);
    const std::int64_t delay = 1500 << round;
    const std::int64_t retry_at = std::stoll(attempt_column(kAttempt, "retry_not_before_at"));
    EXPECT_GE(retry_at, before + delay);
    EXPECT_LE(retry_at, after + delay);
    auto logged = events("media-job-1").back();
    EXPECT_EQ(logged.type, "retry_image_submit");
    EXPECT_EQ(logged.message, "Retrying image-submit after failure");
    EXPECT_EQ(logged.payload, (Json{{"message", failure}, {"retryCount", round + 1}, {"retryLimit", 3},
                                    {"retryNotBeforeAt", retry_at}}));
    lease_again("media-job-1", "image-submit");
  }
  // The fourth failure of the attempt dead-letters the job.
  ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-1", "image-submit", "boom 3", Json{{"code", 500}}));
  EXPECT_EQ(job_column("media-job-1", "status"), "dead_lettered");
  EXPECT_NE(job_column("media-job-1", "completed_at"), "<null>");
  EXPECT_EQ(job_column("media-job-1", "result_json"), R"({"code":500})");
  EXPECT_EQ(attempt_column(kAttempt, "status"), "dead_lettered");
  EXPECT_EQ(attempt_column(kAttempt, "retry_not_before_at"), "<null>");
  EXPECT_EQ(events("media-job-1").back().type, "dead_lettered");
  EXPECT_EQ(updates_sent(), 4u);
}

TEST_F(MediaJobTransitions, StagesWithoutRetriesAndPermanentFailuresFailAtOnce) {
  struct Case {
    std::string stage;
    Error failure;
    std::string event;
  };
  // A provider's answer of `status`, in its own words when it gave some.
  auto answered = [](std::string text, std::uint16_t status, std::optional<std::string> said = std::nullopt) {
    ErrorFacts facts;
    facts.http_status = status;
    facts.provider_message = std::move(said);
    return Error(std::move(text), ErrorKind::outside_failure, std::move(facts));
  };
  int next = 0;
  // Taken before any retry is scheduled: the cases after the voice clone's take their
  // own time, more on a loaded machine.
  const std::int64_t started = now_i64();
  // The status and the provider's words decide, never the text: a 503 whose words
  // mention "HTTP 404" is retried, a text that only names a 4xx is not a refusal.
  for (const auto& [stage, failure, event] :
       {Case{"video-poll", "timeout", "failed"}, Case{"video-download", "gone", "failed"},
        Case{"video-submit", "x", "failed"}, Case{"voice-clone-submit", answered("Provider Not Found", 404), "failed"},
        Case{"voice-clone-submit",
             answered("voice clone failed with HTTP 400: ...", 400, "No Active Source Available For This Model"),
             "failed"},
        Case{"voice-clone-submit", answered("HTTP 500", 500), "retry_voice_clone_submit"},
        Case{"voice-clone-submit", answered("voice clone failed with HTTP 503: upstream HTTP 404", 503,
                                            "upstream HTTP 404"),
             "retry_voice_clone_submit"},
        Case{"image-submit", answered("Image generation failed: HTTP 404 no such model", 404), "failed"},
        Case{"image-submit", answered("Image generation failed: HTTP 401 bad key", 401), "failed"},
        Case{"audio-submit", answered("[http://x/v1] HTTP 403 {}", 403), "failed"},
        Case{"audio-sequence-submit", answered("HTTP 400", 400), "failed"},
        Case{"image-submit", answered("Image generation failed: HTTP 429 slow down", 429), "retry_image_submit"},
        Case{"image-submit", answered("Image generation failed: HTTP 503 busy", 503), "retry_image_submit"},
        Case{"image-submit", "Image generation failed: HTTP 401 bad key", "retry_image_submit"},
        Case{"image-submit", answered("HTTP 4040 is no status", 502), "retry_image_submit"}}) {
    const std::string job_id = "media-job-" + std::to_string(++next);
    seed({.job_id = job_id, .status = "submitting"});
    ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, job_id, stage, failure, std::nullopt));
    auto logged = events(job_id);
    ASSERT_EQ(logged.size(), 1u) << stage;
    EXPECT_EQ(logged[0].type, event) << stage << " " << failure;
    EXPECT_EQ(job_column(job_id, "status"), event == "failed" ? "failed" : "queued") << stage;
  }
  // The voice clone's first retry waits its own base delay.
  const std::int64_t retry_at = std::stoll(attempt_column(attempt_id_of("media-job-6", 1), "retry_not_before_at"));
  EXPECT_GE(retry_at - started, 2000);
}

TEST_F(MediaJobTransitions, AStageFailureAfterARetryDoesNothingAndAfterACancelRequestEndsTheJobCancelled) {
  seed({.job_id = "media-job-requeued", .status = "queued"});
  ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-requeued", "image-submit", "late", std::nullopt));
  EXPECT_TRUE(events("media-job-requeued").empty());
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-requeued", 1), "retry_not_before_at"), "<null>");

  seed({.job_id = "media-job-cancel", .status = "cancel_requested", .lease_owner = worker_id_for_stage("image-submit"),
        .lease_expires_at = now_i64() + 1000});
  ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-cancel", "image-submit", "boom", std::nullopt));
  EXPECT_EQ(job_column("media-job-cancel", "status"), "cancelled");
  EXPECT_EQ(job_column("media-job-cancel", "cancel_reason"), "User requested cancellation");
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-cancel", 1), "lease_owner"), "<null>");
  EXPECT_EQ(events("media-job-cancel").back().type, "cancelled");

  // The late word of a worker about an attempt the job has left (it was retried since)
  // is not the new attempt's.
  seed({.job_id = "media-job-retried", .status = "submitting", .attempt_no = 2,
        .lease_owner = worker_id_for_stage("image-submit"), .lease_expires_at = now_i64() + 1000});
  const std::string old_attempt = attempt_id_of("media-job-retried", 1);
  ASSERT_TRUE(schedule_stage_retry_or_dead_letter(*app, "media-job-retried", "image-submit", "late", std::nullopt,
                                                  old_attempt));
  ASSERT_TRUE(fail_job(*app, "media-job-retried", "late", std::nullopt, old_attempt));
  ASSERT_TRUE(complete_job_cancelled(*app, "media-job-retried", "late", old_attempt));
  EXPECT_EQ(job_column("media-job-retried", "status"), "submitting");
  EXPECT_TRUE(events("media-job-retried").empty());

  // A worker that gives up after the cancel was asked for ends the job as the user asked.
  seed({.job_id = "media-job-cancel-2", .status = "cancel_requested"});
  ASSERT_TRUE(fail_job(*app, "media-job-cancel-2", "video-submit broke", Json{{"error", "x"}}));
  EXPECT_EQ(job_column("media-job-cancel-2", "status"), "cancelled");
  EXPECT_EQ(job_column("media-job-cancel-2", "cancel_reason"), "User requested cancellation");
  EXPECT_EQ(job_column("media-job-cancel-2", "result_json"), "<null>");
}

TEST_F(MediaJobTransitions, ATransitionThatCannotLogItsEventLeavesTheJobAsItWas) {
  seed({.status = "submitting", .lease_owner = worker_id_for_stage("image-submit"), .lease_expires_at = 5});
  break_event_log();
  auto failed = fail_job(*app, "media-job-1", "boom", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("disk full"), std::string::npos) << failed.error();
  EXPECT_FALSE(schedule_stage_retry_or_dead_letter(*app, "media-job-1", "image-submit", "boom", std::nullopt));
  EXPECT_EQ(job_column("media-job-1", "status"), "submitting");
  EXPECT_EQ(attempt_column(kAttempt, "status"), "submitting");
  EXPECT_EQ(attempt_column(kAttempt, "lease_owner"), worker_id_for_stage("image-submit"));
  EXPECT_EQ(job_column("media-job-1", "completed_at"), "<null>");
  EXPECT_EQ(updates_sent(), 0u);
}

TEST_F(MediaJobTransitions, NoticesCarryTheProjectionOrTheLogLine) {
  seed({});
  emit_job_updated(*app, *state, "media-job-1");
  emit_job_updated(*app, *state, "media-job-none");
  auto updates = recorder->payloads_of("generation:job-updated");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].value("jobId", ""), "media-job-1");
  EXPECT_TRUE(updates[1].is_null());

  const std::int64_t before = now_i64();
  emit_job_log(*app, "media-job-1", "step one", std::nullopt);
  emit_job_log(*app, "media-job-1", "step two", Json{{"n", 2}});
  auto lines = recorder->payloads_of("generation:job-log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["jobId"], "media-job-1");
  EXPECT_EQ(lines[0]["message"], "step one");
  EXPECT_TRUE(lines[0]["payload"].is_null());
  EXPECT_GE(std::stoll(lines[0]["createdAt"].get<std::string>()), before);
  EXPECT_EQ(lines[1]["payload"], (Json{{"n", 2}}));

  // A handle without the application state cannot reach the database.
  testing::EventRecorder bare;
  EXPECT_EQ(fail_job(bare, "media-job-1", "x", std::nullopt).error().message(), "application state is not available");
}

}  // namespace
}  // namespace vantor::media_runtime
