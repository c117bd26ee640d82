#include "knowledge_index/jobs.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "catalog_fixture.h"
#include "knowledge_index/migration.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "support/event_recorder.h"

namespace vantor::knowledge_index::jobs {
namespace {

using catalog_testing::CatalogWorld;
using catalog_testing::unit_sql;

KnowledgeIndexRuntimeState runtime_of(AppState& state) {
  return *knowledge_index::runtime_slot(state).with([](const KnowledgeIndexRuntimeState& runtime) { return runtime; },
                                                    kKnowledgeIndexStatePoisoned);
}

// Restores the real job work when a test ends, whatever happened.
struct WorkOverride {
  explicit WorkOverride(JobWork work) { set_job_work_for_tests(std::move(work)); }
  ~WorkOverride() { set_job_work_for_tests(nullptr); }
};

// The application's own handle, under which jobs run on the blocking pool.
std::shared_ptr<const state::AppHandle> application_handle() {
  (void)state::set_global_app_handle(std::make_shared<vantor::testing::EventRecorder>());
  return state::global_app_handle();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(IndexJobSlot, RequestsClaimsAndReleases) {
  CatalogWorld world;
  AppState& state = world.state;
  ASSERT_TRUE(*mark_pending(state, "document-source-mutation"));
  auto requested = runtime_of(state);
  EXPECT_EQ(requested.migration_status, "migration_pending");
  EXPECT_EQ(requested.pending_count, 1u);
  EXPECT_FALSE(requested.is_building);

  ASSERT_TRUE(*begin_build(state, "full_rebuild"));
  // A second job that loses the race only notes a follow-up; so does a request.
  EXPECT_FALSE(*begin_build(state, "fts_rebuild"));
  EXPECT_FALSE(*mark_pending(state, "watcher"));
  auto building = runtime_of(state);
  EXPECT_TRUE(building.is_building);
  EXPECT_TRUE(building.pending_rebuild);
  EXPECT_EQ(building.migration_status, "rebuilding");
  EXPECT_EQ(building.pending_rebuild_reason, "watcher");

  EXPECT_TRUE(*finish_build(state, std::string("disk full")));
  auto failed = runtime_of(state);
  EXPECT_FALSE(failed.is_building);
  EXPECT_EQ(failed.migration_status, "stale_fallback");
  EXPECT_EQ(failed.last_error, "disk full");
  EXPECT_EQ(failed.failed_count, 1u);
  EXPECT_EQ(failed.rebuild_progress, 1.0);
  EXPECT_EQ(failed.pending_rebuild_reason, "watcher");

  ASSERT_TRUE(*begin_build(state, "full_rebuild"));
  EXPECT_EQ(runtime_of(state).rebuild_progress, 0.05);
  EXPECT_FALSE(*finish_build(state, std::nullopt));
  auto clean = runtime_of(state);
  EXPECT_EQ(clean.migration_status, std::nullopt);
  EXPECT_EQ(clean.last_error, std::nullopt);
  EXPECT_EQ(clean.pending_rebuild_reason, std::nullopt);
  EXPECT_EQ(clean.failed_count, 0u);
}

TEST(IndexJobs, TwoRequestsWhileIdleNeverBuildTwiceAtOnce) {
  CatalogWorld world;
  AppState& state = world.state;
  auto app = application_handle();
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> builds{0};
  std::mutex seen_mutex;
  std::vector<std::string> reasons_seen;
  WorkOverride work([&](const state::AppHandle&, AppState& job_state, const RebuildJobKind& kind) -> Result<void> {
    int now_running = ++running;
    most_at_once = std::max(most_at_once.load(), now_running);
    {
      std::lock_guard lock(seen_mutex);
      reasons_seen.push_back(*runtime_of(job_state).pending_rebuild_reason + "/" + std::string(kind.name()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --running;
    ++builds;
    return {};
  });

  // Both requests find the slot idle and start a task; the task that claims the slot
  // second only notes the follow-up.
  schedule_rebuild(*app, state, "  ");
  schedule_rebuild(*app, state, "manual-rebuild");
  ASSERT_TRUE(wait_until([&] {
    auto runtime = runtime_of(state);
    return builds >= 2 && !runtime.is_building && runtime.pending_count == 0;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing else may start
  EXPECT_EQ(builds.load(), 2);
  EXPECT_EQ(most_at_once.load(), 1);
  // The first build runs for whichever request's reason was pending when its task claimed
  // the slot, which a loaded machine may order either way; the follow-up is a full rebuild.
  ASSERT_EQ(reasons_seen.size(), 2u);
  EXPECT_THAT(reasons_seen[0], ::testing::AnyOf("full_rebuild/full_rebuild", "manual-rebuild/full_rebuild"));
  EXPECT_EQ(reasons_seen[1], "full_rebuild/full_rebuild");
  EXPECT_EQ(runtime_of(state).migration_status, std::nullopt);
}

TEST(IndexJobs, AFollowUpIsAFullRebuildRequestedAsPending) {
  CatalogWorld world;
  AppState& state = world.state;
  vantor::testing::EventRecorder app;  // a short-lived handle: jobs run on this thread
  std::vector<std::string> log;
  WorkOverride work([&](const state::AppHandle& handle, AppState& job_state, const RebuildJobKind& kind) -> Result<void> {
    log.push_back(std::string(kind.name()));
    if (log.size() == 1) {
      schedule_fts_rebuild(handle, job_state, std::string("src-1"));
      // The request waits for the running job, as the follow-up it will become.
      EXPECT_EQ(runtime_of(job_state).pending_rebuild_reason, "fts_rebuild");
    }
    return {};
  });
  // Whatever was requested meanwhile, the follow-up is one full rebuild.
  schedule_canonical_reparse(app, state);
  EXPECT_EQ(log, (std::vector<std::string>{"canonical_reparse", "full_rebuild"}));
}

// The readiness check at start can run while the first build writes the catalog: the
// library's items are in, their blocks not yet, and no marker says which version wrote
// them, as in a catalog of an older program, whose plan is a whole rebuild. A build of
// every source that runs then leaves the catalog current, so no second one follows it;
// after any other job the whole rebuild still follows.
TEST(IndexJobs, AWholeRebuildPlannedWhileOneRunsIsThatBuild) {
  for (const std::string running : {"full_rebuild", "canonical_reparse", "fts_rebuild"}) {
    SCOPED_TRACE(running);
    CatalogWorld world;
    AppState& state = world.state;
    vantor::testing::EventRecorder app;  // a short-lived handle: jobs run on this thread
    std::vector<std::string> log;
    WorkOverride work([&](const state::AppHandle& handle, AppState& job_state, const RebuildJobKind& kind) -> Result<void> {
      log.push_back(std::string(kind.name()));
      if (log.size() == 1) {
        world.db().exec(catalog_testing::item_sql("item-1", "document", "Notes", "1700000000000"));
        EXPECT_EQ(migration::plan_migration(job_state), migration::MigrationPlan::full_rebuild);
        EXPECT_TRUE(ensure_catalog_ready_async(handle, job_state));
      }
      return {};
    });
    if (running == "full_rebuild") schedule_rebuild(app, state, "document-source-mutation");
    if (running == "canonical_reparse") schedule_canonical_reparse(app, state);
    if (running == "fts_rebuild") schedule_fts_rebuild(app, state, std::nullopt);
    if (running == "fts_rebuild") {
      EXPECT_EQ(log, (std::vector<std::string>{"fts_rebuild", "full_rebuild"}));
    } else {
      EXPECT_EQ(log, std::vector<std::string>{running});
    }
    EXPECT_FALSE(runtime_of(state).is_building);
  }
}

TEST(IndexJobs, AFailedJobFallsBackToTheStaleIndexAndSaysSo) {
  CatalogWorld world;
  AppState& state = world.state;
  vantor::testing::EventRecorder app;
  bool fail_next = true;
  WorkOverride work([&](const state::AppHandle&, AppState&, const RebuildJobKind&) -> Result<void> {
    if (fail_next) return fail("disk full");
    return {};
  });

  ::testing::internal::CaptureStderr();
  schedule_rebuild(app, state, "watcher");
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[Vantor knowledge index] rebuild failed: disk full\n"), std::string::npos) << errors;
  auto failed = runtime_of(state);
  EXPECT_EQ(failed.migration_status, "stale_fallback");
  EXPECT_EQ(failed.last_error, "disk full");
  EXPECT_EQ(failed.failed_count, 1u);
  EXPECT_EQ(failed.pending_rebuild_reason, "full_rebuild");
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'pending_migration'"), "full_rebuild");
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'last_migration_error'"), "disk full");

  fail_next = false;
  schedule_rebuild(app, state, "");
  auto recovered = runtime_of(state);
  EXPECT_EQ(recovered.migration_status, std::nullopt);
  EXPECT_EQ(recovered.failed_count, 0u);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_meta WHERE key = 'pending_migration'"), 0);
}

TEST(IndexJobs, TheRetryWakeupIsArmedForTheEarliestFutureRetryOnly) {
  CatalogWorld world;
  AppState& state = world.state;
  vantor::testing::EventRecorder app;
  auto armed = [&] { return runtime_of(state).visual_retry_wakeup_at; };
  auto set_retry = [&](std::int64_t at) {
    world.db().exec("UPDATE knowledge_visual_units SET next_retry_at = '" + std::to_string(at) + "'");
  };
  world.db().exec(unit_sql("s", "u1", "failed"));

  set_retry(now_ms() - 1000);
  schedule_visual_retry_wakeup(app, state, "test");
  EXPECT_EQ(armed(), std::nullopt);

  const std::int64_t later = now_ms() + 600'000;
  set_retry(later);
  schedule_visual_retry_wakeup(app, state, "test");
  EXPECT_EQ(armed(), later);

  set_retry(later + 1000);  // an earlier wakeup is armed already
  schedule_visual_retry_wakeup(app, state, "test");
  EXPECT_EQ(armed(), later);

  set_retry(later - 1000);  // an earlier retry re-arms
  schedule_visual_retry_wakeup(app, state, "test");
  EXPECT_EQ(armed(), later - 1000);
}

TEST(IndexJobs, VisualChecksAskedForWhileOneRunsCollapseIntoOne) {
  CatalogWorld world;
  AppState& state = world.state;
  vantor::testing::EventRecorder app;
  ASSERT_TRUE(knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { runtime.visual_backfill_running = true; },
      kKnowledgeIndexStatePoisoned));
  for (int i = 0; i < 3; ++i) schedule_visual_backfill(app, state, "watcher-visual");
  auto waiting = runtime_of(state);
  EXPECT_TRUE(waiting.visual_backfill_running);
  EXPECT_TRUE(waiting.visual_backfill_requested);
  EXPECT_FALSE(waiting.is_building);
}

}  // namespace
}  // namespace vantor::knowledge_index::jobs
