// A workspace with a media job database, an application handle that carries the state
// and records events, and direct row writers for the dispatcher's and the submission's
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::dispatch_world {

// One job row with its current attempt, as a test wants it stored.
struct DispatchSeed {
  // The other defaults describe an unarchived, queued image job with no lease and no waiting time,
  // so a test names just the fields that matter to it.
  std::string job_id;
  std::string kind = "image";
  std::string status = "queued";
  std::string priority = "interactive";
  std::string provider_key = "provider-a";
  // Milliseconds since the epoch, as text. The insert below also uses it for updated_at and, on an
  // archived job, for archived_at.
  std::string created_at = "1700000000000";
  std::optional<std::string> attempt_status{};  // the job's status when absent
  // An absent optional is stored as NULL, which is not the same as a time of 0.
  std::optional<std::string> lease_owner{};
  std::optional<std::int64_t> lease_expires_at{};
  std::optional<std::int64_t> next_poll_at{};
  std::optional<std::int64_t> retry_not_before_at{};
  bool archived = false;
};

// Owns all that a dispatcher test needs. The members are declared in the order they depend on each
// other: the home holds the files, the state points into it, and the handle shares the state.
class DispatchWorld {
 public:
  explicit DispatchWorld(Json settings = Json::object()) {
    // Set after the caller's settings arrive, so the workspace lies in the temporary home even if
    // they name another one.
    settings["workspace_dir"] = (home.home() / "ws").string();
    store::AppStore store{};
    store.settings = std::move(settings);
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(events, state);
  }
  // The runtime is stopped in the destructor's body, before the members go, so its background work
  // does not outlive the folder with the database.
  ~DispatchWorld() { stop_media_generation_runtime(*state); }

  // Opens a connection per call, so the test thread and a worker thread each use their own. A
  // failed open throws, which ends the test at once.
  MediaConnection db() {
    auto opened = open_media_runtime_connection(*state);
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }

  // Writes the job row and then its attempt number 1 past the submission code, so a job can start
  // in whatever state a test needs. The two statements run without a shared transaction, so seed
  // before a dispatcher is running.
  void insert(const DispatchSeed& seed) {
    auto connection = db();
    SQLite::Statement job(*connection,
                          "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, request_json, "
                          "current_attempt_no, created_at, updated_at, archived_at) "
                          "VALUES (?, ?, 'test', ?, ?, ?, '{}', 1, ?, ?, ?)");
    job.bind(1, seed.job_id);
    job.bind(2, seed.kind);
    job.bind(3, seed.priority);
    job.bind(4, seed.status);
    job.bind(5, seed.provider_key);
    job.bind(6, seed.created_at);
    job.bind(7, seed.created_at);
    if (seed.archived) {
      job.bind(8, seed.created_at);
    } else {
      // Binding an index without a value stores NULL, which marks the job as not archived.
      job.bind(8);
    }
    job.exec();
    SQLite::Statement attempt(*connection,
                              "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, "
                              "lease_owner, lease_expires_at, next_poll_at, retry_not_before_at, created_at, updated_at) "
                              "VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Attempt id and key derive from the job id, so job "a" gets "a-attempt" and "a-key", and
    // distinct jobs cannot clash.
    attempt.bind(1, seed.job_id + "-attempt");
    attempt.bind(2, seed.job_id);
    attempt.bind(3, seed.attempt_status.value_or(seed.status));
    attempt.bind(4, seed.job_id + "-key");
    bind_optional(attempt, 5, seed.lease_owner);
    bind_optional(attempt, 6, seed.lease_expires_at);
    bind_optional(attempt, 7, seed.next_poll_at);
    bind_optional(attempt, 8, seed.retry_not_before_at);
    attempt.bind(9, seed.created_at);
    attempt.bind(10, seed.created_at);
    attempt.exec();
  }

  std::string job_status(const std::string& job_id) {
    auto connection = db();
    SQLite::Statement query(*connection, "SELECT status FROM media_jobs WHERE job_id = ?");
    query.bind(1, job_id);
    // A missing job reads as "<missing>", so a comparison fails with a readable text instead of an
    // exception.
    return query.executeStep() ? query.getColumn(0).getString() : std::string("<missing>");
  }

  // The temporary connection lives until the statement ends, so the SQL has finished when it
  // closes.
  void execute(const std::string& sql) { db()->exec(sql); }

  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::AppHandle> app;

 private:
  template <class T>
  static void bind_optional(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    if (value) {
      statement.bind(index, *value);
    } else {
      statement.bind(index);
    }
  }
};

// A launcher that starts nothing and remembers what it was given, in order.
class LaunchLog {
 public:
  // The returned function keeps a pointer to this log, so the log has to outlive each pass that
  // uses it.
  WorkerLauncher launcher(std::function<void(const LoadedJob&)> on_launch = {}) {
    return [this, on_launch](std::string_view stage, const std::shared_ptr<const state::AppHandle>&, LoadedJob job,
                             const SharedRuntimeSlots&) {
      // Called before the mutex is taken, so the callback may write to the database or read this
      // log without a deadlock. It sees the job before the log does.
      if (on_launch) on_launch(job);
      std::lock_guard lock(mutex_);
      // The slots argument is ignored, so a launched job keeps its slot until the test calls
      // release_slot itself.
      launched_.emplace_back(std::string(stage), std::move(job));
    };
  }
  std::vector<std::string> job_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [stage, job] : launched_) ids.push_back(job.job.job_id);
    return ids;
  }
  // Returns a copy made under the lock, so a caller can walk it while further launches are
  // recorded.
  std::vector<std::pair<std::string, LoadedJob>> launched() const {
    std::lock_guard lock(mutex_);
    return launched_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, LoadedJob>> launched_;
};

}  // namespace vantor::media_runtime::dispatch_world
