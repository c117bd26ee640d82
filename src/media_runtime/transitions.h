// src/media_runtime/transitions.h
//
// Moves a media job and its current attempt from one status to the next, logs the
// step in the job's events and tells the front end ("generation:job-updated",
// "generation:job-log"). Row writers take the caller's connection and send nothing;
// whole transitions open their own connection, run in one transaction and announce
// the job once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
}

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// Writes a working status on the job and its current attempt with the attempt's
// provider details; a task id, status URL or response not given keeps the stored one.
// Refused with an error when the job has ended, has moved on to a newer attempt, or
// waits for a cancel and `status` is not an ending; a job that is gone is no error.
Result<void> set_attempt_details(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                 const std::optional<std::string>& provider_task_id,
                                 const std::optional<std::string>& provider_status_url,
                                 std::optional<std::int64_t> next_poll_at, const std::optional<Json>& response,
                                 const std::optional<std::string>& last_error, bool release_lease);

// The same with the response already as its compact JSON text (`json_to_text`), so a
// step made on the writer's turn does not serialise it there. Called inside a
// transaction, its writes are part of the caller's step, which must end on its failure
// (the step's undo then takes them back); outside one they commit on their own.
Result<void> set_attempt_details_with_text(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                           const std::optional<std::string>& provider_task_id,
                                           const std::optional<std::string>& provider_status_url,
                                           std::optional<std::int64_t> next_poll_at,
                                           const std::optional<std::string>& response_text,
                                           const std::optional<std::string>& last_error, bool release_lease);

// Stores the job's result value; `mark_completed` also stamps "completed_at". Refused
// with an error when the job has failed or was cancelled or dead-lettered.
Result<void> update_job_result_json(SQLite::Database& db, std::string_view job_id, const Json& result,
                                    bool mark_completed);
// The same with the result already as its compact JSON text; inside a transaction, part
// of the caller's step as above.
Result<void> update_job_result_text(SQLite::Database& db, std::string_view job_id, const std::string& result_text,
                                    bool mark_completed);

// Writes a terminal status ("failed", "cancelled", "dead_lettered") on the job and its
// current attempt, clearing the lease, poll and retry times. Refused with an error when
// the job has already ended or moved on to a newer attempt.
Result<void> set_job_terminal_failure(SQLite::Database& db, const LoadedJob& loaded, std::string_view status,
                                      std::string_view message, const std::optional<Json>& result);

// The job fails for good; an unknown or already ended job succeeds without writing
// anything, and a job waiting for its cancel ends cancelled. A worker passes the id of
// the attempt it ran: a job that has moved on to another attempt is then left alone,
// checked in the same transaction as the write.
Result<void> fail_job(const state::AppHandle& app, std::string_view job_id, std::string_view message,
                      const std::optional<Json>& payload, std::string_view attempt_id = {});

// Finishes a cancel that was asked for; an ended job keeps its ending. `attempt_id` as
// for `fail_job`.
Result<void> complete_job_cancelled(const state::AppHandle& app, std::string_view job_id, std::string_view reason,
                                    std::string_view attempt_id = {});

// A failed worker stage: queued again after a growing delay, dead-lettered once one
// attempt's stage has run three times in all (counted from its events, so restarts do
// not reset them), or failed at once for stages without retries and for a provider's
// refusal of the request (an answer of status 4xx, but for 408 and 429, or for a voice
// clone a 404 or the provider's word that the model has no source), which the job then
// names. A job that was queued again, ended or moved on to another attempt
// than `attempt_id` (when given) meanwhile is left alone; one waiting for its cancel
// ends cancelled.
Result<void> schedule_stage_retry_or_dead_letter(const state::AppHandle& app, std::string_view job_id,
                                                 std::string_view stage, const Error& failure,
                                                 const std::optional<Json>& payload,
                                                 std::string_view attempt_id = {});

// Sends "generation:job-updated" with the job's projection; never fails.
void emit_job_updated(const state::AppHandle& app, const AppState& state, std::string_view job_id);

// The same, reading the projection on `db`, a job database connection the caller holds
// (with no transaction of its own open), instead of taking another one.
void emit_job_updated(const state::AppHandle& app, SQLite::Database& db, std::string_view job_id);

// Sends "generation:job-log"; never fails.
void emit_job_log(const state::AppHandle& app, std::string_view job_id, std::string_view message,
                  const std::optional<Json>& payload);

}  // namespace vantor::media_runtime
