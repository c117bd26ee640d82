#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_runtime/lease_owner.h"
#include "library/media_workers/media_worker_world.h"

namespace vantor::media_runtime::worker_frame_tests {

using worker_world::attempt_id_of;
using worker_world::MediaWorkerWorld;

TEST(MediaWorkerFrameQuoting, EachTextBecomesOneLiteralWithItsQuotesDoubled) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> literals;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{""}, {"''"}},
      {{"queued"}, {"'queued'"}},
      {{"O'x"}, {"'O''x'"}},
      {{"queued", "polling"}, {"'queued'", "'polling'"}},
      {{"''"}, {"''''''"}},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_sql_text_literals(c.texts), c.literals);
}

// A lease names the stage and this run of the program; a run that ended, a reused
// process id and a lease of an older program are told apart from a live owner.
TEST(MediaLeaseOwners, TheOwnerNamesTheStageAndTheRunAndOnlyARunThatEndedIsGone) {
  const std::string own = worker_id_for_stage("video-poll");
  EXPECT_EQ(own.rfind("media-runtime:video-poll@", 0), 0u) << own;
  EXPECT_EQ(lease_owner_stage(own), std::optional<std::string>("video-poll"));
  EXPECT_EQ(lease_owner_state(own), LeaseOwnerState::kThisRun);

  // The same process and start, another random part: another run object of a live
  // process (this one), so alive.
  const std::string run = own.substr(own.find('@') + 1);
  const std::string stem = run.substr(0, run.rfind('.'));
  EXPECT_EQ(lease_owner_state("media-runtime:video-poll@" + stem + ".00000000"), LeaseOwnerState::kAlive);

  // A child that has exited and been reaped: its process id names nobody now.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string rest = stem.substr(stem.find('.'));  // ".<start>.<boot>"
  EXPECT_EQ(lease_owner_state("media-runtime:image-submit@" + std::to_string(child) + rest + ".1"),
            LeaseOwnerState::kGone);
  // This process's id with another start time: the id was given again.
  const std::string pid = stem.substr(0, stem.find('.'));
  const std::string boot = stem.substr(stem.rfind('.'));
  EXPECT_EQ(lease_owner_state("media-runtime:image-submit@" + pid + ".1" + boot + ".1"), LeaseOwnerState::kGone);
  // Another boot, an older program's owner and a malformed one.
  EXPECT_EQ(lease_owner_state("media-runtime:image-submit@" + stem.substr(0, stem.rfind('.')) + ".ffff.1"),
            LeaseOwnerState::kGone);
  for (const char* other : {"media-runtime:image-submit", "media-runtime:image-submit@x.y", ""}) {
    EXPECT_EQ(lease_owner_state(other), LeaseOwnerState::kGone) << other;
  }
}

class MediaWorkerFrame : public MediaWorkerWorld {
 protected:
  std::int64_t lease_expiry(const std::string& job_id) {
    return std::stoll(attempt_column(attempt_id_of(job_id, 1), "lease_expires_at"));
  }
  void set_lease_expiry(const std::string& job_id, std::int64_t at) {
    auto connection = db();
    SQLite::Statement update(*connection, "UPDATE media_job_attempts SET lease_expires_at = ? WHERE job_id = ?");
    update.bind(1, static_cast<std::int64_t>(at));
    update.bind(2, job_id);
    update.exec();
  }
  Result<void> touch(StageLease& lease) {
    auto connection = db();
    return lease.write(*connection, [](SQLite::Database& c) -> Result<void> {
      c.exec("UPDATE media_jobs SET updated_at = 'touched'");
      return {};
    });
  }
};

