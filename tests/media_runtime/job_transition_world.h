// tests/media_runtime/job_transition_world.h
//
// A workspace with a media job database and a managed app handle whose events are
// recorded, plus a writer for job and attempt rows in any state a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "media_runtime/job_store.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::transition_world {

// One job row with its current attempt row; the attempt id is `<job id>-attempt-<no>`.
struct JobSeed {
  // A seed with nothing set is a queued interactive image job on its first attempt, so a test
  // names just what matters to it. Designated initializers must follow the order of these fields.
  std::string job_id = "media-job-1";
  std::string kind = "image";
  // Written to the job row and to its attempt row alike, so a seeded pair starts in agreement.
  std::string status = "queued";
  std::string priority = "interactive";
  std::int64_t attempt_no = 1;
  std::optional<std::string> lease_owner{};
  // Epoch milliseconds, on the same clock as now_i64(). An absent value is stored as NULL, while 0
  // is stored as 0.
  std::optional<std::int64_t> lease_expires_at{};
  std::optional<std::int64_t> next_poll_at{};
  std::optional<std::string> provider_task_id{};
  std::optional<std::string> result_json{};
  std::optional<std::string> response_json{};
  std::optional<std::string> cancel_reason{};
  std::optional<std::string> completed_at{};
  std::optional<std::string> archived_at{};
  std::optional<std::string> last_error{};
  // Epoch milliseconds as text, a moment in November 2023. A video job that keeps this default is
  // therefore far older than the thirty-minute limit unless attempt_created_at says otherwise.
  std::string created_at = "1700000000000";
  std::optional<std::string> attempt_created_at{};  // the job's when absent
};

// An event row as read back by events(); attempt_id is empty when the row has NULL there.
struct StoredEvent {
  std::string attempt_id;
  std::string type;
  std::string message;
  Json payload;  // null when none was stored
};

inline std::string attempt_id_of(const std::string& job_id, std::int64_t attempt_no) {
  return job_id + "-attempt-" + std::to_string(attempt_no);
}

// GoogleTest builds a new fixture for each test, so jobs, recorded events and the temporary home
// are not shared between tests. The helpers reach the database through a connection of their own
// per call, and so see what the code under test has committed.
class TransitionWorld : public ::testing::Test {
 protected:
  TransitionWorld() {
    store::AppStore store{};
    // The settings have to be filled in before the store is moved into the state below.
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // Opens a new connection on each call. A failed open is recorded as a test failure and gives
  // null.
  MediaConnection db() {
    auto opened = open_media_runtime_connection(*state);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  void seed(const JobSeed& seed) {
    auto connection = db();
    SQLite::Statement job(*connection,
                          "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, request_json, "
                          "result_json, current_attempt_no, cancel_reason, created_at, updated_at, completed_at, "
                          "archived_at) VALUES (?, ?, 'test', ?, ?, 'default', '{}', ?, ?, ?, ?, ?, ?, ?)");
    // Only the question marks are numbered: the literals 'test', 'default' and '{}' take no index,
    // so result_json is parameter 5 although it is the eighth column.
    job.bind(1, seed.job_id);
    job.bind(2, seed.kind);
    job.bind(3, seed.priority);
    job.bind(4, seed.status);
    bind_or_null(job, 5, seed.result_json);
    // The same number goes into the attempt row below, which makes that row the job's current
    // attempt.
    job.bind(6, static_cast<std::int64_t>(seed.attempt_no));
    bind_or_null(job, 7, seed.cancel_reason);
    job.bind(8, seed.created_at);
    job.bind(9, seed.created_at);
    bind_or_null(job, 10, seed.completed_at);
    bind_or_null(job, 11, seed.archived_at);
    job.exec();
    SQLite::Statement attempt(*connection,
                              "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, "
                              "provider_task_id, idempotency_key, lease_owner, lease_expires_at, next_poll_at, "
                              "last_error, response_json, created_at, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, 'key', ?, ?, ?, ?, ?, ?, ?)");
    attempt.bind(1, attempt_id_of(seed.job_id, seed.attempt_no));
    attempt.bind(2, seed.job_id);
    attempt.bind(3, static_cast<std::int64_t>(seed.attempt_no));
    attempt.bind(4, seed.status);
    bind_or_null(attempt, 5, seed.provider_task_id);
    bind_or_null(attempt, 6, seed.lease_owner);
    // Skipping the bind leaves the column NULL. The test is for presence, not for a nonzero value,
    // so a lease time of 0 does reach the table.
    if (seed.lease_expires_at) attempt.bind(7, static_cast<std::int64_t>(*seed.lease_expires_at));
    if (seed.next_poll_at) attempt.bind(8, static_cast<std::int64_t>(*seed.next_poll_at));
    bind_or_null(attempt, 9, seed.last_error);
    bind_or_null(attempt, 10, seed.response_json);
    attempt.bind(11, seed.attempt_created_at.value_or(seed.created_at));
    attempt.bind(12, seed.created_at);
    attempt.exec();
  }

  // The outer result carries a database error and the inner one is empty when there is no such
  // job. Either case fails the test but returns a default LoadedJob, so the remaining checks still
  // run.
  LoadedJob load(const std::string& job_id) {
    auto connection = db();
    auto loaded = load_job_with_current_attempt(*connection, job_id);
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no such job" : loaded.error());
    return loaded && *loaded ? **loaded : LoadedJob{};
  }

  // A column of the job row, or "<null>".
  std::string job_column(const std::string& job_id, const std::string& column) {
    // SQL cannot bind a column name, so it is spliced into the text, while the id is bound.
    return column_text("SELECT " + column + " FROM media_jobs WHERE job_id = ?", job_id);
  }
  std::string attempt_column(const std::string& attempt_id, const std::string& column) {
    return column_text("SELECT " + column + " FROM media_job_attempts WHERE attempt_id = ?", attempt_id);
  }

  // Oldest first, with event_id settling the order of events that share a created_at.
  std::vector<StoredEvent> events(const std::string& job_id) {
    auto connection = db();
    SQLite::Statement query(*connection,
                            "SELECT COALESCE(attempt_id, ''), event_type, message, payload_json FROM media_job_events "
                            "WHERE job_id = ? ORDER BY created_at, event_id");
    query.bind(1, job_id);
    std::vector<StoredEvent> found;
    while (query.executeStep()) {
      Json payload = query.getColumn(3).isNull() ? Json(nullptr) : Json::parse(query.getColumn(3).getString());
      found.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                       query.getColumn(2).getString(), std::move(payload)});
    }
    return found;
  }

  // Counts from the start of the test and is never reset, so a later check compares against the
  // running total.
  std::size_t updates_sent() const { return recorder->payloads_of("generation:job-updated").size(); }

  // Declared first so that it exists before the constructor uses its paths and is destroyed after
  // the fixture has let go of the state and the handle.
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;

 private:
  // An unbound SQLite parameter reads as NULL, so an absent value needs no call. This relies on a
  // freshly prepared statement, since earlier bindings survive a reset.
  static void bind_or_null(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) statement.bind(index, *value);
  }

  // Gives any column as text, so an integer 42 compares as "42". A missing row and a NULL value
  // have different markers, which keeps a mistyped id from passing as NULL.
  std::string column_text(const std::string& sql, const std::string& id) {
    auto connection = db();
    SQLite::Statement query(*connection, sql);
    query.bind(1, id);
    if (!query.executeStep()) return "<no row>";
    return query.getColumn(0).isNull() ? "<null>" : query.getColumn(0).getString();
  }
};

}  // namespace vantor::media_runtime::transition_world
