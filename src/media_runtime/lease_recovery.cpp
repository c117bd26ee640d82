#include "media_runtime/lease_recovery.h"

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "base/time_helpers.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/lease_owner.h"
#include "media_runtime/transitions.h"
#include "media_runtime/worker_frame.h"

namespace vantor::media_runtime {

namespace {

constexpr std::int64_t kVideoTimeoutMs = 1'800'000;
constexpr const char* kVideoTimeoutMessage = "视频生成超时：30 分钟内未完成，已停止轮询。";

constexpr std::array<const char*, 2> kVideoWaitingStatuses{MediaJobStatus::kQueued, MediaJobStatus::kPolling};
// "persisting" is among them: a worker that died while storing its outputs would
// otherwise leave its job in that status for good.
constexpr std::array<const char*, 6> kLeasedStatuses{MediaJobStatus::kSubmitting,  MediaJobStatus::kPolling,
                                                     MediaJobStatus::kDownloading, MediaJobStatus::kBinding,
                                                     MediaJobStatus::kPersisting,  MediaJobStatus::kCancelRequested};

template <std::size_t N>
bool is_one_of(const std::array<const char*, N>& statuses, std::string_view status) {
  for (const char* candidate : statuses) {
    if (status == candidate) return true;
  }
  return false;
}

std::int64_t saturating_elapsed(std::int64_t now, std::int64_t since) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, since, &elapsed)) {
    return since < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return elapsed;
}