// The lease is taken over, renewed, and written under only while this run holds it: a
// lease that ran out and was taken again by another run of the stage (same owner name,
// another expiry) refuses the write and leaves the row as it was.
// Kept leases of several jobs are renewed while their keepers live, each on its own
// time, and never again once the keeper is gone, even when it goes mid-renewal.
TEST_F(MediaWorkerFrame, KeptLeasesAreRenewedUntilTheirKeeperEnds) {
  const std::int64_t start = now_i64() + 1000;
  std::vector<LoadedJob> jobs;
  for (const char* id : {"job-k1", "job-k2", "job-k3"}) {
    jobs.push_back(leased(id, "video", "video-poll", Json::object(), std::nullopt, "polling"));
    set_lease_expiry(id, start);
  }
  std::vector<std::unique_ptr<StageLease>> leases;
  for (const auto& job : jobs) {
    leases.push_back(std::make_unique<StageLease>(*app, job, "video-poll"));
    ASSERT_TRUE(leases.back()->claim().value());
  }
  const std::int64_t claimed = lease_expiry("job-k1");
  {
    StageLeaseKeeper fast(*leases[0], std::chrono::milliseconds(20));
    StageLeaseKeeper slow(*leases[1], std::chrono::hours(1));
    auto keeper = std::make_unique<StageLeaseKeeper>(*leases[2], std::chrono::milliseconds(1));
    keeper.reset();  // dropped at once, maybe while its first renewal runs
    const std::int64_t third = lease_expiry("job-k3");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lease_expiry("job-k1") == claimed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(lease_expiry("job-k1"), claimed);
    EXPECT_EQ(lease_expiry("job-k3"), third);
    EXPECT_TRUE(leases[0]->held());
    ASSERT_TRUE(touch(*leases[0]));
  }
  const std::int64_t after = lease_expiry("job-k1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lease_expiry("job-k1"), after);
  EXPECT_TRUE(leases[1]->held());
}

TEST_F(MediaWorkerFrame, AGuardedWriteNeedsTheLeaseThisRunLastWrote) {
  LoadedJob job = leased("job-a", "video", "video-poll", Json::object(), std::nullopt, "polling");
  set_lease_expiry("job-a", now_i64() + 1000);
  StageLease lease(*app, job, "video-poll");
  ASSERT_TRUE(lease.claim().value());
  EXPECT_GE(lease_expiry("job-a"), now_i64() + kStageLeaseMs - 1000);
  ASSERT_TRUE(touch(lease));
  EXPECT_EQ(job_column("job-a", "updated_at"), "touched");
  ASSERT_TRUE(lease.renew().value());

  set_lease_expiry("job-a", now_i64() + kStageLeaseMs + 5);  // another run's lease
  auto refused = touch(lease);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(kStageLeaseLost)) << refused.error();
  EXPECT_FALSE(lease.held());
  EXPECT_FALSE(lease.renew().value());

  // A lease that already ran out, or names another owner, cannot be claimed.
  LoadedJob expired = leased("job-b", "video", "video-poll", Json::object(), std::nullopt, "polling");
  set_lease_expiry("job-b", now_i64() - 1);
  EXPECT_FALSE(StageLease(*app, expired, "video-poll").claim().value());
  LoadedJob other = leased("job-c", "video", "video-download", Json::object(), std::nullopt, "downloading");
  EXPECT_FALSE(StageLease(*app, other, "video-poll").claim().value());
}

// The lease the dispatcher hands to the worker it starts is taken over without a write,
// and only as it stands: when the row no longer carries that expiry, the first guarded
// write is refused and nothing is written.
TEST_F(MediaWorkerFrame, AHandedLeaseIsTakenOverAsItStandsAndRefusedOnceItChanged) {
  LoadedJob job = leased("job-h", "video", "video-poll", Json::object(), std::nullopt, "polling");
  const std::int64_t handed_expiry = now_i64() + kStageLeaseMs;
  set_lease_expiry("job-h", handed_expiry);
  {
    HandedLease handed(job.attempt.attempt_id, handed_expiry);
    StageLease lease(*app, job, "video-poll");
    ASSERT_TRUE(lease.claim().value());
    EXPECT_EQ(lease_expiry("job-h"), handed_expiry);  // nothing written to take it over
    ASSERT_TRUE(touch(lease));
    EXPECT_EQ(job_column("job-h", "updated_at"), "touched");
  }

  LoadedJob moved = leased("job-i", "video", "video-poll", Json::object(), std::nullopt, "polling");
  set_lease_expiry("job-i", now_i64() + kStageLeaseMs);
  const std::string before = job_column("job-i", "updated_at");
  {
    // Handed for another expiry than the row's: the lease is not this worker's, and the
    // claim says so before the worker does anything.
    HandedLease handed(moved.attempt.attempt_id, now_i64() + 5);
    StageLease lease(*app, moved, "video-poll");
    EXPECT_FALSE(lease.claim().value());
    auto refused = touch(lease);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(kStageLeaseLost)) << refused.error();
    EXPECT_EQ(job_column("job-i", "updated_at"), before);
  }
  {
    // The job ended after the dispatcher leased it: the handed lease no longer stands.
    LoadedJob ended = leased("job-k", "video", "video-poll", Json::object(), std::nullopt, "polling");
    const std::int64_t expiry = now_i64() + kStageLeaseMs;
    set_lease_expiry("job-k", expiry);
    set_job_status("job-k", "failed");
    HandedLease handed(ended.attempt.attempt_id, expiry);
    StageLease lease(*app, ended, "video-poll");
    EXPECT_FALSE(lease.claim().value());
  }
  // A lease handed for another attempt is not taken: the claim writes as before.
  {
    LoadedJob own = leased("job-j", "video", "video-poll", Json::object(), std::nullopt, "polling");
    HandedLease handed("some-other-attempt", now_i64() + 5);
    StageLease lease(*app, own, "video-poll");
    ASSERT_TRUE(lease.claim().value());
    EXPECT_GE(lease_expiry("job-j"), now_i64() + kStageLeaseMs - 1000);
    ASSERT_TRUE(touch(lease));
  }
}

