#include "media_runtime/job_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/async.h"
#include "base/clock.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/lease_owner.h"
#include "media_runtime/projections.h"
#include "media_runtime/transitions.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kUserCancelReason = "User requested cancellation";
constexpr const char* kUserArchiveReason = "User archived media job";
constexpr std::chrono::milliseconds kAwaitPollInterval{250};

bool is_status_in(std::string_view status, std::initializer_list<const char*> statuses) {
  for (const char* candidate : statuses) {
    if (status == candidate) return true;
  }
  return false;
}

// The common start of retry, cancel and archive: the database is ready, and `change`
// runs on the loaded job inside one BEGIN IMMEDIATE transaction, so nothing another
// writer does can fall between the read and the writes.
Result<void> change_existing_job(const AppState& state, std::string_view job_id,
                                 const std::function<Result<void>(SQLite::Database&, const LoadedJob&)>& change) {
  auto ready = ensure_media_runtime_ready(state);
  if (!ready) return ready;
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  bool found = false;
  auto done = change_job_atomically(**db, job_id, [&](SQLite::Database& connection, const LoadedJob& loaded) -> Result<bool> {
    found = true;
    auto changed = change(connection, loaded);
    if (!changed) return fail(changed.error());
    return true;
  });
  if (!done) return fail(done.error());
  if (!found) return fail("media job not found");
  return {};
}

// True when a worker that still runs holds the job's current attempt: its lease names
// this run of the program or another one that has not ended. A lease left by a run that
// is gone has nobody behind it.
bool held_by_running_worker(const LoadedJob& loaded) {
  return loaded.attempt.lease_owner && lease_owner_state(*loaded.attempt.lease_owner) != LeaseOwnerState::kGone;
}

// The status a cancel leaves: a worker that holds a job in a stage it finishes itself is
// asked to cancel, every other job is cancelled at once.
std::string status_after_cancel(const LoadedJob& loaded) {
  const bool worker_finishes_it =
      is_status_in(loaded.job.status,
                   {MediaJobStatus::kBinding, MediaJobStatus::kSubmitting, MediaJobStatus::kDownloading});
  return worker_finishes_it && held_by_running_worker(loaded) ? MediaJobStatus::kCancelRequested
                                                              : MediaJobStatus::kCancelled;
}

// The status archiving leaves. An active job nobody holds is cancelled at once, as a
// cancel would: with no worker to finish it, "cancel_requested" would never end.
std::string status_after_archive(const LoadedJob& loaded) {
  const std::string& status = loaded.job.status;
  if (is_status_in(status, {MediaJobStatus::kQueued, MediaJobStatus::kAccepted, MediaJobStatus::kSubmitted})) {
    return MediaJobStatus::kCancelled;
  }
  if (is_status_in(status, {MediaJobStatus::kPolling, MediaJobStatus::kBinding, MediaJobStatus::kSubmitting,
                            MediaJobStatus::kDownloading})) {
    return held_by_running_worker(loaded) ? MediaJobStatus::kCancelRequested : MediaJobStatus::kCancelled;
  }
  return status;
}

void write_attempt_cancel(SQLite::Database& db, const LoadedJob& loaded, const std::string& status,
                          const char* reason, const std::string& now) {
  KeptStatement kept_attempt(db,
                             "UPDATE media_job_attempts SET status = ?, last_error = ?, updated_at = ? "
                             "WHERE attempt_id = ?");
  SQLite::Statement& attempt = *kept_attempt;
  attempt.bind(1, status);
  attempt.bind(2, reason);
  attempt.bind(3, now);
  attempt.bind(4, loaded.attempt.attempt_id);
  attempt.exec();
}

// The member at `path` when it is text.
const std::string* text_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto member = at->find(key);
    if (member == at->end()) return nullptr;
    at = &*member;
  }
  return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

// The failure text of a job that ended without completing.
std::string failure_text_of(const Json& projection) {
  if (const auto* text = text_at(projection, {"attempt", "lastError"})) return *text;
  if (const auto* text = text_at(projection, {"result", "error"})) return *text;
  if (const auto* text = text_at(projection, {"cancelReason"})) return *text;
  return "media generation failed";
}

}  // namespace