// When the attempt began waiting: its own creation time, else the job's.
std::optional<std::int64_t> reference_ms(std::string_view attempt_created_at, std::string_view job_created_at) {
  if (auto attempt_time = parse_timestamp_ms(attempt_created_at)) return attempt_time;
  return parse_timestamp_ms(job_created_at);
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Fails the video job when it still waits unleased and its attempt is past the time-out.
// The status and lease are read again inside the transaction, so a job that a worker
// or the user moved on since the selection is left alone.
Result<bool> time_out_video_job(SQLite::Database& db, const LoadedJob& loaded, std::int64_t now) {
  if (loaded.job.kind != MediaJobKind::kVideo) return false;
  if (!is_one_of(kVideoWaitingStatuses, loaded.job.status) || loaded.attempt.lease_owner) return false;
  auto reference = reference_ms(loaded.attempt.created_at, loaded.job.created_at);
  if (!reference) return false;
  const std::int64_t elapsed = saturating_elapsed(now, *reference);
  if (elapsed < kVideoTimeoutMs) return false;

  Json payload = {{"attemptNo", loaded.attempt.attempt_no},
                  {"elapsedMs", elapsed},
                  {"error", kVideoTimeoutMessage},
                  {"providerStatusUrl", optional_text_json(loaded.attempt.provider_status_url)},
                  {"providerTaskId", optional_text_json(loaded.attempt.provider_task_id)},
                  {"reason", "timeout"},
                  {"timeoutMs", kVideoTimeoutMs}};
  auto failed = set_job_terminal_failure(db, loaded, MediaJobStatus::kFailed, kVideoTimeoutMessage, payload);
  if (!failed) return fail(failed.error());
  auto appended = append_event_with_connection(db, loaded.job.job_id, loaded.attempt.attempt_id,
                                               MediaJobStatus::kFailed, kVideoTimeoutMessage, payload);
  if (!appended) return fail(appended.error());
  return true;
}

// Ends a job whose cancel was asked for while a run held it: cancelled, with its event.
Result<bool> complete_requested_cancel(SQLite::Database& db, const LoadedJob& loaded) {
  const auto& attempt = loaded.attempt;
  auto cancelled = set_attempt_details(db, loaded, MediaJobStatus::kCancelled, attempt.provider_task_id,
                                       attempt.provider_status_url, attempt.next_poll_at, attempt.response_json,
                                       std::string("User requested cancellation"), true);
  if (!cancelled) return fail(cancelled.error());
  auto appended = append_event_with_connection(db, loaded.job.job_id, attempt.attempt_id, MediaJobStatus::kCancelled,
                                               "Media generation job cancellation completed", std::nullopt);
  if (!appended) return fail(appended.error());
  return true;
}

// Settles the job only while its current attempt still holds the expired lease: a
// worker that handed the job on, a retry that made a new attempt or a renewed lease
// all take it out of this sweep's hands.
Result<bool> settle_expired_lease(SQLite::Database& db, const LoadedJob& loaded, std::int64_t now) {
  const auto& attempt = loaded.attempt;
  const std::int64_t expires_at = attempt.lease_expires_at.value_or(0);
  if (expires_at <= 0 || expires_at > now || !is_one_of(kLeasedStatuses, loaded.job.status)) return false;

  if (loaded.job.status == MediaJobStatus::kCancelRequested) return complete_requested_cancel(db, loaded);

  const std::string message = loaded.job.kind + " stage lease expired";
  auto failed = set_job_terminal_failure(db, loaded, MediaJobStatus::kFailed, message, std::nullopt);
  if (!failed) return fail(failed.error());
  Json payload = {{"leaseExpiresAt", expires_at},
                  {"leaseOwner", optional_text_json(attempt.lease_owner)},
                  {"previousStatus", loaded.job.status},
                  {"reason", "lease_expired"}};
  auto appended =
      append_event_with_connection(db, loaded.job.job_id, attempt.attempt_id, MediaJobStatus::kFailed, message, payload);
  if (!appended) return fail(appended.error());
  return true;
}

constexpr const char* kInterruptedEvent = "stage_interrupted";

// The status a job goes back to when the run that held it in `stage` is gone, so the
// dispatcher takes it up again: a submit starts over, a poll or download runs again.
// Nothing for a stage or status that cannot be taken up again.
std::optional<std::string> status_to_resume(const std::optional<std::string>& stage, std::string_view status) {
  if (stage) {
    if (*stage == "video-poll") return std::string(MediaJobStatus::kPolling);
    if (*stage == "video-download") return std::string(MediaJobStatus::kDownloading);
    if (find_worker_stage(*stage) != nullptr) return std::string(MediaJobStatus::kQueued);
    return std::nullopt;
  }
  if (status == MediaJobStatus::kSubmitting) return std::string(MediaJobStatus::kQueued);
  if (status == MediaJobStatus::kPolling) return std::string(MediaJobStatus::kPolling);
  if (status == MediaJobStatus::kDownloading) return std::string(MediaJobStatus::kDownloading);
  return std::nullopt;
}

Result<std::int64_t> count_attempt_events(SQLite::Database& db, const LoadedJob& loaded, std::string_view type) {
  KeptStatement kept_count(db, "SELECT COUNT(*) FROM media_job_events WHERE attempt_id = ? AND event_type = ?");
  SQLite::Statement& count = *kept_count;
  count.bind(1, loaded.attempt.attempt_id);
  count.bind(2, std::string(type));
  if (!count.executeStep()) return std::int64_t{0};
  return count.getColumn(0).getInt64();
}

// Takes the job back from a run of the program that ended while it held the job's
// lease (a crash, a kill, a quit that did not wait for the worker). A waiting cancel
// ends it cancelled; a submit interrupted a second time fails, so a job that brings the
// program down is not run again and again; an image job that had stored images fails
// with them, as its worker would have; any other goes back to where its stage takes it
// up. Only while the attempt still carries the lease of `owner`.
Result<bool> settle_gone_owner_lease(SQLite::Database& db, const LoadedJob& loaded, const std::string& owner) {
  const auto& attempt = loaded.attempt;
  if (attempt.lease_owner != owner || !is_one_of(kLeasedStatuses, loaded.job.status)) return false;

  if (loaded.job.status == MediaJobStatus::kCancelRequested) return complete_requested_cancel(db, loaded);

  const auto stage = lease_owner_stage(owner);
  const std::string stage_name = stage.value_or(loaded.job.kind);
  Json payload = {{"leaseOwner", owner},
                  {"previousStatus", loaded.job.status},
                  {"reason", "owner_gone"},
                  {"stage", stage_name}};
  auto resume = status_to_resume(stage, loaded.job.status);
  // Polls and downloads only read what the provider already holds; they may run again
  // however often they were cut off.
  const bool starts_over = resume && *resume == MediaJobStatus::kQueued;
  std::optional<std::string> failure;
  if (!resume) failure = loaded.job.kind + " stage interrupted when the program stopped; it cannot be taken up again";
  if (starts_over) {
    auto interrupted = count_attempt_events(db, loaded, kInterruptedEvent);
    if (!interrupted) return fail(interrupted.error());
    if (*interrupted >= 1) {
      failure = loaded.job.kind + " stage interrupted twice when the program stopped; it is not run a third time";
    }
    const WorkerStage* worker = stage ? find_worker_stage(*stage) : nullptr;
    if (!failure && worker && worker->final_after_artifacts) {
      auto stored = artifact_count_for_job(db, loaded.job.job_id);
      if (!stored) return fail(stored.error());
      if (*stored > 0) {
        failure = loaded.job.kind + " stage interrupted when the program stopped, after " + std::to_string(*stored) +
                  " of its images were stored";
        payload["completedImages"] = *stored;
        payload["partial"] = true;
      }
    }
  }
  if (failure) {
    payload["error"] = *failure;
    auto failed = set_job_terminal_failure(db, loaded, MediaJobStatus::kFailed, *failure, payload);
    if (!failed) return fail(failed.error());
    auto appended =
        append_event_with_connection(db, loaded.job.job_id, attempt.attempt_id, MediaJobStatus::kFailed, *failure,
                                     payload);
    if (!appended) return fail(appended.error());
    return true;
  }

  const std::string now = now_iso();
  KeptStatement kept_job(db,
                         "UPDATE media_jobs SET status = ?, updated_at = ? "
                         "WHERE job_id = ? AND current_attempt_no = ? AND status = ?");
  SQLite::Statement& job = *kept_job;
  job.bind(1, *resume);
  job.bind(2, now);
  job.bind(3, loaded.job.job_id);
  job.bind(4, static_cast<std::int64_t>(attempt.attempt_no));
  job.bind(5, loaded.job.status);
  if (job.exec() == 0) return false;
  KeptStatement kept_row(db,
                         "UPDATE media_job_attempts SET status = ?, lease_owner = NULL, lease_expires_at = NULL, "
                         "retry_not_before_at = NULL, updated_at = ? WHERE attempt_id = ?");
  SQLite::Statement& row = *kept_row;
  row.bind(1, *resume);
  row.bind(2, now);
  row.bind(3, attempt.attempt_id);
  row.exec();
  auto appended = append_event_with_connection(db, loaded.job.job_id, attempt.attempt_id, kInterruptedEvent,
                                               "The program stopped while the " + stage_name +
                                                   " stage ran; it runs again",
                                               payload);
  if (!appended) return fail(appended.error());
  return true;
}

// Runs `settle` on each selected job in a transaction of its own and announces the jobs
// it changed; the first error ends the sweep, and the jobs already settled stay so.
Result<void> settle_each(const state::AppHandle& app, SQLite::Database& db,
                         const std::vector<std::string>& job_ids,
                         const std::function<Result<bool>(SQLite::Database&, const LoadedJob&)>& settle) {
  for (const auto& job_id : job_ids) {
    auto changed = change_job_atomically(db, job_id, settle);
    if (!changed) return fail(changed.error());
    if (*changed) emit_job_updated(app, db, job_id);
  }
  return {};
}

}  // namespace

