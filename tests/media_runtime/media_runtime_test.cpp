/*
 * Exercises the opening of the media job database and the start and stop of the generation runtime
 * that works on it. The fixture builds an AppState whose workspace lies in a temporary home, and
 * the tests call the open, start and exit functions on that state. Database tests read the schema
 * back through SQLite; runtime tests look into the generation slot, which holds a value while a
 * runtime is kept and is empty after the exit step.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "media_runtime/dispatcher.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/job_store.h"
#include "media_runtime/runtime_slot.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace {

// Returns the first column of the rows as a set, so the schema checks don't depend on the order in
// which SQLite lists tables, indexes or columns.
std::set<std::string> names_of(SQLite::Database& db, const std::string& query) {
  std::set<std::string> names;
  SQLite::Statement statement(db, query);
  while (statement.executeStep()) names.insert(statement.getColumn(0).getString());
  return names;
}

class MediaRuntime : public ::testing::Test {
 protected:
  // Only names the workspace directory and doesn't create it, so a test can still put an old
  // database or a plain file at that path first.
  MediaRuntime() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::filesystem::path database() const { return home.home() / "ws" / ".vantor" / "media-runtime" / "media_jobs.sqlite"; }
  bool runtime_kept() {
    // The result is dereferenced unchecked, so this suits only a slot whose lock isn't poisoned.
    return *media_runtime::generation_slot(*state).with([](auto& slot) { return slot.has_value(); }, "poisoned");
  }

  // Members are destroyed in reverse order: the state goes first, while the recorder and the
  // temporary directory still exist.
  testing::TempHome home;
  testing::EventRecorder app;
  std::unique_ptr<AppState> state;
};

TEST_F(MediaRuntime, OpeningCreatesTheJobDatabaseInWalMode) {
  auto db = open_media_runtime_connection(*state);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(database()));
  EXPECT_EQ(names_of(**db, "SELECT name FROM sqlite_master WHERE type = 'table'"),
            (std::set<std::string>{"media_jobs", "media_job_attempts", "media_job_artifacts", "media_job_events",
                                   "media_deleted_assets"}));
  // The prefix filter leaves out the `sqlite_autoindex_` entries that SQLite adds by itself for
  // keys and unique constraints.
  EXPECT_EQ(names_of(**db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            (std::set<std::string>{"idx_media_jobs_status_priority_created", "idx_media_jobs_archived_updated",
                                   "idx_media_job_attempts_job_attempt", "idx_media_job_attempts_due_poll",
                                   "idx_media_job_artifacts_job", "idx_media_job_events_job_created"}));
  EXPECT_EQ((*db)->execAndGet("PRAGMA journal_mode").getString(), "wal");
  // Attempts are unique per job and number.
  (*db)->exec(
      "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, created_at, "
      "updated_at) VALUES ('a1', 'j1', 1, 'queued', 'k1', '1', '1')");
  // Attempt id and idempotency key are new here; only the pair ('j1', 1) repeats, so the refusal
  // must come from that pair.
  EXPECT_THROW((*db)->exec("INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, "
                           "idempotency_key, created_at, updated_at) VALUES ('a2', 'j1', 1, 'queued', 'k2', '1', '1')"),
               SQLite::Exception);
}

TEST_F(MediaRuntime, AnOlderFileGainsTheArchiveColumnsAndKeepsItsJobs) {
  std::filesystem::create_directories(database().parent_path());
  {
    // The inner scope closes this handle before the runtime opens the same file.
    SQLite::Database old(database().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE media_jobs (job_id TEXT PRIMARY KEY, kind TEXT NOT NULL, source TEXT NOT NULL, priority TEXT "
        "NOT NULL, status TEXT NOT NULL, provider_key TEXT NOT NULL, provider_model TEXT, request_json TEXT NOT NULL, "
        "result_json TEXT, project_id TEXT, manuscript_path TEXT, video_project_path TEXT, owner_session_id TEXT, "
        "current_attempt_no INTEGER NOT NULL DEFAULT 1, cancel_reason TEXT, created_at TEXT NOT NULL, updated_at "
        "TEXT NOT NULL, completed_at TEXT)");
    old.exec(
        "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, request_json, created_at, "
        "updated_at) VALUES ('media-job-1', 'image', 'chat', 'interactive', 'queued', 'default', '{}', '1', '1')");
  }
  // The second opening meets a table that already has the columns. SQLite refuses to add a column
  // twice, so an unconditional ALTER TABLE would fail here.
  for (int opening = 0; opening < 2; ++opening) {
    auto db = open_media_runtime_connection(*state);
    ASSERT_TRUE(db) << db.error();
    auto columns = names_of(**db, "SELECT name FROM pragma_table_info('media_jobs')");
    EXPECT_TRUE(columns.count("archived_at") && columns.count("archive_reason"));
    EXPECT_EQ((*db)->execAndGet("SELECT count(*) FROM media_jobs WHERE archived_at IS NULL").getInt(), 1);
  }
}

TEST_F(MediaRuntime, TheDispatcherStartsOnceAndTheExitStepStopsIt) {
  ASSERT_EQ(ensure_media_generation_runtime_running(app, *state), Result<bool>(true));
  EXPECT_TRUE(std::filesystem::exists(database()));
  EXPECT_EQ(ensure_media_generation_runtime_running(app, *state), Result<bool>(false));
  // The flag is copied out first because the exit step empties the slot; the copy still sees the
  // stop request afterwards.
  base::StopFlag stop =
      *media_runtime::generation_slot(*state).with([](auto& slot) { return slot->stop; }, "poisoned");

  stop_media_generation_runtime(*state);
  EXPECT_FALSE(runtime_kept());
  EXPECT_TRUE(stop.stop_requested());
  stop_media_generation_runtime(*state);  // a second exit event finds the slot empty
  EXPECT_FALSE(runtime_kept());
}

TEST_F(MediaRuntime, ABrokenSlotLockRefusesTheStartAndSurvivesTheExitStep) {
  // An exception thrown inside `with` reaches the caller and leaves the lock poisoned, which the
  // later start reports as an error.
  EXPECT_THROW(
      (void)media_runtime::generation_slot(*state).with([](auto&) -> int { throw std::runtime_error("boom"); }, "x"),
      std::runtime_error);
  auto started = ensure_media_generation_runtime_running(app, *state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "media generation runtime lock is poisoned");
  stop_media_generation_runtime(*state);
}

TEST_F(MediaRuntime, AWorkspaceThatCannotBeCreatedIsTheError) {
  std::filesystem::create_directories(home.home());
  // A plain file in the workspace's place keeps the directories below it from being made. The
  // temporary stream is closed at the end of this statement.
  std::ofstream(home.home() / "ws") << "a file where the workspace should be";
  auto started = ensure_media_generation_runtime_running(app, *state);
  EXPECT_FALSE(started);
  EXPECT_FALSE(runtime_kept());
}

}  // namespace
}  // namespace vantor::media_runtime
