/*
 * Checks how a media job is retried, cancelled, archived and awaited, by seeding rows in a test
 * database, calling the control function and reading the rows back. A control step is judged by
 * its answer, the job row, the current attempt's row, the logged event and the number of updates
 * sent, which have to agree with each other. Refused or failed steps are checked for leaving the
 * rows alone and sending no update. Await is checked for the text it gives on failure and for
 * noticing a completion written by another thread. A successful retry also starts the dispatcher,
 * so the fixture stops the runtime when a test ends.
 */
#include "media_runtime/job_control.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "job_transition_world.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/runtime_slot.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime {
namespace {

using transition_world::attempt_id_of;
using transition_world::JobSeed;

class MediaJobControl : public transition_world::TransitionWorld {
 protected:
  // A derived destructor runs before its base's, so the dispatcher a retry started is stopped
  // while the state it works on still exists.
  ~MediaJobControl() override { stop_media_generation_runtime(*state); }

  // The slot holds a value only while a dispatcher is installed, so the test looks into it under
  // the slot's own access call instead of waiting for the dispatcher to do something.
  bool dispatcher_running() {
    return *media_runtime::generation_slot(*state).with([](auto& slot) { return slot.has_value(); }, "poisoned");
  }
  // Gives the count as text, so it is compared with "1" and not 1. COUNT(*) yields a row even when
  // nothing matches, so a job without attempts reads as "0".
  std::string attempt_count(const std::string& job_id) {
    auto connection = db();
    SQLite::Statement query(*connection, "SELECT COUNT(*) FROM media_job_attempts WHERE job_id = ?");
    query.bind(1, job_id);
    query.executeStep();
    return query.getColumn(0).getString();
  }
  // The trigger is part of the database schema, so it also stops inserts made through connections
  // other than the one that created it. RAISE(ABORT) fails the insert with an ordinary SQL error.
  void break_event_log() {
    db()->exec("CREATE TRIGGER no_events BEFORE INSERT ON media_job_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
};

// Retried jobs get a kind no stage of the dispatcher takes, so the dispatcher the retry
// starts leaves them as the retry wrote them.
constexpr const char* kUndispatchedKind = "undispatched";

TEST_F(MediaJobControl, RetryStartsANewAttemptOfAnEndedJobAndBringsItBackFromTheArchive) {
  // The seed fills the columns a retry has to clear (cancel reason, end time, archive time) and
  // two it must not touch: the old result and the first attempt's failure.
  seed({.kind = kUndispatchedKind, .status = "failed", .result_json = R"({"old":true})", .cancel_reason = "User archived media job",
        .completed_at = "5", .archived_at = "6", .last_error = "boom"});
  auto answer = retry_media_job(*app, *state, "media-job-1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"attemptNo", 2}, {"jobId", "media-job-1"}, {"status", "queued"}, {"success", true}}));

  EXPECT_EQ(job_column("media-job-1", "status"), "queued");
  EXPECT_EQ(job_column("media-job-1", "current_attempt_no"), "2");
  EXPECT_EQ(job_column("media-job-1", "result_json"), R"({"old":true})");
  // "<null>" is how the column helper shows SQL NULL, so these columns must be really cleared and
  // not set to an empty string.
  for (const char* cleared : {"cancel_reason", "archived_at", "archive_reason", "completed_at"}) {
    EXPECT_EQ(job_column("media-job-1", cleared), "<null>") << cleared;
  }
  LoadedJob loaded = load("media-job-1");
  EXPECT_EQ(loaded.attempt.attempt_no, 2);
  EXPECT_EQ(loaded.attempt.status, "queued");
  EXPECT_TRUE(loaded.attempt.attempt_id.starts_with("media-job-attempt-"));
  EXPECT_TRUE(loaded.attempt.idempotency_key.starts_with("media-idempotency-"));
  // The new attempt must not inherit the error, the lease or the retry delay of the one before it;
  // "boom" stays with attempt 1.
  EXPECT_FALSE(loaded.attempt.last_error || loaded.attempt.lease_owner || loaded.attempt.retry_not_before_at);
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-1", 1), "status"), "failed");  // older attempts stay

  auto logged = events("media-job-1");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].type, "retried");
  EXPECT_EQ(logged[0].message, "Media generation job requeued");
  // The event belongs to the attempt the retry created, not to the one that failed.
  EXPECT_EQ(logged[0].attempt_id, loaded.attempt.attempt_id);
  EXPECT_TRUE(dispatcher_running());
  EXPECT_EQ(updates_sent(), 1u);
}

TEST_F(MediaJobControl, RetryRefusesActiveAndUnknownJobsAndWritesNothing) {
  for (const char* status : {"queued", "submitting", "polling", "binding", "downloading"}) {
    const std::string job_id = std::string("media-job-") + status;
    seed({.job_id = job_id, .status = status});
    auto answer = retry_media_job(*app, *state, job_id);
    ASSERT_FALSE(answer) << status;
    EXPECT_EQ(answer.error().message(), "media job is already active");
    EXPECT_EQ(attempt_count(job_id), "1") << status;
    EXPECT_TRUE(events(job_id).empty()) << status;
  }
  // An unknown job gets a message of its own, so a caller can tell it from one that is still
  // active.
  EXPECT_EQ(retry_media_job(*app, *state, "media-job-none").error().message(), "media job not found");
  // This has to stand before the loop below, whose retries succeed and so send updates.
  EXPECT_EQ(updates_sent(), 0u);

  // Jobs whose worker may still run can be queued again.
  for (const char* status : {"persisting", "cancel_requested"}) {
    seed({.job_id = std::string("media-job-") + status, .kind = kUndispatchedKind, .status = status});
    EXPECT_TRUE(retry_media_job(*app, *state, std::string("media-job-") + status)) << status;
  }
}

TEST_F(MediaJobControl, CancelEndsTheJobAtOnceUnlessAWorkerHoldsItInAStageItFinishes) {
  // One row of the table: the seeded status, whether a worker of this process holds the lease, and
  // the status expected afterwards in both the job and its attempt.
  struct Case {
    std::string status;
    bool leased;
    std::string after;
  };
  // The lease alone decides for "submitting": held it becomes cancel_requested, free it becomes
  // cancelled. "polling" and "persisting" end at once even when held, and a second cancel ends a
  // job that is already in cancel_requested.
  const std::vector<Case> cases = {{"submitting", true, "cancel_requested"}, {"binding", true, "cancel_requested"},
                                   {"downloading", true, "cancel_requested"}, {"submitting", false, "cancelled"},
                                   {"polling", true, "cancelled"},           {"queued", false, "cancelled"},
                                   {"persisting", true, "cancelled"},        {"cancel_requested", true, "cancelled"}};
  int next = 0;
  for (const auto& [status, leased, after] : cases) {
    const std::string job_id = "media-job-" + std::to_string(++next);
    // The owner id is made by this very process, so the run it names is alive. That sets these
    // cases apart from the ended run tested further down.
    const std::optional<std::string> owner =
        leased ? std::optional<std::string>(worker_id_for_stage("video-download")) : std::nullopt;
    // An expiry of 99 is long past, yet a held "submitting" job still goes to cancel_requested: a
    // living owner counts here, not the lease's time.
    seed({.job_id = job_id, .status = status, .lease_owner = owner, .lease_expires_at = leased ? 99 : 0});
    auto answer = cancel_media_job(*app, *state, job_id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"jobId", job_id}, {"status", after}, {"success", true}})) << status;
    EXPECT_EQ(job_column(job_id, "status"), after) << status;
    EXPECT_EQ(job_column(job_id, "cancel_reason"), "User requested cancellation");
    // Compares two truth values: the end time is set exactly when the job is cancelled, and stays
    // null while a worker still has to finish the cancel.
    EXPECT_EQ(job_column(job_id, "completed_at") != "<null>", after == "cancelled") << status;
    const std::string attempt = attempt_id_of(job_id, 1);
    EXPECT_EQ(attempt_column(attempt, "status"), after);
    EXPECT_EQ(attempt_column(attempt, "last_error"), "User requested cancellation");
    EXPECT_EQ(attempt_column(attempt, "lease_owner"), owner.value_or("<null>"));  // the lease stays
    auto logged = events(job_id);
    ASSERT_EQ(logged.size(), 1u);
    // The event has this type even when the job went straight to cancelled; the job's status tells
    // the two outcomes apart.
    EXPECT_EQ(logged[0].type, "cancel_requested");
    EXPECT_EQ(logged[0].message, "Media generation job cancellation requested");
  }
  EXPECT_EQ(updates_sent(), cases.size());
}