Result<void> release_gone_owner_leases_with_connection(SQLite::Database& db, const state::AppHandle& app,
                                                       const AppState& /*state*/) {
  std::vector<std::pair<std::string, std::string>> held;  // job id, owner
  try {
    KeptStatement kept_query(db,
                             "SELECT j.job_id, a.lease_owner FROM media_jobs j JOIN media_job_attempts a "
                             "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                             "WHERE a.lease_owner IS NOT NULL AND j.status IN (?, ?, ?, ?, ?, ?)");
    SQLite::Statement& query = *kept_query;
    for (std::size_t i = 0; i < kLeasedStatuses.size(); ++i) query.bind(static_cast<int>(i) + 1, kLeasedStatuses[i]);
    while (query.executeStep()) held.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  // Most leases are this run's own; the others are looked up once per owner.
  std::map<std::string, LeaseOwnerState> owners;
  for (const auto& [job_id, owner] : held) {
    auto known = owners.find(owner);
    if (known == owners.end()) known = owners.emplace(owner, lease_owner_state(owner)).first;
    if (known->second != LeaseOwnerState::kGone) continue;
    const std::string& gone = owner;
    auto changed = change_job_atomically(db, job_id, [&gone](SQLite::Database& connection, const LoadedJob& loaded) {
      return settle_gone_owner_lease(connection, loaded, gone);
    });
    if (!changed) return fail(changed.error());
    if (*changed) emit_job_updated(app, db, job_id);
  }
  return {};
}

Result<void> release_gone_owner_leases(const state::AppHandle& app, const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return release_gone_owner_leases_with_connection(**db, app, state);
}

Result<void> expire_timed_out_video_jobs(const state::AppHandle& app, const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return expire_timed_out_video_jobs_with_connection(**db, app, state);
}

Result<void> expire_timed_out_video_jobs_with_connection(SQLite::Database& db, const state::AppHandle& app, const AppState& /*state*/) {
  const std::int64_t now = now_i64();
  // Most waiting video jobs are young; their creation times are read with the ids so
  // only jobs past the time-out are loaded and checked again under the write lock.
  std::vector<std::string> due_ids;
  try {
    KeptStatement kept_query(db,
                             "SELECT j.job_id, a.created_at, j.created_at FROM media_jobs j JOIN media_job_attempts a "
                             "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                             "WHERE j.kind = ? AND j.status IN (?, ?) AND a.lease_owner IS NULL "
                             "ORDER BY j.created_at ASC, j.job_id ASC");
    SQLite::Statement& query = *kept_query;
    query.bind(1, MediaJobKind::kVideo);
    query.bind(2, kVideoWaitingStatuses[0]);
    query.bind(3, kVideoWaitingStatuses[1]);
    while (query.executeStep()) {
      auto reference = reference_ms(query.getColumn(1).getString(), query.getColumn(2).getString());
      if (reference && saturating_elapsed(now, *reference) >= kVideoTimeoutMs) {
        due_ids.push_back(query.getColumn(0).getString());
      }
    }
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return settle_each(app, db, due_ids, [now](SQLite::Database& connection, const LoadedJob& loaded) {
    return time_out_video_job(connection, loaded, now);
  });
}

Result<void> clear_expired_leases(const state::AppHandle& app, const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return clear_expired_leases_with_connection(**db, app, state);
}

Result<void> clear_expired_leases_with_connection(SQLite::Database& db, const state::AppHandle& app, const AppState& /*state*/) {
  const std::int64_t now = now_i64();
  std::vector<std::string> expired_ids;
  try {
    KeptStatement kept_query(db,
                             "SELECT j.job_id FROM media_jobs j JOIN media_job_attempts a "
                             "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                             "WHERE COALESCE(a.lease_expires_at, 0) > 0 AND a.lease_expires_at <= ? "
                             "AND j.status IN (?, ?, ?, ?, ?, ?)");
    SQLite::Statement& query = *kept_query;
    query.bind(1, static_cast<std::int64_t>(now));
    for (std::size_t i = 0; i < kLeasedStatuses.size(); ++i) query.bind(static_cast<int>(i) + 2, kLeasedStatuses[i]);
    while (query.executeStep()) expired_ids.push_back(query.getColumn(0).getString());
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return settle_each(app, db, expired_ids, [now](SQLite::Database& connection, const LoadedJob& loaded) {
    return settle_expired_lease(connection, loaded, now);
  });
}

}  // namespace vantor::media_runtime
