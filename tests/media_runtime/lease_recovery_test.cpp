/*
 * These tests run the two sweeps that settle stuck media jobs: one fails video jobs that have
 * waited too long, the other ends jobs whose worker lease has run out. Each test seeds rows in a
 * chosen state, calls a sweep once or twice, then reads back the job row, the attempt row, the
 * logged events and the number of updates sent. Times are taken relative to the current clock,
 * because the sweeps are given no time of their own. The last test makes event logging fail to
 * show that a job is changed completely or not at all.
 */
#include "media_runtime/lease_recovery.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "job_transition_world.h"

namespace vantor::media_runtime {
namespace {

using transition_world::attempt_id_of;
using transition_world::JobSeed;

// Compared exactly with the attempt's last_error, the event message and the payload's error, so a
// change of wording has to be made here too.
constexpr const char* kVideoTimeoutText = "视频生成超时：30 分钟内未完成，已停止轮询。";

class MediaLeaseRecovery : public transition_world::TransitionWorld {
 protected:
  // Returns text because the created_at fields of a seed are strings.
  static std::string ms_ago(std::int64_t ms) { return std::to_string(now_i64() - ms); }
};

// The attempt is 1,801,000 ms old, one second past the limit of 1,800,000 ms.
TEST_F(MediaLeaseRecovery, VideoJobsWaitingUnleasedFailAfterThirtyMinutes) {
  seed({.job_id = "media-job-old", .kind = "video", .status = "polling", .provider_task_id = "task-9",
        .result_json = R"({"before":1})", .attempt_created_at = ms_ago(1'801'000)});
  ASSERT_TRUE(expire_timed_out_video_jobs(*app, *state));

  EXPECT_EQ(job_column("media-job-old", "status"), "failed");
  EXPECT_NE(job_column("media-job-old", "completed_at"), "<null>");
  const std::string attempt = attempt_id_of("media-job-old", 1);
  EXPECT_EQ(attempt_column(attempt, "last_error"), kVideoTimeoutText);
  auto logged = events("media-job-old");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].type, "failed");
  EXPECT_EQ(logged[0].message, kVideoTimeoutText);
  const Json& payload = logged[0].payload;
  EXPECT_GE(payload["elapsedMs"].get<std::int64_t>(), 1'801'000);
  // The upper bound leaves about 99 seconds for a slow run. It also shows that the age is counted
  // from the attempt: the job's own default created_at would give a far larger number.
  EXPECT_LT(payload["elapsedMs"].get<std::int64_t>(), 1'900'000);
  // elapsedMs depends on the clock, so it is copied from the payload itself and was checked by
  // range above. All other keys must match exactly, and an extra key would fail the comparison.
  EXPECT_EQ(payload, (Json{{"attemptNo", 1}, {"elapsedMs", payload["elapsedMs"]}, {"error", kVideoTimeoutText},
                           {"providerStatusUrl", nullptr}, {"providerTaskId", "task-9"}, {"reason", "timeout"},
                           {"timeoutMs", 1'800'000}}));
  // The timeout replaces the earlier result {"before":1} with the payload instead of merging the
  // two.
  EXPECT_EQ(Json::parse(job_column("media-job-old", "result_json")), payload);
  EXPECT_EQ(Json::parse(attempt_column(attempt, "response_json")), payload);
  EXPECT_EQ(updates_sent(), 1u);
}