// The lease owner of a run of this program that has ended: a reaped child's process id.
std::string owner_of_an_ended_run(const std::string& stage) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing the child inherited from the test program,
  // which would otherwise run or print a second time.
  if (child == 0) ::_exit(0);
  // An exited child keeps its process entry until it is waited for, so only after this does its id
  // stop naming an existing process.
  EXPECT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string own = worker_id_for_stage(stage);
  const std::string run = own.substr(own.find('@') + 1);  // "<pid>.<start>.<boot>.<random>"
  return own.substr(0, own.find('@') + 1) + std::to_string(child) + run.substr(run.find('.'));
}

TEST_F(MediaJobControl, AJobHeldByARunThatEndedIsCancelledOrRetriedAtOnce) {
  const std::string gone = owner_of_an_ended_run("image-submit");
  // The lease has its full time left, so only the ended owner can explain the result: under a
  // living owner the same status gives cancel_requested.
  seed({.job_id = "media-job-cancel", .status = "submitting", .lease_owner = gone,
        .lease_expires_at = now_i64() + kStageLeaseMs});
  auto cancelled = cancel_media_job(*app, *state, "media-job-cancel");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["status"], "cancelled");
  EXPECT_EQ(job_column("media-job-cancel", "status"), "cancelled");

  // "submitting" is normally refused as already active; an owner whose run has ended lifts that
  // refusal without waiting for the lease to expire.
  seed({.job_id = "media-job-retry", .kind = kUndispatchedKind, .status = "submitting", .lease_owner = gone,
        .lease_expires_at = now_i64() + kStageLeaseMs});
  auto retried = retry_media_job(*app, *state, "media-job-retry");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["attemptNo"], 2);
  EXPECT_EQ(job_column("media-job-retry", "status"), "queued");
}

