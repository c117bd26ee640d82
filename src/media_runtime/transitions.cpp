#include "media_runtime/transitions.h"

#include <sqlite3.h>

#include <array>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/projections.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kUserCancelTransitionReason = "User requested cancellation";
// How many times a failed stage of one attempt is run again: the fourth failure ends it.
constexpr std::int64_t kStageRetryLimit = 3;

struct RetryableStage {
  std::string_view stage;
  std::string_view event_type;
  std::int64_t base_delay_ms;
};

constexpr std::array<RetryableStage, 4> kRetryableStages{{
    {"image-submit", "retry_image_submit", 1500},
    {"audio-submit", "retry_audio_submit", 1500},
    {"audio-sequence-submit", "retry_audio_sequence_submit", 1500},
    {"voice-clone-submit", "retry_voice_clone_submit", 2500},
}};

const RetryableStage* find_retryable_stage(std::string_view stage) {
  for (const auto& entry : kRetryableStages) {
    if (entry.stage == stage) return &entry;
  }
  return nullptr;
}

// A voice clone that the provider does not know can never succeed; retrying it only
// delays the failure. The provider says so by a 404 or in its own words.
bool is_permanent_voice_clone_failure(const Error& failure) {
  if (failure.http_status() == 404) return true;
  const auto& said = failure.facts().provider_message;
  if (!said) return false;
  std::string lowered(*said);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("no active source available for this model") != std::string::npos;
}

// A provider's refusal of the request itself (bad request, no or wrong key, no access,
// no such model or route) is answered the same however often it is asked; only time
// outs, rate limits and server errors are worth asking again.
bool is_permanent_provider_failure(const Error& failure) {
  const auto status = failure.http_status();
  return status && *status >= 400 && *status <= 499 && *status != 408 && *status != 429;
}