TEST_F(MediaWorkerFrame, AnEndedJobIsNoLongerHeldAndWritersReachedFromTheBodyUseTheLease) {
  LoadedJob job = leased("job-d", "audio", "audio-submit", Json::object());
  StageLease lease(*app, job, "audio-submit");
  ASSERT_TRUE(lease.claim().value());
  auto connection = db();
  // Found by attempt: a writer that knows only the job uses the running worker's lease.
  ASSERT_TRUE(with_stage_lease(*connection, job, [](SQLite::Database&) -> Result<void> { return {}; }));
  set_job_status("job-d", "failed");
  auto refused = with_stage_lease(*connection, job, [](SQLite::Database&) -> Result<void> { return {}; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(kStageLeaseLost));
}

// A writer reached from inside a guarded write of the same lease (image persistence
// called from a body) is part of that write: one transaction, both writes committed,
// and no wait on the lease its own caller holds.
TEST_F(MediaWorkerFrame, AGuardedWriteReachedFromInsideAnotherOfTheSameLeaseIsPartOfIt) {
  LoadedJob job = leased("job-n", "audio", "audio-submit", Json::object());
  StageLease lease(*app, job, "audio-submit");
  ASSERT_TRUE(lease.claim().value());
  auto finished = std::make_shared<std::promise<Result<void>>>();
  auto outcome = finished->get_future();
  std::thread([this, &lease, &job, finished] {
    auto connection = db();
    finished->set_value(lease.write(*connection, [&](SQLite::Database& outer) -> Result<void> {
      outer.exec("UPDATE media_jobs SET updated_at = 'outer' WHERE job_id = 'job-n'");
      auto inner_connection = db();
      return with_stage_lease(*inner_connection, job, [](SQLite::Database& inner) -> Result<void> {
        inner.exec("UPDATE media_jobs SET provider_model = 'inner' WHERE job_id = 'job-n'");
        return {};
      });
    }));
  }).detach();
  // A deadlock leaves the thread behind; the test fails rather than hangs.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the nested write never ended";
  auto written = outcome.get();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(job_column("job-n", "updated_at"), "outer");
  EXPECT_EQ(job_column("job-n", "provider_model"), "inner");
}

// Every path returns the slot once; a pending cancel ends the job before the body runs;
// a failing body is retried, or failed at once for stages without retries.
TEST_F(MediaWorkerFrame, TheFrameChecksForACancelHandlesFailuresAndReturnsTheSlot) {
  int bodies = 0;
  auto failing = [&](StageLease&) -> Result<void> {
    ++bodies;
    return fail("boom");
  };

  LoadedJob cancelled = leased("job-x", "audio", "audio-submit", Json::object());
  set_job_status("job-x", "cancel_requested");
  run_worker_frame(*app, cancelled, slots, "audio-submit", failing);
  EXPECT_EQ(bodies, 0);
  EXPECT_EQ(job_column("job-x", "status"), "cancelled");
  EXPECT_EQ(job_column("job-x", "cancel_reason"), "User requested cancellation");
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(slots_empty());

  LoadedJob retried = leased("job-y", "audio", "audio-submit", Json::object());
  run_worker_frame(*app, retried, slots, "audio-submit", failing);
  EXPECT_EQ(job_column("job-y", "status"), "queued");
  EXPECT_TRUE(slots_empty());

  seed(transition_world::JobSeed{.job_id = "job-z", .kind = "video", .status = "polling",
                                 .lease_owner = worker_id_for_stage("video-poll"),
                                 .lease_expires_at = now_i64() + 60'000});
  run_worker_frame(*app, load("job-z"), slots, "video-poll", failing);
  EXPECT_EQ(job_column("job-z", "status"), "failed");
  EXPECT_EQ(attempt_column(attempt_id_of("job-z", 1), "last_error"), "boom");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"audio submit failed: boom", "video poll failed: boom"}));
  EXPECT_EQ(recorder->payloads_of("generation:job-log").back()["payload"], Json(nullptr));

  // A run whose lease is already gone runs nothing and only returns its slot.
  LoadedJob lost = leased("job-w", "audio", "audio-submit", Json::object());
  set_job_status("job-w", "failed");
  run_worker_frame(*app, lost, slots, "audio-submit", failing);
  EXPECT_EQ(bodies, 2);
  EXPECT_TRUE(slots_empty());
}

}  // namespace vantor::media_runtime::worker_frame_tests