// Seeds without a status are queued, so the rows cover both queued and polling as waiting states.
// Each row that must survive misses a condition: "recent" is only 1,700,000 ms old, and "no-time"
// has no readable time on the attempt or the job, so no age can be worked out.
TEST_F(MediaLeaseRecovery, OnlyUnleasedWaitingVideoJobsPastTheirTimeOutAreTimedOut) {
  struct Case {
    JobSeed seed;
    bool times_out;
  };
  const std::string old = ms_ago(1'900'000);
  std::vector<Case> cases = {
      {{.job_id = "recent", .kind = "video", .attempt_created_at = ms_ago(1'700'000)}, false},
      {{.job_id = "submitting", .kind = "video", .status = "submitting", .attempt_created_at = old}, false},
      {{.job_id = "downloading", .kind = "video", .status = "downloading", .attempt_created_at = old}, false},
      {{.job_id = "leased", .kind = "video", .status = "polling", .lease_owner = "media-runtime:video-poll",
        .attempt_created_at = old},
       false},
      {{.job_id = "image", .kind = "image", .attempt_created_at = old}, false},
      {{.job_id = "sequence", .kind = "video_sequence", .attempt_created_at = old}, false},
      // The attempt's time is no time (nine digits): the job's own, in seconds, counts.
      {{.job_id = "seconds", .kind = "video", .created_at = std::to_string((now_i64() - 1'900'000) / 1000),
        .attempt_created_at = "123456789"},
       true},
      {{.job_id = "rfc3339", .kind = "video", .attempt_created_at = "2020-01-01T00:00:00Z"}, true},
      {{.job_id = "no-time", .kind = "video", .created_at = "soon", .attempt_created_at = "later"}, false},
  };
  // All rows are in place before the single sweep, so it has to pick the overdue jobs out from
  // among the others.
  for (const auto& entry : cases) seed(entry.seed);
  ASSERT_TRUE(expire_timed_out_video_jobs(*app, *state));
  for (const auto& entry : cases) {
    EXPECT_EQ(job_column(entry.seed.job_id, "status"), entry.times_out ? "failed" : entry.seed.status)
        << entry.seed.job_id;
  }
}

// The outcome depends on the status at expiry: cancel_requested ends as cancelled, while
// submitting, binding and persisting end as failed.
TEST_F(MediaLeaseRecovery, ExpiredLeasesFailTheJobOrFinishTheCancelThatWasAsked) {
  // One millisecond in the past is enough to count as expired.
  const std::int64_t expired = now_i64() - 1;
  seed({.job_id = "image-job", .status = "submitting", .lease_owner = "media-runtime:image-submit",
        .lease_expires_at = expired, .result_json = R"({"kept":1})", .response_json = R"({"r":1})"});
  seed({.job_id = "binding-job", .kind = "audio", .status = "binding", .lease_owner = "media-runtime:audio-submit",
        .lease_expires_at = expired});
  seed({.job_id = "persisting-job", .status = "persisting", .lease_owner = "media-runtime:image-submit",
        .lease_expires_at = expired});
  seed({.job_id = "cancel-job", .kind = "video", .status = "cancel_requested",
        .lease_owner = "media-runtime:video-poll", .lease_expires_at = expired, .next_poll_at = 42,
        .provider_task_id = "task-3"});
  ASSERT_TRUE(clear_expired_leases(*app, *state));

  EXPECT_EQ(job_column("image-job", "status"), "failed");
  // Unlike a timeout, an expired lease leaves the stored result and the attempt's response as they
  // were.
  EXPECT_EQ(job_column("image-job", "result_json"), R"({"kept":1})");
  const std::string image_attempt = attempt_id_of("image-job", 1);
  // The text starts with the job's kind, which is why the audio job below has a different one.
  EXPECT_EQ(attempt_column(image_attempt, "last_error"), "image stage lease expired");
  EXPECT_EQ(attempt_column(image_attempt, "response_json"), R"({"r":1})");
  EXPECT_EQ(attempt_column(image_attempt, "lease_owner"), "<null>");
  auto image_events = events("image-job");
  ASSERT_EQ(image_events.size(), 1u);
  EXPECT_EQ(image_events[0].message, "image stage lease expired");
  // The payload keeps the owner, the expiry time and the status from before the sweep, which the
  // rows no longer show once the lease is cleared.
  EXPECT_EQ(image_events[0].payload, (Json{{"leaseExpiresAt", expired},
                                           {"leaseOwner", "media-runtime:image-submit"},
                                           {"previousStatus", "submitting"},
                                           {"reason", "lease_expired"}}));

  EXPECT_EQ(job_column("binding-job", "status"), "failed");
  EXPECT_EQ(attempt_column(attempt_id_of("binding-job", 1), "last_error"), "audio stage lease expired");
  // A worker that died while storing its images does not leave the job stuck.
  EXPECT_EQ(job_column("persisting-job", "status"), "failed");

  EXPECT_EQ(job_column("cancel-job", "status"), "cancelled");
  // A cancelled job gets no completion time here, whereas the timed-out job in the first test
  // does.
  EXPECT_EQ(job_column("cancel-job", "completed_at"), "<null>");
  const std::string cancel_attempt = attempt_id_of("cancel-job", 1);
  EXPECT_EQ(attempt_column(cancel_attempt, "status"), "cancelled");
  EXPECT_EQ(attempt_column(cancel_attempt, "last_error"), "User requested cancellation");
  EXPECT_EQ(attempt_column(cancel_attempt, "lease_expires_at"), "<null>");
  // Ending the job clears the lease but keeps the provider's task id and the next poll time.
  EXPECT_EQ(attempt_column(cancel_attempt, "provider_task_id"), "task-3");
  EXPECT_EQ(attempt_column(cancel_attempt, "next_poll_at"), "42");
  auto cancel_events = events("cancel-job");
  ASSERT_EQ(cancel_events.size(), 1u);
  EXPECT_EQ(cancel_events[0].type, "cancelled");
  EXPECT_EQ(cancel_events[0].message, "Media generation job cancellation completed");
  EXPECT_TRUE(cancel_events[0].payload.is_null());
  // One update for each of the four jobs.
  EXPECT_EQ(updates_sent(), 4u);

  // A second sweep finds nothing left to settle.
  ASSERT_TRUE(clear_expired_leases(*app, *state));
  EXPECT_EQ(updates_sent(), 4u);
}