Result<std::optional<std::string>> optional_json_text(const std::optional<Json>& value) {
  if (!value) return std::optional<std::string>{};
  auto text = json_to_text(*value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Inside a transaction the caller opened, the writes are part of the caller's step,
// which ends (and is undone whole) on their failure; outside one they get a transaction
// of their own.
Result<void> within_callers_step(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body) {
  if (sqlite3_get_autocommit(db.getHandle()) != 0) return with_immediate_transaction(db, body);
  try {
    return body(db);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

// The error of a guarded write that found the job moved on (ended, cancelled or on a
// newer attempt); a job that no longer exists is left alone without an error.
Result<void> refused_write(SQLite::Database& db, std::string_view job_id) {
  KeptStatement kept_query(db, "SELECT status, current_attempt_no FROM media_jobs WHERE job_id = ?");
  SQLite::Statement& query = *kept_query;
  query.bind(1, std::string(job_id));
  if (!query.executeStep()) return {};
  return fail("media job " + std::string(job_id) + " changed meanwhile (now " + query.getColumn(0).getString() +
              ", attempt " + std::to_string(query.getColumn(1).getInt64()) + "); the change was not written");
}

// The terminal write and its event, on a job already loaded inside the caller's
// transaction; the event type is the status itself.
Result<void> end_loaded_job(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                            std::string_view message, const std::optional<Json>& payload) {
  auto written = set_job_terminal_failure(db, loaded, status, message, payload);
  if (!written) return written;
  return append_event_with_connection(db, loaded.job.job_id, loaded.attempt.attempt_id, status, message, payload);
}

// Opens the job database of the handle's state and ends the job with `status` in one
// transaction, then announces it. Jobs that are missing or already final stay as they
// are: a late worker never overwrites a cancel or a completion.
Result<void> end_job(const state::AppHandle& app, std::string_view job_id, std::string_view status,
                     std::string_view message, const std::optional<Json>& payload, std::string_view attempt_id) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  auto wrote = change_job_atomically(**db, job_id, [&](SQLite::Database& connection, const LoadedJob& loaded) -> Result<bool> {
    if (is_final_media_job_status(loaded.job.status)) return false;
    // A worker's late word about an attempt the job has left behind (a retry made a new
    // one) is not the new attempt's.
    if (!attempt_id.empty() && loaded.attempt.attempt_id != attempt_id) return false;
    // A job whose cancel was asked for ends cancelled, whatever made its worker stop.
    auto ended = loaded.job.status == MediaJobStatus::kCancelRequested && status != MediaJobStatus::kCancelled
                     ? end_loaded_job(connection, loaded, MediaJobStatus::kCancelled, kUserCancelTransitionReason, std::nullopt)
                     : end_loaded_job(connection, loaded, status, message, payload);
    if (!ended) return fail(ended.error());
    return true;
  });
  if (!wrote) return fail(wrote.error());
  db->reset();
  if (*wrote) emit_job_updated(app, **state, job_id);
  return {};
}

// Puts the attempt back in the queue until `retry_at`, or dead-letters the job once
// the attempt has used its retries. False when the job is not in a stage that may be
// retried (it was requeued, retried by the user or ended meanwhile).
Result<bool> requeue_or_dead_letter(SQLite::Database& db, const LoadedJob& loaded, const RetryableStage& stage,
                                    std::string_view failure, const std::optional<Json>& payload,
                                    std::string_view attempt_id) {
  const std::string& status = loaded.job.status;
  if (is_final_media_job_status(status) || status == MediaJobStatus::kQueued) return false;
  if (!attempt_id.empty() && loaded.attempt.attempt_id != attempt_id) return false;
  // The user asked to cancel while the stage ran: the failed stage ends the job as the
  // cancel asked rather than queueing it again.
  if (status == MediaJobStatus::kCancelRequested) {
    auto ended = end_loaded_job(db, loaded, MediaJobStatus::kCancelled, kUserCancelTransitionReason, std::nullopt);
    if (!ended) return fail(ended.error());
    return true;
  }

  KeptStatement kept_count(db, "SELECT COUNT(*) FROM media_job_events WHERE attempt_id = ? AND event_type = ?");
  SQLite::Statement& count = *kept_count;
  count.bind(1, loaded.attempt.attempt_id);
  count.bind(2, std::string(stage.event_type));
  count.executeStep();
  const std::int64_t retries = count.getColumn(0).getInt64();
  if (retries >= kStageRetryLimit) {
    auto ended = end_loaded_job(db, loaded, MediaJobStatus::kDeadLettered, failure, payload);
    if (!ended) return fail(ended.error());
    return true;
  }

  const std::int64_t retry_at = now_i64() + (stage.base_delay_ms << retries);
  const std::string now = now_iso();
  auto response_text = optional_json_text(payload);
  if (!response_text) return fail(response_text.error());

  KeptStatement kept_job(db, "UPDATE media_jobs SET status = ?, updated_at = ? WHERE job_id = ?");
  SQLite::Statement& job = *kept_job;
  job.bind(1, MediaJobStatus::kQueued);
  job.bind(2, now);
  job.bind(3, loaded.job.job_id);
  job.exec();

  KeptStatement kept_attempt(db,
                             "UPDATE media_job_attempts SET status = ?, lease_owner = NULL, lease_expires_at = NULL, "
                             "retry_not_before_at = ?, last_error = ?, response_json = COALESCE(?, response_json), "
                             "updated_at = ? WHERE attempt_id = ?");
  SQLite::Statement& attempt = *kept_attempt;
  attempt.bind(1, MediaJobStatus::kQueued);
  attempt.bind(2, static_cast<std::int64_t>(retry_at));
  attempt.bind(3, std::string(failure));
  bind_text_or_null(attempt, 4, *response_text);
  attempt.bind(5, now);
  attempt.bind(6, loaded.attempt.attempt_id);
  attempt.exec();

  Json retry_payload = {{"message", std::string(failure)},
                        {"retryCount", retries + 1},
                        {"retryLimit", kStageRetryLimit},
                        {"retryNotBeforeAt", retry_at}};
  auto appended = append_event_with_connection(db, loaded.job.job_id, loaded.attempt.attempt_id, stage.event_type,
                                               "Retrying " + std::string(stage.stage) + " after failure",
                                               retry_payload);
  if (!appended) return fail(appended.error());
  return true;
}

}  // namespace

Result<void> set_attempt_details(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                 const std::optional<std::string>& provider_task_id,
                                 const std::optional<std::string>& provider_status_url,
                                 std::optional<std::int64_t> next_poll_at, const std::optional<Json>& response,
                                 const std::optional<std::string>& last_error, bool release_lease) {
  auto response_text = optional_json_text(response);
  if (!response_text) return fail(response_text.error());
  return with_immediate_transaction(db, [&](SQLite::Database& connection) -> Result<void> {
    return set_attempt_details_with_text(connection, loaded, status, provider_task_id, provider_status_url,
                                         next_poll_at, *response_text, last_error, release_lease);
  });
}

Result<void> set_attempt_details_with_text(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                           const std::optional<std::string>& provider_task_id,
                                           const std::optional<std::string>& provider_status_url,
                                           std::optional<std::int64_t> next_poll_at,
                                           const std::optional<std::string>& response_text,
                                           const std::optional<std::string>& last_error, bool release_lease) {
  return within_callers_step(db, [&](SQLite::Database& connection) -> Result<void> {
    const std::string now = now_iso();
    // A final job stays final, a job on a newer attempt is not this writer's any more,
    // and a pending cancel is only replaced by an ending.
    KeptStatement kept_job(connection,
                           "UPDATE media_jobs SET status = ?, updated_at = ? WHERE job_id = ? AND "
                           "current_attempt_no = ? AND status <> ? AND status <> ? AND status <> ? AND status <> ? AND (status <> ? OR ?)");
    SQLite::Statement& job = *kept_job;
    job.bind(1, std::string(status));
    job.bind(2, now);
    job.bind(3, loaded.job.job_id);
    job.bind(4, static_cast<std::int64_t>(loaded.attempt.attempt_no));
    bind_final_statuses(job, 5);
    job.bind(9, MediaJobStatus::kCancelRequested);
    job.bind(10, is_final_media_job_status(status) ? 1 : 0);
    if (job.exec() == 0) return refused_write(connection, loaded.job.job_id);

    KeptStatement kept_attempt(
        connection,
        "UPDATE media_job_attempts SET status = ?, provider_task_id = COALESCE(?, provider_task_id), "
        "provider_status_url = COALESCE(?, provider_status_url), "
        "lease_owner = CASE WHEN ? THEN NULL ELSE lease_owner END, "
        "lease_expires_at = CASE WHEN ? THEN NULL ELSE lease_expires_at END, next_poll_at = ?, "
        "retry_not_before_at = NULL, response_json = COALESCE(?, response_json), last_error = ?, updated_at = ? "
        "WHERE attempt_id = ?");
    SQLite::Statement& attempt = *kept_attempt;
    attempt.bind(1, std::string(status));
    bind_text_or_null(attempt, 2, provider_task_id);
    bind_text_or_null(attempt, 3, provider_status_url);
    attempt.bind(4, release_lease ? 1 : 0);
    attempt.bind(5, release_lease ? 1 : 0);
    bind_i64_or_null(attempt, 6, next_poll_at);
    bind_text_or_null(attempt, 7, response_text);
    bind_text_or_null(attempt, 8, last_error);
    attempt.bind(9, now);
    attempt.bind(10, loaded.attempt.attempt_id);
    attempt.exec();
    return {};
  });
}

Result<void> update_job_result_json(SQLite::Database& db, std::string_view job_id, const Json& result,
                                    bool mark_completed) {
  auto text = json_to_text(result);
  if (!text) return fail(text.error());
  return with_immediate_transaction(db, [&](SQLite::Database& connection) -> Result<void> {
    return update_job_result_text(connection, job_id, *text, mark_completed);
  });
}

Result<void> update_job_result_text(SQLite::Database& db, std::string_view job_id, const std::string& result_text,
                                    bool mark_completed) {
  return within_callers_step(db, [&](SQLite::Database& connection) -> Result<void> {
    const std::string now = now_iso();
    // A job that was cancelled or failed meanwhile keeps its result and completion time.
    KeptStatement kept_job(connection,
                           "UPDATE media_jobs SET result_json = ?, updated_at = ?, "
                           "completed_at = CASE WHEN ? THEN ? ELSE completed_at END "
                           "WHERE job_id = ? AND status <> ? AND status <> ? AND status <> ?");
    SQLite::Statement& job = *kept_job;
    job.bind(1, result_text);
    job.bind(2, now);
    job.bind(3, mark_completed ? 1 : 0);
    job.bind(4, now);
    job.bind(5, std::string(job_id));
    job.bind(6, MediaJobStatus::kFailed);
    job.bind(7, MediaJobStatus::kCancelled);
    job.bind(8, MediaJobStatus::kDeadLettered);
    if (job.exec() == 0) return refused_write(connection, job_id);
    return {};
  });
}

Result<void> set_job_terminal_failure(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                      std::string_view message, const std::optional<Json>& result) {
  auto result_text = optional_json_text(result);
  if (!result_text) return fail(result_text.error());
  return with_immediate_transaction(db, [&](SQLite::Database& connection) -> Result<void> {
    const std::string now = now_iso();
    const std::optional<std::string> cancel_reason =
        status == MediaJobStatus::kCancelled ? std::optional<std::string>(message) : std::nullopt;
    KeptStatement kept_job(connection,
                           "UPDATE media_jobs SET status = ?, cancel_reason = COALESCE(?, cancel_reason), "
                           "result_json = COALESCE(?, result_json), updated_at = ?, completed_at = ? "
                           "WHERE job_id = ? AND current_attempt_no = ? AND status <> ? AND status <> ? AND status <> ? AND status <> ?");
    SQLite::Statement& job = *kept_job;
    job.bind(1, std::string(status));
    bind_text_or_null(job, 2, cancel_reason);
    bind_text_or_null(job, 3, *result_text);
    job.bind(4, now);
    job.bind(5, now);
    job.bind(6, loaded.job.job_id);
    job.bind(7, static_cast<std::int64_t>(loaded.attempt.attempt_no));
    bind_final_statuses(job, 8);
    if (job.exec() == 0) return refused_write(connection, loaded.job.job_id);

    KeptStatement kept_attempt(connection,
                               "UPDATE media_job_attempts SET status = ?, lease_owner = NULL, lease_expires_at = NULL, "
                               "next_poll_at = NULL, retry_not_before_at = NULL, last_error = ?, "
                               "response_json = COALESCE(?, response_json), updated_at = ? WHERE attempt_id = ?");
    SQLite::Statement& attempt = *kept_attempt;
    attempt.bind(1, std::string(status));
    attempt.bind(2, std::string(message));
    bind_text_or_null(attempt, 3, *result_text);
    attempt.bind(4, now);
    attempt.bind(5, loaded.attempt.attempt_id);
    attempt.exec();
    return {};
  });
}

Result<void> fail_job(const state::AppHandle& app, std::string_view job_id, std::string_view message,
                      const std::optional<Json>& payload, std::string_view attempt_id) {
  return end_job(app, job_id, MediaJobStatus::kFailed, message, payload, attempt_id);
}

Result<void> complete_job_cancelled(const state::AppHandle& app, std::string_view job_id, std::string_view reason,
                                    std::string_view attempt_id) {
  return end_job(app, job_id, MediaJobStatus::kCancelled, reason, std::nullopt, attempt_id);
}

Result<void> schedule_stage_retry_or_dead_letter(const state::AppHandle& app, std::string_view job_id,
                                                 std::string_view stage, const Error& failure,
                                                 const std::optional<Json>& payload, std::string_view attempt_id) {
  const RetryableStage* retryable = find_retryable_stage(stage);
  if (retryable == nullptr || is_permanent_provider_failure(failure)) {
    return fail_job(app, job_id, failure.message(), payload, attempt_id);
  }
  if (stage == "voice-clone-submit" && is_permanent_voice_clone_failure(failure)) {
    return fail_job(app, job_id, failure.message(), payload, attempt_id);
  }

  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  auto wrote = change_job_atomically(**db, job_id, [&](SQLite::Database& connection, const LoadedJob& loaded) {
    return requeue_or_dead_letter(connection, loaded, *retryable, failure.message(), payload, attempt_id);
  });
  if (!wrote) return fail(wrote.error());
  db->reset();
  if (*wrote) emit_job_updated(app, **state, job_id);
  return {};
}

void emit_job_updated(const state::AppHandle& app, const AppState& state, std::string_view job_id) {
  std::string projection;
  {
    auto db = open_media_runtime_connection(state);
    if (!db) return;
    auto built = job_projection_text_with_connection(**db, job_id);
    if (!built) return;
    projection = std::move(*built);
  }
  state::emit_json_text_best_effort(app, "generation:job-updated", projection);
}

void emit_job_updated(const state::AppHandle& app, SQLite::Database& db, std::string_view job_id) {
  auto built = job_projection_text_with_connection(db, job_id);
  if (!built) return;
  state::emit_json_text_best_effort(app, "generation:job-updated", *built);
}

void emit_job_log(const state::AppHandle& app, std::string_view job_id, std::string_view message,
                  const std::optional<Json>& payload) {
  Json line = {{"createdAt", now_iso()},
               {"jobId", std::string(job_id)},
               {"message", std::string(message)},
               {"payload", payload.value_or(Json(nullptr))}};
  state::emit_best_effort(app, "generation:job-log", line);
}

}  // namespace vantor::media_runtime
