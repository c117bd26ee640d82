#include "media_runtime/lease_recovery.h"

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "base/time_helpers.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/transitions.h"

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

// Settles the job only while its current attempt still holds the expired lease: a
// worker that handed the job on, a retry that made a new attempt or a renewed lease
// all take it out of this sweep's hands.
Result<bool> settle_expired_lease(SQLite::Database& db, const LoadedJob& loaded, std::int64_t now) {
  const auto& attempt = loaded.attempt;
  const std::int64_t expires_at = attempt.lease_expires_at.value_or(0);
  if (expires_at <= 0 || expires_at > now || !is_one_of(kLeasedStatuses, loaded.job.status)) return false;

  if (loaded.job.status == MediaJobStatus::kCancelRequested) {
    auto cancelled = set_attempt_details(db, loaded, MediaJobStatus::kCancelled, attempt.provider_task_id,
                                         attempt.provider_status_url, attempt.next_poll_at, attempt.response_json,
                                         std::string("User requested cancellation"), true);
    if (!cancelled) return fail(cancelled.error());
    auto appended = append_event_with_connection(db, loaded.job.job_id, attempt.attempt_id, MediaJobStatus::kCancelled,
                                                 "Media generation job cancellation completed", std::nullopt);
    if (!appended) return fail(appended.error());
    return true;
  }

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

// Runs `settle` on each selected job in a transaction of its own and announces the jobs
// it changed; the first error ends the sweep, and the jobs already settled stay so.
Result<void> settle_each(const shell::AppHandle& app, const AppState& state, SQLite::Database& db,
                         const std::vector<std::string>& job_ids,
                         const std::function<Result<bool>(SQLite::Database&, const LoadedJob&)>& settle) {
  for (const auto& job_id : job_ids) {
    auto changed = change_job_atomically(db, job_id, settle);
    if (!changed) return fail(changed.error());
    if (*changed) emit_job_updated(app, state, job_id);
  }
  return {};
}

}  // namespace

Result<void> expire_timed_out_video_jobs(const shell::AppHandle& app, const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return expire_timed_out_video_jobs_with_connection(**db, app, state);
}

Result<void> expire_timed_out_video_jobs_with_connection(SQLite::Database& db, const shell::AppHandle& app, const AppState& state) {
  const std::int64_t now = now_i64();
  // Most waiting video jobs are young; their creation times are read with the ids so
  // only jobs past the time-out are loaded and checked again under the write lock.
  std::vector<std::string> due_ids;
  try {
    SQLite::Statement query(db,
                            "SELECT j.job_id, a.created_at, j.created_at FROM media_jobs j JOIN media_job_attempts a "
                            "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                            "WHERE j.kind = ? AND j.status IN (?, ?) AND a.lease_owner IS NULL "
                            "ORDER BY j.created_at ASC, j.job_id ASC");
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
  return settle_each(app, state, db, due_ids, [now](SQLite::Database& connection, const LoadedJob& loaded) {
    return time_out_video_job(connection, loaded, now);
  });
}

Result<void> clear_expired_leases(const shell::AppHandle& app, const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return clear_expired_leases_with_connection(**db, app, state);
}

Result<void> clear_expired_leases_with_connection(SQLite::Database& db, const shell::AppHandle& app, const AppState& state) {
  const std::int64_t now = now_i64();
  std::vector<std::string> expired_ids;
  try {
    SQLite::Statement query(db,
                            "SELECT j.job_id FROM media_jobs j JOIN media_job_attempts a "
                            "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                            "WHERE COALESCE(a.lease_expires_at, 0) > 0 AND a.lease_expires_at <= ? "
                            "AND j.status IN (?, ?, ?, ?, ?, ?)");
    query.bind(1, static_cast<std::int64_t>(now));
    for (std::size_t i = 0; i < kLeasedStatuses.size(); ++i) query.bind(static_cast<int>(i) + 2, kLeasedStatuses[i]);
    while (query.executeStep()) expired_ids.push_back(query.getColumn(0).getString());
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return settle_each(app, state, db, expired_ids, [now](SQLite::Database& connection, const LoadedJob& loaded) {
    return settle_expired_lease(connection, loaded, now);
  });
}

}  // namespace vantor::media_runtime