// An expiry of NULL or 0 counts as no lease, and one a minute ahead is still running. The other
// rows have expired leases, but their status is queued, completed or cancelled, which this sweep
// does not settle.
TEST_F(MediaLeaseRecovery, LeasesThatAreUnsetRunningOrOnAnEndedJobAreLeftAlone) {
  struct Case {
    std::string job_id;
    std::string status;
    std::optional<std::int64_t> lease_expires_at;
  };
  const std::int64_t expired = now_i64() - 1;
  const std::vector<Case> cases = {{"no-lease", "submitting", std::nullopt},
                                   {"zero-lease", "polling", 0},
                                   {"running", "downloading", now_i64() + 60'000},
                                   {"queued", "queued", expired},
                                   {"completed", "completed", expired},
                                   {"cancelled", "cancelled", expired}};
  for (const auto& entry : cases) {
    // Every row has an owner, even those without an expiry time, so an owner alone must not
    // trigger the sweep.
    seed({.job_id = entry.job_id, .status = entry.status, .lease_owner = "media-runtime:image-submit",
          .lease_expires_at = entry.lease_expires_at});
  }
  ASSERT_TRUE(clear_expired_leases(*app, *state));
  for (const auto& entry : cases) {
    EXPECT_EQ(job_column(entry.job_id, "status"), entry.status) << entry.job_id;
    EXPECT_TRUE(events(entry.job_id).empty()) << entry.job_id;
  }
  EXPECT_EQ(updates_sent(), 0u);
}

TEST_F(MediaLeaseRecovery, ASweepThatCannotLogLeavesTheJobWhole) {
  seed({.status = "submitting", .lease_owner = "media-runtime:image-submit", .lease_expires_at = now_i64() - 1});
  // The trigger is stored in the database file, so it also applies to other connections.
  // RAISE(ABORT) undoes only the failing insert, so the row changes made along with it must be
  // rolled back by the sweep's own transaction.
  db()->exec("CREATE TRIGGER no_events BEFORE INSERT ON media_job_events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto swept = clear_expired_leases(*app, *state);
  ASSERT_FALSE(swept);
  // The sweep passes on SQLite's own message, here the text raised by the trigger.
  EXPECT_NE(swept.error().message().find("disk full"), std::string::npos) << swept.error();
  EXPECT_EQ(job_column("media-job-1", "status"), "submitting");
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-1", 1), "status"), "submitting");
  // With its status and lease owner intact, the job is not left half settled.
  EXPECT_EQ(attempt_column(attempt_id_of("media-job-1", 1), "lease_owner"), "media-runtime:image-submit");
}

}  // namespace
}  // namespace vantor::media_runtime