Result<Json> retry_media_job(const state::AppHandle& app, AppState& state, std::string_view job_id) {
  std::int64_t attempt_no = 0;
  auto requeued = change_existing_job(state, job_id, [&](SQLite::Database& db, const LoadedJob& loaded) -> Result<void> {
    // A job in a working status whose worker's run is gone is not active: nobody will
    // move it on, so it may be retried at once.
    const bool worked_on = is_status_in(loaded.job.status, {MediaJobStatus::kSubmitting, MediaJobStatus::kPolling,
                                                            MediaJobStatus::kBinding, MediaJobStatus::kDownloading});
    if (loaded.job.status == MediaJobStatus::kQueued ||
        (worked_on && (!loaded.attempt.lease_owner || held_by_running_worker(loaded)))) {
      return fail("media job is already active");
    }
    attempt_no = loaded.job.current_attempt_no + 1;
    const std::string now = now_iso();
    const std::string idempotency_key = make_id("media-idempotency");

    KeptStatement kept_attempt(db,
                               "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, "
                               "idempotency_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    SQLite::Statement& attempt = *kept_attempt;
    attempt.bind(2, loaded.job.job_id);
    attempt.bind(3, static_cast<std::int64_t>(attempt_no));
    attempt.bind(4, MediaJobStatus::kQueued);
    attempt.bind(5, idempotency_key);
    attempt.bind(6, now);
    attempt.bind(7, now);
    const std::string attempt_id =
        insert_with_fresh_id(db, attempt, 1, "media-job-attempt", "media_job_attempts", "attempt_id");

    KeptStatement kept_job(db,
                           "UPDATE media_jobs SET status = ?, current_attempt_no = ?, cancel_reason = NULL, "
                           "archived_at = NULL, archive_reason = NULL, completed_at = NULL, updated_at = ? "
                           "WHERE job_id = ?");
    SQLite::Statement& job = *kept_job;
    job.bind(1, MediaJobStatus::kQueued);
    job.bind(2, static_cast<std::int64_t>(attempt_no));
    job.bind(3, now);
    job.bind(4, loaded.job.job_id);
    job.exec();

    return append_event_with_connection(db, loaded.job.job_id, attempt_id, "retried", "Media generation job requeued",
                                        std::nullopt);
  });
  if (!requeued) return fail(requeued.error());

  auto running = ensure_media_generation_runtime_running(app, state);
  if (!running) return fail(running.error());
  emit_job_updated(app, state, job_id);
  // After the "queued" update, as for a new job: the retried job is taken up at once.
  wake_media_generation_dispatcher(state);
  return Json{{"attemptNo", attempt_no}, {"jobId", std::string(job_id)}, {"status", "queued"}, {"success", true}};
}

Result<Json> cancel_media_job(const state::AppHandle& app, const AppState& state, std::string_view job_id) {
  std::string status;
  bool wrote = false;
  auto cancelled = change_existing_job(state, job_id, [&](SQLite::Database& db, const LoadedJob& loaded) -> Result<void> {
    // A job that already ended keeps its ending; a cancel never overwrites a completion.
    if (is_final_media_job_status(loaded.job.status)) {
      status = loaded.job.status;
      return {};
    }
    status = status_after_cancel(loaded);
    const std::string now = now_iso();
    KeptStatement kept_job(db,
                           "UPDATE media_jobs SET status = ?, cancel_reason = ?, updated_at = ?, "
                           "completed_at = CASE WHEN ? THEN ? ELSE completed_at END WHERE job_id = ?");
    SQLite::Statement& job = *kept_job;
    job.bind(1, status);
    job.bind(2, kUserCancelReason);
    job.bind(3, now);
    job.bind(4, status == MediaJobStatus::kCancelled ? 1 : 0);
    job.bind(5, now);
    job.bind(6, loaded.job.job_id);
    job.exec();
    write_attempt_cancel(db, loaded, status, kUserCancelReason, now);
    wrote = true;
    return append_event_with_connection(db, loaded.job.job_id, loaded.attempt.attempt_id, "cancel_requested",
                                        "Media generation job cancellation requested", std::nullopt);
  });
  if (!cancelled) return fail(cancelled.error());
  if (wrote) emit_job_updated(app, state, job_id);
  return Json{{"jobId", std::string(job_id)}, {"status", status}, {"success", true}};
}

Result<Json> delete_media_job(const state::AppHandle& app, const AppState& state, std::string_view job_id) {
  std::string status;
  std::string archived_at;
  auto archived = change_existing_job(state, job_id, [&](SQLite::Database& db, const LoadedJob& loaded) -> Result<void> {
    archived_at = now_iso();
    status = status_after_archive(loaded);
    const bool cancelling = status != loaded.job.status;
    KeptStatement kept_job(db,
                           "UPDATE media_jobs SET status = ?, cancel_reason = COALESCE(?, cancel_reason), "
                           "archived_at = ?, archive_reason = ?, updated_at = ?, "
                           "completed_at = CASE WHEN ? THEN ? ELSE completed_at END WHERE job_id = ?");
    SQLite::Statement& job = *kept_job;
    job.bind(1, status);
    bind_text_or_null(job, 2, cancelling ? std::optional<std::string>(kUserArchiveReason) : std::nullopt);
    job.bind(3, archived_at);
    job.bind(4, kUserArchiveReason);
    job.bind(5, archived_at);
    // A job that was already cancelled keeps the time it ended.
    job.bind(6, cancelling && status == MediaJobStatus::kCancelled ? 1 : 0);
    job.bind(7, archived_at);
    job.bind(8, loaded.job.job_id);
    job.exec();
    if (cancelling) write_attempt_cancel(db, loaded, status, kUserArchiveReason, archived_at);
    return append_event_with_connection(db, loaded.job.job_id, loaded.attempt.attempt_id, "archived",
                                        "Media generation job archived", Json{{"status", status}});
  });
  if (!archived) return fail(archived.error());
  emit_job_updated(app, state, job_id);
  return Json{{"archivedAt", archived_at}, {"jobId", std::string(job_id)}, {"status", status}, {"success", true}};
}

namespace {

std::atomic<std::size_t> waits_in_progress{0};

// One of the limited wait places, given back when the wait ends.
class AwaitPlace {
 public:
  AwaitPlace() : taken_(waits_in_progress.fetch_add(1) < kMediaJobAwaitLimit) {}
  ~AwaitPlace() { waits_in_progress.fetch_sub(1); }
  AwaitPlace(const AwaitPlace&) = delete;
  AwaitPlace& operator=(const AwaitPlace&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

// The projection of the job now; null when no job has that id.
Result<Json> current_projection(const AppState& state, std::string_view job_id) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return get_job_projection_with_connection(**db, job_id);
}

// The answer of a wait once the job is final; nothing while it is not.
std::optional<Result<Json>> final_answer(const Json& projection) {
  if (const auto* status = text_at(projection, {"status"})) {
    if (*status == MediaJobStatus::kCompleted) return Result<Json>(projection);
    if (is_final_media_job_status(*status)) return Result<Json>(fail(failure_text_of(projection)));
  }
  return std::nullopt;
}

}  // namespace

Result<Json> await_media_job_completion(const AppState& state, std::string_view job_id, std::uint64_t timeout_ms) {
  const std::int64_t started = monotonic_ms();
  auto projection = current_projection(state, job_id);
  if (!projection) return fail(projection.error());
  // Jobs are never deleted, so an id no job has now will never have one.
  if (projection->is_null()) return fail("media job not found");
  auto timed_out = [&] {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, monotonic_ms() - started)) >= timeout_ms;
  };
  const std::string timed_out_text = "media job timed out after " + std::to_string(timeout_ms) + "ms";
  if (auto answer = final_answer(*projection)) return std::move(*answer);
  if (timed_out()) return fail(timed_out_text);

  AwaitPlace place;
  if (!place.taken()) {
    return fail(fmt::format("too many media job waits at once ({}); try again when one has ended",
                            kMediaJobAwaitLimit));
  }
  while (true) {
    if (!base::sleep_for(kAwaitPollInterval)) return fail("media job wait ended: the program is shutting down");
    projection = current_projection(state, job_id);
    if (!projection) return fail(projection.error());
    if (auto answer = final_answer(*projection)) return std::move(*answer);
    if (timed_out()) return fail(timed_out_text);
  }
}

}  // namespace vantor::media_runtime
