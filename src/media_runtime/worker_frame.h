// src/media_runtime/worker_frame.h
//
// What every media job worker shares: its stage's values, the lease it holds on its
// job while it runs, the cancel check before a provider call, and the frame that turns
// the body's error into a retry, a dead letter or a failed job, logs it and returns the
// in-flight slot exactly once.
//
// A worker owns its job only while its lease lasts. The lease is renewed while the
// worker runs, and every write a worker makes checks, in the same transaction, that the
// worker still holds it: a job that lease recovery settled, the user cancelled outright
// or another worker took over is never written by a late worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "media_runtime/runtime_slot.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
}

namespace vantor::media_runtime {

// The error prefix of a write refused because the worker no longer holds its job.
inline constexpr const char* kStageLeaseLost = "media job lease lost";
// How often a running worker extends its lease by another `kStageLeaseMs`.
inline constexpr std::chrono::milliseconds kStageLeaseRenewInterval{60'000};

// The fixed values of one worker stage.
struct WorkerStage {
  std::string_view stage;        // "image-submit", ...
  std::string_view failure_log;  // the job log text the error follows
  // The frame checks for a pending cancel before the body (single-job stages with a
  // provider call); the image stage never looks, the sequence stages look themselves.
  bool cancel_check_first = false;
  // A failure after artifacts were stored fails the job at once (image stage).
  bool final_after_artifacts = false;
};

// The values of `stage`, or null for a name that is no stage.
const WorkerStage* find_worker_stage(std::string_view stage);

// The lease owner a stage's worker writes in this run of the program:
// "media-runtime:<stage>@<run>" (see lease_owner.h).
std::string worker_id_for_stage(std::string_view stage);

// Each text as an SQL string literal: single quotes doubled, the whole enclosed in
// single quotes. The lease query itself binds its statuses as parameters.
std::vector<std::string> quote_sql_text_literals(const std::vector<std::string>& texts);

// The lease one running worker holds on its job's current attempt. The dispatcher
// wrote the worker id and an expiry on the attempt; `claim` takes that lease over by
// writing an expiry of the worker's own, and every later check, renewal and guarded
// write expects exactly the expiry it last wrote, so a lease that ran out and was taken
// by another run of the same stage is not mistaken for this one's.
//
// While a lease is alive it is registered under the attempt id, so the writers the body
// reaches through other modules (image persistence called from the generator) find and
// use it with `with_stage_lease`. Thread-safe; renewals and guarded writes of one lease
// never interleave.
class StageLease {
 public:
  StageLease(const state::AppHandle& app, const LoadedJob& job, std::string_view stage);
  ~StageLease();
  StageLease(const StageLease&) = delete;
  StageLease& operator=(const StageLease&) = delete;

  // Takes the dispatcher's lease over: the one handed to this thread (see `HandedLease`)
  // as it stands, else by writing a new expiry; false when the attempt is no longer
  // leased to this stage (or its lease already ran out). The error is the database's.
  Result<bool> claim();
  // Extends the lease when still held, on a connection of its own; false when lost.
  Result<bool> renew();
  // Runs `body` in one BEGIN IMMEDIATE transaction on `db` after checking the lease and
  // extending it; fails with `kStageLeaseLost` and nothing written when it is not held.
  Result<void> write(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body);
  // True while the last check found the lease held.
  bool held() const;

  const LoadedJob& job() const { return job_; }
  const std::string& worker_id() const { return worker_id_; }

 private:
  Result<bool> extend_locked(SQLite::Database& db, bool first);
  Result<bool> extend_on_own_connection(bool first);
  // The lease check and `body` in one transaction; the caller holds `mutex_`, or is
  // inside the body of this lease's own write.
  Result<void> checked_write(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body);

  const state::AppHandle& app_;
  const LoadedJob& job_;
  std::string worker_id_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> expires_at_;
  bool held_ = false;
};

// While it lives, the lease the dispatcher has just committed for the job whose
// current attempt is `attempt_id` (until `expires_at`) is handed to the worker this
// thread runs for that job: its claim takes that lease over as it stands instead of
// writing an expiry of its own. Every later check and guarded write still expects
// exactly that expiry, so a lease changed meanwhile is found lost at the first write.
class HandedLease {
 public:
  HandedLease(std::string attempt_id, std::int64_t expires_at);
  ~HandedLease();
  HandedLease(const HandedLease&) = delete;
  HandedLease& operator=(const HandedLease&) = delete;
};

// Renews `lease` every `interval` for as long as it lives, so a long provider call or
// batch never outlasts the lease. One renewal thread of the process serves every kept
// lease: a job worker starts no thread of its own. The destructor returns only once no
// renewal of this lease runs or will run.
class StageLeaseKeeper {
 public:
  explicit StageLeaseKeeper(StageLease& lease, std::chrono::milliseconds interval = kStageLeaseRenewInterval);
  ~StageLeaseKeeper();
  StageLeaseKeeper(const StageLeaseKeeper&) = delete;
  StageLeaseKeeper& operator=(const StageLeaseKeeper&) = delete;

 private:
  StageLease& lease_;
};

// Runs `body` in one BEGIN IMMEDIATE transaction on `db`, under the lease of the worker
// that currently runs `job` (see `StageLease::write`). Outside a running worker (a call
// with no registered lease) the body runs in the transaction without a lease check; the
// job writers' own status guards still apply. `checked`, when given, is set before
// `body` runs: true when the lease check of this very transaction found the job on the
// worker's attempt and not ended, which the body then need not read again.
Result<void> with_stage_lease(SQLite::Database& db, const LoadedJob& job,
                              const std::function<Result<void>(SQLite::Database&)>& body, bool* checked = nullptr);

// True when the job's current status is "cancel_requested" (a job that is gone reads
// as not cancelled); the error is the database's.
Result<bool> job_cancel_requested(const state::AppHandle& app, std::string_view job_id);

// The cancel check made before a provider call: a job waiting for its cancel is
// finished "cancelled" ("User requested cancellation") and true is returned; the body
// then ends with success.
Result<bool> finish_if_cancel_requested(const state::AppHandle& app, const LoadedJob& job);

// How a worker's closing write went.
enum class JobCompletion {
  kCompleted,  // completed as asked
  kCancelled,  // a cancel was waiting: ended "cancelled" instead
  kLeftAlone,  // already ended (or no longer in a working status): nothing written
  kGone,       // no such job any more: nothing written
};

// The closing write of a worker, in one transaction under its lease: `record` (its
// artifact rows), the job's result (`result`, completed time stamped), the attempt
// "completed" with `result` as its response and the lease released, and a "completed"
// event with `message` and `payload`; then "generation:job-updated". Only a job in a
// working status completes; one waiting for its cancel ends "cancelled" ("User
// requested cancellation") without `record`, so a cancel is never overwritten by a
// completion. The error is the database's, or `kStageLeaseLost`.
Result<JobCompletion> complete_job_under_lease(
    const state::AppHandle& app, const LoadedJob& job, const Json& result, std::string_view message,
    const Json& payload, const std::function<Result<void>(SQLite::Database&, const LoadedJob&)>& record = {});

// Turns a failure into a payload for the retry step and the log line; the voice-clone
// stage uses it to mark its subject's voice failed first.
using StageFailurePayload = std::function<std::optional<Json>(const std::string& error)>;

// The whole run of one worker: claims and keeps the lease, makes the stage's cancel
// check, runs `body`, hands an error to the stage's failure treatment (partial image
// failure, else `schedule_stage_retry_or_dead_letter`) and sends the job log line, then
// returns the slot once. An exception from the body counts as its error text. A worker
// whose lease is already gone runs nothing but the slot return. Never fails outward.
void run_worker_frame(const state::AppHandle& app, const LoadedJob& job, const SharedRuntimeSlots& slots,
                      std::string_view stage, const std::function<Result<void>(StageLease&)>& body,
                      const StageFailurePayload& failure_payload = {});

}  // namespace vantor::media_runtime