// Cancelling an ended job is a success that reports the status it already has, while an unknown
// job is an error. Neither sends an update.
TEST_F(MediaJobControl, CancellingAnEndedOrUnknownJobChangesNothing) {
  for (const char* status : {"completed", "failed", "cancelled", "dead_lettered"}) {
    const std::string job_id = std::string("media-job-") + status;
    seed({.job_id = job_id, .status = status, .completed_at = "5"});
    auto answer = cancel_media_job(*app, *state, job_id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"jobId", job_id}, {"status", status}, {"success", true}}));
    // This is the time the seed wrote, so an unchanged value shows that the row was not even
    // touched.
    EXPECT_EQ(job_column(job_id, "updated_at"), "1700000000000");
    EXPECT_EQ(job_column(job_id, "cancel_reason"), "<null>");
    EXPECT_TRUE(events(job_id).empty());
  }
  EXPECT_EQ(cancel_media_job(*app, *state, "media-job-none").error().message(), "media job not found");
  EXPECT_EQ(updates_sent(), 0u);
}

TEST_F(MediaJobControl, ArchiveCancelsActiveJobsAndKeepsEndedOnesAsTheyAre) {
  struct Case {
    std::string status;
    bool leased;
    std::string after;
  };
  // Archiving treats held jobs differently from a plain cancel: a held "polling" job only goes to
  // cancel_requested, and a held "persisting" one keeps its status, where cancel ends both at
  // once.
  const std::vector<Case> cases = {{"queued", false, "cancelled"},
                                   {"accepted", false, "cancelled"},
                                   {"polling", true, "cancel_requested"},
                                   {"submitting", true, "cancel_requested"},
                                   // Nobody holds these to finish the cancel, so they end now.
                                   {"polling", false, "cancelled"},
                                   {"downloading", false, "cancelled"},
                                   {"completed", false, "completed"},
                                   {"persisting", true, "persisting"}};
  int next = 0;
  for (const auto& [status, leased, after] : cases) {
    const std::string job_id = "media-job-" + std::to_string(++next);
    // The "earlier" reason lets the checks tell a reason that was overwritten from one left alone.
    seed({.job_id = job_id, .status = status,
          .lease_owner = leased ? std::optional<std::string>(worker_id_for_stage("video-poll")) : std::nullopt,
          .cancel_reason = "earlier"});
    auto answer = delete_media_job(*app, *state, job_id);
    ASSERT_TRUE(answer) << answer.error();
    // The stamp is taken during the call, so it is read back from the row and compared with the
    // answer instead of with a fixed value.
    const std::string archived_at = job_column(job_id, "archived_at");
    EXPECT_EQ(*answer, (Json{{"archivedAt", archived_at}, {"jobId", job_id}, {"status", after}, {"success", true}}));
    EXPECT_EQ(job_column(job_id, "status"), after) << status;
    EXPECT_EQ(job_column(job_id, "archive_reason"), "User archived media job");
    // A changed status means the archive also cancelled: "polling" to "cancel_requested" is true,
    // "completed" to "completed" is false. Only then may the archive text replace the cancel
    // reason and the attempt's error.
    const bool cancelling = after != status;
    EXPECT_EQ(job_column(job_id, "cancel_reason"), cancelling ? "User archived media job" : "earlier") << status;
    // The "completed" case expects null too, since its seed has no end time and archiving must not
    // invent one.
    EXPECT_EQ(job_column(job_id, "completed_at") != "<null>", after == "cancelled") << status;
    const std::string attempt = attempt_id_of(job_id, 1);
    EXPECT_EQ(attempt_column(attempt, "status"), after) << status;
    EXPECT_EQ(attempt_column(attempt, "last_error"), cancelling ? "User archived media job" : "<null>") << status;
    auto logged = events(job_id);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].type, "archived");
    EXPECT_EQ(logged[0].message, "Media generation job archived");
    EXPECT_EQ(logged[0].payload, (Json{{"status", after}}));
  }

  // Archiving again stamps a new time and logs again; a cancelled job keeps its end time.
  seed({.job_id = "media-job-again", .status = "cancelled", .completed_at = "9"});
  ASSERT_TRUE(delete_media_job(*app, *state, "media-job-again"));
  ASSERT_TRUE(delete_media_job(*app, *state, "media-job-again"));
  EXPECT_EQ(events("media-job-again").size(), 2u);
  EXPECT_EQ(job_column("media-job-again", "completed_at"), "9");
  EXPECT_EQ(delete_media_job(*app, *state, "media-job-none").error().message(), "media job not found");
}

