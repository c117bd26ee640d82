/*
 * Checks how waiting media jobs are ordered, leased and handed to workers, and how the slots that
 * limit them are counted. Most tests write job rows directly, run one pass of a stage with a
 * launcher that only records, and then compare the log with the rows, the slot counts and the
 * events. The slots live in the fixture and carry over from pass to pass, so a test has to release
 * one before a full stage can go on. The later tests use the real workers and the background
 * dispatcher, and therefore wait for events with a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/clock.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/submission.h"
#include "media_runtime/dispatch_world.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime::dispatcher_tests {

using dispatch_world::DispatchSeed;
using dispatch_world::LaunchLog;
using dispatch_world::DispatchWorld;

// Fills just the id, priority and provider, which is enough for the ordering and for the slot key;
// no database is involved.
LoadedJob candidate_of(std::string id, std::string priority, std::string provider = "p") {
  LoadedJob job;
  job.job.job_id = std::move(id);
  job.job.priority = std::move(priority);
  job.job.provider_key = std::move(provider);
  return job;
}

std::vector<std::string> ids_of(const std::vector<LoadedJob>& jobs) {
  std::vector<std::string> ids;
  for (const auto& job : jobs) ids.push_back(job.job.job_id);
  return ids;
}

// Ten each of interactive (I), batch (B) and background (G) jobs, oldest first within
// each priority.
std::vector<std::pair<std::string, std::string>> thirty_mixed_jobs() {
  // Jobs go in as G1, B1, I1, G2 and so on, so a result that merely kept the input order would not
  // pass.
  std::vector<std::pair<std::string, std::string>> jobs;
  for (int i = 1; i <= 10; ++i) {
    jobs.emplace_back("G" + std::to_string(i), "background");
    jobs.emplace_back("B" + std::to_string(i), "batch");
    jobs.emplace_back("I" + std::to_string(i), "interactive");
  }
  return jobs;
}

// The first two rounds take five I, two B and one G, which makes 16. Then the interactive jobs are
// used up, so the next rounds take two B and one G each: B5 B6 G3, then B7 B8 G4, which makes 22.
// B9 and B10 fill the last two places, and G5 to G10 are left out.
const std::vector<std::string> kExpectedTwentyFour = {"I1", "I2", "I3", "I4", "I5",  "B1", "B2", "G1",
                                                      "I6", "I7", "I8", "I9", "I10", "B3", "B4", "G2",
                                                      "B5", "B6", "G3", "B7", "B8",  "G4", "B9", "B10"};

TEST(MediaDispatchOrder, CyclesFiveInteractiveTwoBatchAndOneOtherUpToTwentyFour) {
  std::vector<LoadedJob> candidates;
  for (const auto& [id, priority] : thirty_mixed_jobs()) candidates.push_back(candidate_of(id, priority));
  EXPECT_EQ(ids_of(order_candidates_by_priority(std::move(candidates))), kExpectedTwentyFour);

  // A single candidate is taken whatever its priority.
  std::vector<LoadedJob> single{candidate_of("only", "something-else")};
  // The unknown priority shows that such a job is still taken rather than dropped.
  EXPECT_EQ(ids_of(order_candidates_by_priority(std::move(single))), std::vector<std::string>{"only"});
}

TEST(MediaRuntimeSlots, ReleaseLowersOnlyWhatIsHeldAndNeverBelowZero) {
  auto slots = std::make_shared<Guarded<RuntimeSlots>>();
  (void)slots->with(
      [](RuntimeSlots& counts) {
        // "p" starts at 2 so that one release leaves something behind, while the entries at 1 show
        // what happens when a count reaches zero.
        counts.image_submit_in_flight["p"] = 2;
        counts.image_submit_in_flight["default"] = 1;
        counts.video_submit_in_flight["p"] = 1;
      },
      "x");
  release_slot(slots, candidate_of("a", "interactive", "p"), "image-submit");
  release_slot(slots, candidate_of("b", "interactive", " \t"), "image-submit");       // blank key is "default"
  release_slot(slots, candidate_of("c", "interactive", "missing"), "image-submit");   // key not held
  release_slot(slots, candidate_of("d", "interactive", "p"), "video-sequence-submit");  // shares the video map
  release_slot(slots, candidate_of("e", "interactive", "p"), "video-poll");             // global count at 0
  release_slot(slots, candidate_of("f", "interactive", "p"), "no-such-stage");
  auto counts = *slots->with([](RuntimeSlots& held) { return held; }, "x");
  // The release takes "p" from 2 to 1. "default" falls to 0 and its entry is removed, and the
  // release for "missing" adds no entry.
  EXPECT_EQ(counts.image_submit_in_flight, (std::map<std::string, std::size_t>{{"p", 1}}));
  EXPECT_TRUE(counts.video_submit_in_flight.empty());
  // The count is unsigned, so lowering it below 0 would wrap to a huge number and block further
  // polls.
  EXPECT_EQ(counts.video_poll_in_flight, 0u);

  EXPECT_EQ(runtime_slot_key(candidate_of("g", "batch", "  ")), "default");
  // An ideographic space and a no-break space count as blank too, so the check goes beyond ASCII
  // white space.
  EXPECT_EQ(runtime_slot_key(candidate_of("i", "batch", "\u3000\u00a0")), "default");
  // A key that is not blank is used as it stands, spaces included, so " q " and "q" would be
  // limited separately.
  EXPECT_EQ(runtime_slot_key(candidate_of("h", "batch", " q ")), " q ");
}

// Passes run on the test's own thread and with the test's own slots, so the outcome does not
// depend on the timing of a background dispatcher.
class MediaDispatch : public ::testing::Test {
 protected:
  // One pass of a stage of the dispatcher's table, with workers recorded instead of run.
  Result<void> run_stage(std::string_view stage, LaunchLog& log, const WorkerLauncher& launcher = {}) {
    struct Row {
      std::string_view stage, kind, status;
      bool poll;
    };
    // Pairs each stage with the kind and status it selects; the last column makes selection look
    // at next_poll_at, which applies to polling alone.
    static constexpr Row kRows[] = {{"image-submit", "image", "queued", false},
                                    {"video-submit", "video", "queued", false},
                                    {"video-sequence-submit", "video_sequence", "queued", false},
                                    {"video-poll", "video", "polling", true},
                                    {"video-download", "video", "downloading", false}};
    for (const auto& row : kRows) {
      if (row.stage != stage) continue;
      // An empty launcher is false in a condition, so a call without one falls back to plain
      // recording.
      return dispatch_stage(world.app, *world.state, slots, row.kind, {std::string(row.status)}, row.stage, row.poll,
                            worker_id_for_stage(row.stage), launcher ? launcher : log.launcher());
    }
    // A misspelt stage name fails the calling test instead of passing as a run that found nothing
    // to do.
    return fail("test has no row for the stage");
  }

  // Copies the counts out under the lock, so a comparison never reads them while a worker changes
  // them.
  RuntimeSlots counts() { return *slots->with([](RuntimeSlots& held) { return held; }, "x"); }

  DispatchWorld world;
  SharedRuntimeSlots slots = std::make_shared<Guarded<RuntimeSlots>>();
};

TEST_F(MediaDispatch, LeasesTheFirstEightByPriorityForOneProviderAndLeavesTheRestQueued) {
  int stamp = 0;
  for (const auto& [id, priority] : thirty_mixed_jobs()) {
    // Each job gets a creation time one millisecond after the last, so "oldest first" has a single
    // answer.
    world.insert(DispatchSeed{.job_id = id, .priority = priority, .created_at = std::to_string(1700000000000 + ++stamp)});
  }
  LaunchLog log;
  // The time is read before and after the pass, so the lease end can be checked between two bounds
  // without knowing the exact moment.
  const std::int64_t before = now_i64();
  ASSERT_TRUE(run_stage("image-submit", log));
  const std::int64_t after = now_i64();

  // Eight is the limit for one provider, so only the first of the rounds above gets through: I1 to
  // I5, B1, B2 and G1.
  const std::vector<std::string> first_eight(kExpectedTwentyFour.begin(), kExpectedTwentyFour.begin() + 8);
  EXPECT_EQ(log.job_ids(), first_eight);
  EXPECT_EQ(counts().image_submit_in_flight, (std::map<std::string, std::size_t>{{"provider-a", 8}}));
  for (const auto& [stage, job] : log.launched()) {
    EXPECT_EQ(stage, "image-submit");
    // The launcher receives the job as loaded before the lease, so its status is older than the
    // row's, which the query below finds as "submitting".
    EXPECT_EQ(job.job.status, "queued") << "workers get the job as it was selected";
  }

  auto db = world.db();
  SQLite::Statement leased(*db,
                           "SELECT j.status, a.status, a.lease_owner, a.lease_expires_at FROM media_jobs j "
                           "JOIN media_job_attempts a ON a.job_id = j.job_id WHERE j.job_id = ?");
  for (const auto& id : first_eight) {
    // A statement that has been stepped must be reset before it takes new values.
    leased.reset();
    leased.bind(1, id);
    ASSERT_TRUE(leased.executeStep());
    EXPECT_EQ(leased.getColumn(0).getString(), "submitting") << id;
    EXPECT_EQ(leased.getColumn(1).getString(), "submitting") << id;
    // Job row and attempt row change together, and the attempt names the stage's worker as its
    // owner.
    EXPECT_EQ(leased.getColumn(2).getString(), worker_id_for_stage("image-submit")) << id;
    EXPECT_GE(leased.getColumn(3).getInt64(), before + kStageLeaseMs) << id;
    EXPECT_LE(leased.getColumn(3).getInt64(), after + kStageLeaseMs) << id;
  }
  // Of the 30 jobs, 8 were leased and 22 still wait.
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM media_jobs WHERE status = 'queued'").getInt(), 22);
  EXPECT_EQ(world.events->payloads_of("generation:job-updated").size(), 8u);

  // With the slots full nothing more is leased; a returned slot lets the next job in.
  LaunchLog second;
  ASSERT_TRUE(run_stage("image-submit", second));
  EXPECT_TRUE(second.job_ids().empty());
  // The job from the first log supplies the provider key, so the count for "provider-a" falls from
  // 8 to 7.
  release_slot(slots, log.launched().front().second, "image-submit");
  ASSERT_TRUE(run_stage("image-submit", second));
  // I1 to I5 are no longer queued, so a new round starts at I6, the oldest interactive job left.
  EXPECT_EQ(second.job_ids(), std::vector<std::string>{"I6"});
}

// Tests the selection by itself, without slots or leases, so a missing job can only be due to its
// times, its lease or its archive mark.
TEST_F(MediaDispatch, SelectsOnlyDueUnarchivedJobsWhoseLeaseHasRunOut) {
  const std::int64_t now = now_i64();
  struct Case {
    DispatchSeed seed;
    bool by_poll_time;
    bool selected;
  };
  // Times lie a minute ahead or one millisecond back, so slow inserts cannot move a case to the
  // other side. An unset poll time counts as due. A polling job under a running lease is held back
  // although its status matches, and one whose lease has ended is offered again.
  const std::vector<Case> cases = {
      {{.job_id = "retry-later", .retry_not_before_at = now + 60'000}, false, false},
      {{.job_id = "retry-passed", .retry_not_before_at = now - 1}, false, true},
      {{.job_id = "archived", .archived = true}, false, false},
      {{.job_id = "poll-unset", .kind = "video", .status = "polling"}, true, true},
      {{.job_id = "poll-later", .kind = "video", .status = "polling", .next_poll_at = now + 60'000}, true, false},
      {{.job_id = "poll-leased",
        .kind = "video",
        .status = "polling",
        .lease_owner = worker_id_for_stage("video-poll"),
        .lease_expires_at = now + 60'000},
       true,
       false},
      {{.job_id = "poll-lease-over",
        .kind = "video",
        .status = "polling",
        .lease_owner = worker_id_for_stage("video-poll"),
        .lease_expires_at = now - 1},
       true,
       true},
  };
  for (const auto& c : cases) world.insert(c.seed);
  auto db = world.db();
  auto queued = next_job_candidates(*db, "image", {"queued"}, false, now_i64());
  // The third argument turns on the poll time check, so each case is looked up in the list for its
  // own kind of query.
  auto polling = next_job_candidates(*db, "video", {"polling"}, true, now_i64());
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_TRUE(polling) << polling.error();
  for (const auto& c : cases) {
    const auto ids = ids_of(c.by_poll_time ? *polling : *queued);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), c.seed.job_id) != ids.end(), c.selected) << c.seed.job_id;
  }
  // Selection leaves the expired lease in the loaded attempt, so the former owner can still be
  // read from it.
  const auto& leased_before = *std::find_if(polling->begin(), polling->end(),
                                            [](const LoadedJob& job) { return job.job.job_id == "poll-lease-over"; });
  EXPECT_EQ(leased_before.attempt.lease_owner, std::optional<std::string>(worker_id_for_stage("video-poll")));
  EXPECT_EQ(leased_before.attempt.attempt_id, "poll-lease-over-attempt");
}

TEST_F(MediaDispatch, ReadsOnlyTheOldestNinetySixDueJobs) {
  for (int i = 0; i < 100; ++i) {
    // Creation times fall as the number rises, so job-099 is the oldest although it is inserted
    // last.
    world.insert(DispatchSeed{.job_id = fmt::format("job-{:03}", i), .created_at = std::to_string(1700000000100 - i)});
  }
  auto db = world.db();
  auto candidates = next_job_candidates(*db, "image", {"queued"}, false, now_i64());
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_EQ(candidates->size(), 96u);
  EXPECT_EQ(candidates->front().job.job_id, "job-099");
  // Counting 96 jobs down from job-099 ends at job-004, since 99 - 95 = 4; job-003 to job-000 are
  // the newest and are not read.
  EXPECT_EQ(candidates->back().job.job_id, "job-004");
}

// All three jobs are selected before the first one is handed out, so the changes made in the
// callback meet candidates that are already out of date.
TEST_F(MediaDispatch, AJobThatMovesBetweenSelectionAndLeaseIsLeftAsItIs) {
  world.insert(DispatchSeed{.job_id = "first", .created_at = "1700000000001"});
  world.insert(DispatchSeed{.job_id = "cancelled-meanwhile", .created_at = "1700000000002"});
  world.insert(DispatchSeed{.job_id = "attempt-taken-meanwhile", .created_at = "1700000000003"});
  LaunchLog log;
  // While the first job is handed out, another writer cancels the second job and takes
  // the third job's attempt without touching its job row.
  auto launcher = log.launcher([&](const LoadedJob&) {
    // The callback runs once, for "first". Cancelling changes the job row, while the second update
    // changes the attempt alone, so both rows have to be checked when a lease is taken.
    world.execute("UPDATE media_jobs SET status = 'cancelled' WHERE job_id = 'cancelled-meanwhile'");
    world.execute(
        "UPDATE media_job_attempts SET lease_owner = 'elsewhere', lease_expires_at = 9999999999999 "
        "WHERE job_id = 'attempt-taken-meanwhile'");
  });
  ASSERT_TRUE(run_stage("image-submit", log, launcher));

  EXPECT_EQ(log.job_ids(), std::vector<std::string>{"first"});
  EXPECT_EQ(world.job_status("cancelled-meanwhile"), "cancelled");
  // The job row's move was undone with the attempt's: no "submitting" job without a lease.
  EXPECT_EQ(world.job_status("attempt-taken-meanwhile"), "queued");
  // Only the launched job holds a slot; the two that could not be leased must not use up the
  // provider's limit.
  EXPECT_EQ(counts().image_submit_in_flight, (std::map<std::string, std::size_t>{{"provider-a", 1}}));
  // One event for one lease: a move that was undone is not announced.
  EXPECT_EQ(world.events->payloads_of("generation:job-updated").size(), 1u);
}

TEST_F(MediaDispatch, VideoAndSequenceSubmitsShareOneLimitPerProvider) {
  // The stamps alternate between the two kinds, so the stage decides what is picked and not the
  // age.
  int stamp = 0;
  for (int i = 0; i < 3; ++i) {
    world.insert(DispatchSeed{.job_id = "video-" + std::to_string(i), .kind = "video", .provider_key = "p",
                         .created_at = std::to_string(1700000000000 + ++stamp)});
    world.insert(DispatchSeed{.job_id = "sequence-" + std::to_string(i), .kind = "video_sequence", .provider_key = "p",
                         .created_at = std::to_string(1700000000000 + ++stamp)});
  }
  world.insert(DispatchSeed{.job_id = "sequence-other", .kind = "video_sequence", .provider_key = "  ",
                       .created_at = std::to_string(1700000000000 + ++stamp)});
  LaunchLog log;
  ASSERT_TRUE(run_stage("video-submit", log));
  ASSERT_TRUE(run_stage("video-sequence-submit", log));
  // The videos take three of the four places of "p", so sequence-0 gets the last one and
  // sequence-1 and sequence-2 wait. The blank provider counts as "default" and has a limit of its
  // own.
  EXPECT_EQ(log.job_ids(), (std::vector<std::string>{"video-0", "video-1", "video-2", "sequence-0", "sequence-other"}));
  EXPECT_EQ(counts().video_submit_in_flight, (std::map<std::string, std::size_t>{{"default", 1}, {"p", 4}}));
}

TEST_F(MediaDispatch, VideoPollsShareThirtyTwoSlotsOverAllProviders) {
  (void)slots->with([](RuntimeSlots& held) { held.video_poll_in_flight = 31; }, "x");
  // With 31 polls already counted one place is left, and the two jobs name different providers to
  // show that the provider does not matter here.
  world.insert(DispatchSeed{.job_id = "poll-1", .kind = "video", .status = "polling", .provider_key = "a",
                       .created_at = "1700000000001"});
  world.insert(DispatchSeed{.job_id = "poll-2", .kind = "video", .status = "polling", .provider_key = "b",
                       .created_at = "1700000000002"});
  LaunchLog log;
  ASSERT_TRUE(run_stage("video-poll", log));
  EXPECT_EQ(log.job_ids(), std::vector<std::string>{"poll-1"});
  // Leasing a poll keeps the status, unlike a submit, so only the lease on the attempt stops a
  // second pick.
  EXPECT_EQ(world.job_status("poll-1"), "polling");
  // poll-1 is leased now, so only poll-2 can follow once a slot is free.
  release_slot(slots, log.launched().front().second, "video-poll");
  ASSERT_TRUE(run_stage("video-poll", log));
  EXPECT_EQ(log.job_ids(), (std::vector<std::string>{"poll-1", "poll-2"}));
  // 31 plus poll-1 makes 32, the release makes 31, and poll-2 brings it back to 32.
  EXPECT_EQ(counts().video_poll_in_flight, 32u);
}

TEST_F(MediaDispatch, ABrokenSlotLockLeasesNothing) {
  world.insert(DispatchSeed{.job_id = "waiting"});
  // An exception thrown while the lock is held leaves the guard broken, and later passes have to
  // cope with that.
  EXPECT_THROW((void)slots->with([](RuntimeSlots&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  LaunchLog log;
  // The pass still reports success, so the proof is that nothing is launched and the job stays
  // queued.
  ASSERT_TRUE(run_stage("image-submit", log));
  EXPECT_TRUE(log.job_ids().empty());
  EXPECT_EQ(world.job_status("waiting"), "queued");
}

// Waits until an event named `name` satisfies `match`; the payload, or nothing after 5 s.
std::optional<Json> await_event(const testing::EventRecorder& events, std::string_view name,
                                const std::function<bool(const Json&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole recording is read again each round, so an event that arrived before this call is
    // found too.
    for (const auto& payload : events.payloads_of(name)) {
      if (match(payload)) return payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(MediaDispatchRuntime, ASubmittedJobIsLeasedByTheNextTickAndEndedByItsWorker) {
  DispatchWorld images(Json{{"image_model", "gpt-image-1"}});
  // Read before the submission, so the lease taken later must end at least kStageLeaseMs after it.
  const std::int64_t before = now_i64();
  auto answer = submit_media_job(*images.app, *images.state, "image", read_media_job_submission(Json{{"prompt", "a cat"}}));
  ASSERT_TRUE(answer) << answer.error();
  const std::string job_id = (*answer)["jobId"];

  // The event is awaited instead of the row, because "submitting" lasts only until the worker ends
  // and a look at the database could miss it.
  auto leased = await_event(*images.events, "generation:job-updated", [&](const Json& job) {
    return job.value("jobId", "") == job_id && job.value("status", "") == "submitting";
  });
  ASSERT_TRUE(leased);
  EXPECT_EQ((*leased)["attempt"]["leaseOwner"], worker_id_for_stage("image-submit"));
  EXPECT_GE((*leased)["attempt"]["leaseExpiresAt"].get<std::int64_t>(), before + kStageLeaseMs);

  // With no image generator installed, its worker hands the job back for a retry.
  auto ended = await_event(*images.events, "generation:job-updated", [&](const Json& job) {
    // A new job is "queued" as well, so the error text on the attempt is what tells the returned
    // job from the submitted one.
    return job.value("jobId", "") == job_id && job.value("status", "") == "queued" &&
           job["attempt"]["lastError"].is_string();
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["attempt"]["lastError"], "image generator not available");
  EXPECT_TRUE(await_event(*images.events, "generation:job-log", [&](const Json& line) {
    return line.value("message", "") == "image worker failed: image generator not available";
  }));
}

TEST_F(MediaDispatch, AFailedVideoStageFailsTheJobLogsItAndReturnsTheSlot) {
  // The row is stored as already leased by the stage, so the worker can be started directly
  // without a dispatcher pass.
  world.insert(DispatchSeed{.job_id = "video-job", .kind = "video", .status = "submitting",
                       .lease_owner = worker_id_for_stage("video-submit"), .lease_expires_at = now_i64() + kStageLeaseMs});
  auto db = world.db();
  auto loaded = load_job_with_current_attempt(*db, "video-job");
  // Two checks in one: the load itself succeeded, and it found a job.
  ASSERT_TRUE(loaded && *loaded);
  (void)slots->with([](RuntimeSlots& held) { held.video_submit_in_flight["provider-a"] = 1; }, "x");

  // The real worker runs here. The count of 1 set above stands for the slot that a dispatcher pass
  // would have taken.
  spawn_worker("video-submit", world.app, **loaded, slots);
  ASSERT_TRUE(await_event(*world.events, "generation:job-log", [](const Json& line) {
    return line.value("message", "") == "video submit failed: video generation requires a configured video provider";
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The log line can come before the slot is returned, so the count is polled for up to five
  // seconds instead of being read once.
  while (!counts().video_submit_in_flight.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(counts().video_submit_in_flight.empty());
  // Unlike the image job above, which goes back to the queue, the video job ends as "failed".
  EXPECT_EQ(world.job_status("video-job"), "failed");
}

TEST_F(MediaDispatch, ConcurrentStartsRunOneDispatcher) {
  // The result says whether this call started the dispatcher.
  auto start = [&] { return ensure_media_generation_runtime_running(*world.app, *world.state); };
  // std::launch::async puts each call on its own thread; the default policy could run them one
  // after the other inside get().
  auto first = std::async(std::launch::async, start);
  auto second = std::async(std::launch::async, start);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // Exactly one of the two calls may report a start: two true values would mean two dispatchers,
  // two false ones none.
  EXPECT_NE(*a, *b);
}

}  // namespace vantor::media_runtime::dispatcher_tests