// Job, attempt and event stand or fall together: when the event insert fails, the changes to the
// other two must not remain, and no update may announce them.
TEST_F(MediaJobControl, AControlStepThatCannotLogItsEventLeavesTheJobAsItWas) {
  seed({.job_id = "media-job-failed", .status = "failed", .completed_at = "5"});
  seed({.job_id = "media-job-queued", .status = "queued"});
  break_event_log();
  EXPECT_FALSE(retry_media_job(*app, *state, "media-job-failed"));
  EXPECT_EQ(attempt_count("media-job-failed"), "1");
  EXPECT_EQ(job_column("media-job-failed", "current_attempt_no"), "1");
  EXPECT_FALSE(cancel_media_job(*app, *state, "media-job-queued"));
  // The refused cancel left this job queued, so the archive starts from the same state and has to
  // leave it there as well.
  EXPECT_FALSE(delete_media_job(*app, *state, "media-job-queued"));
  EXPECT_EQ(job_column("media-job-queued", "status"), "queued");
  EXPECT_EQ(job_column("media-job-queued", "archived_at"), "<null>");
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-queued", 1), "status"), "queued");
  EXPECT_EQ(updates_sent(), 0u);
}

TEST_F(MediaJobControl, AwaitAnswersTheCompletedProjectionOrTheFailureText) {
  struct Case {
    JobSeed seed;
    std::string failure;
  };
  // The attempt's last_error wins over the result's error and over the cancel reason, even when it
  // is empty: "" is answered as it is, and only an absent one falls through. A result error that
  // is not text, such as 5, is passed over for the general message.
  const std::vector<Case> cases = {
      {{.job_id = "attempt-error", .status = "failed", .result_json = R"({"error":"from result"})",
        .last_error = "from attempt"},
       "from attempt"},
      {{.job_id = "result-error", .status = "dead_lettered", .result_json = R"({"error":"from result"})"},
       "from result"},
      {{.job_id = "cancel-reason", .status = "cancelled", .cancel_reason = "gone"}, "gone"},
      {{.job_id = "empty-error", .status = "failed", .cancel_reason = "gone", .last_error = ""}, ""},
      {{.job_id = "nothing", .status = "failed", .result_json = R"({"error":5})"}, "media generation failed"},
  };
  for (const auto& entry : cases) {
    seed(entry.seed);
    // A wait of 0 is enough for a job that has already ended: it gives its own failure text and
    // not a time-out.
    auto waited = await_media_job_completion(*state, entry.seed.job_id, 0);
    ASSERT_FALSE(waited) << entry.seed.job_id;
    EXPECT_EQ(waited.error().message(), entry.failure) << entry.seed.job_id;
  }

  seed({.job_id = "cancelled-by-user", .status = "queued"});
  ASSERT_TRUE(cancel_media_job(*app, *state, "cancelled-by-user"));
  EXPECT_EQ(await_media_job_completion(*state, "cancelled-by-user", 0).error().message(), "User requested cancellation");

  EXPECT_EQ(await_media_job_completion(*state, "media-job-none", 0).error().message(), "media job not found");
  seed({.job_id = "slow", .status = "polling"});
  // "polling" never ends here, so the wait runs out, and the message names the limit that was
  // passed in.
  EXPECT_EQ(await_media_job_completion(*state, "slow", 300).error().message(), "media job timed out after 300ms");
}

TEST_F(MediaJobControl, AwaitWaitsForAJobThatCompletesLater) {
  seed({.status = "persisting"});
  // The thread only changes the row and signals nobody, so the wait can succeed only by reading
  // the database again. The 300 ms let it begin while the job is still "persisting".
  std::thread worker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    db()->exec("UPDATE media_jobs SET status = 'completed', result_json = '{\"ok\":true}' WHERE job_id = 'media-job-1'");
  });
  auto waited = await_media_job_completion(*state, "media-job-1", kDefaultMediaJobAwaitMs);
  // Joined before the assertion, because a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  worker.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ((*waited)["jobId"], "media-job-1");
  EXPECT_EQ((*waited)["status"], "completed");
}

}  // namespace
}  // namespace vantor::media_runtime
