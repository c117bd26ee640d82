#pragma once

// The life of a Kestrix job execution (store list "kestrixJobExecutions"): creation in
// the queue, the claim that hands it to the job runner, start, success, failure with
// retry and back-off, dead letter, cancellation and the definition cooldown; the
// scheduler's store steps (stale recovery, re-queue of retries, enqueue of due
// definitions); and the manual operations (run now, retry, cancel, archive).
//
// Everything here works on a store document the caller holds under the store lock:
// nothing locks the store, saves or emits events. Stamps are `now_iso()` text read once
// per operation; stored times are read back with `parse_millis_string`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/kestrix_jobs.h"
#include "store/app_store.h"

namespace vantor::scheduler::job_runtime {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;

inline constexpr const char* kWorkerId = "kestrix-runner";
inline constexpr const char* kWorkerMode = "main-process";
inline constexpr std::int64_t kHeartbeatTimeoutMs = 30'000;
// A failed attempt is retried while the attempt count is at most this.
inline constexpr std::int64_t kMaxRetriedAttempt = 2;
inline constexpr std::int64_t kFirstRetryDelayMs = 5'000;
inline constexpr std::int64_t kSecondRetryDelayMs = 15'000;
// Failed or dead-lettered executions in a row that switch a definition off.
inline constexpr std::int64_t kCooldownFailureCount = 3;
inline constexpr std::size_t kOutputSummaryChars = 280;

inline constexpr const char* kExecutionNotFound = "执行实例不存在";
inline constexpr const char* kDefinitionNotFound = "任务定义不存在";
inline constexpr const char* kDefinitionHasActiveExecution = "任务已有执行实例";
inline constexpr const char* kExecutionInstanceNotFound = "任务执行实例不存在";
inline constexpr const char* kActiveExecutionNotArchivable = "运行中的执行实例不能归档";
inline constexpr const char* kHeartbeatExpired = "Execution heartbeat expired";

// A claimed execution as the runner carries it through one run. `run_label` is
// "scheduled-task", "long-cycle-task" or "scheduler-execution" by the source kind.
struct PreparedJobExecution {
  std::string execution_id;
  std::string definition_id;
  std::string kind;
  std::string title;
  std::string prompt;
  std::string run_label;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_task_id;

  bool operator==(const PreparedJobExecution&) const = default;
};

// ---- Live runs -------------------------------------------------------------------
//
// The executions whose run is going on in this process right now. A cancelled run
// goes on until it ends, and a run's heartbeat can fall behind; neither may let the
// same execution, or another of its definition, start a second run beside it. Claims,
// the in-flight check (so enqueue, run-now and retry) and stale recovery treat an entry
// as still running whatever its stored status says. The table is empty after a
// restart, so a run cut off by a crash is recovered from its stale heartbeat as usual.

// Adds the execution; false when it is already listed (it is then left listed once).
bool register_live_run(std::string_view execution_id);
// Removes the execution; nothing happens when it is not listed.
void unregister_live_run(std::string_view execution_id);
bool is_live_run(std::string_view execution_id);

// ---- Records and status ----------------------------------------------------------

// Guarded status change. The same status is always accepted (and stamps again);
// otherwise only queued->leased|cancelled, leased->running|cancelled,
// running->succeeded|failed|cancelled, failed->retrying, retrying->queued|cancelled and
// cancelled->queued. Sets `updatedAt`, and `completedAt` for succeeded and cancelled.
// Refused: "invalid execution transition: <from> -> <to>", record untouched.
Result<void> transition_execution_status(KestrixJobExecutionRecord& execution, std::string_view target,
                                         const std::string& now);

// A new queued execution of the definition (not added to the store). The due time is
// `due_at`, else the definition's `nextDueAt`, else `now`. Its id is "jobexec-<ms>";
// callers that append it make the id unique with `make_execution_id_unique`.
KestrixJobExecutionRecord create_execution_record(const KestrixJobDefinitionRecord& definition,
                                                  const std::string& now, std::optional<std::string> due_at,
                                                  std::string_view trigger, Json input_snapshot);

// Gives the execution an id no execution in `executions` has: its own when free, else
// its id, "-" and the list size plus one, counting on until the id is free.
void make_execution_id_unique(KestrixJobExecutionRecord& execution,
                              const std::vector<KestrixJobExecutionRecord>& executions);

// Appends the turn {at, id: "bg-turn-<ms>", source, text}. The short form's source is
// "system".
void append_execution_turn(KestrixJobExecutionRecord& execution, const std::string& at, std::string_view source,
                           std::string_view text);
void append_execution_turn(KestrixJobExecutionRecord& execution, const std::string& at, std::string_view text);

// True when an execution of the definition is queued, leased, running or retrying
// (archived ones included), or is a live run.
bool active_execution_exists(const std::vector<KestrixJobExecutionRecord>& executions,
                             std::string_view definition_id);

// The instruction texts a definition's stored payload holds: each of "prompt",
// "objective" and "stepPrompt" that is a text, else the empty text (so is every one of
// a payload that is not an object); `has_prompt` tells whether "prompt" is given (not
// null) at all.
struct DefinitionPayloadTexts {
  std::string prompt;
  std::string objective;
  std::string step_prompt;
  bool has_prompt = false;
};
DefinitionPayloadTexts definition_payload_texts(const Json& payload);

// The prompt a definition's run is given: objective and round instruction of a
// long-cycle task, the fixed automation preamble and the prompt of a scheduled task,
// else the payload's `prompt` (or `objective` when it gives no `prompt`).
std::string definition_prompt(const KestrixJobDefinitionRecord& definition);

// ---- The runner's steps ----------------------------------------------------------

// Claims and leases one execution. With an id: that execution when it is queued,
// retrying or cancelled and its retry time has come (a cancelled one is queued again
// first). Without: the first queued execution whose retry time has come, unless its
// definition already has a leased, running or live execution. A live run is never
// claimed. Nothing claimable gives nothing; a claimed execution without a definition
// gives "任务定义不存在" (the lease stays written).
Result<std::optional<PreparedJobExecution>> claim_execution(store::AppStore& store, std::int64_t now_ms,
                                                            std::optional<std::string_view> execution_id);

// Leased -> running: stamps `startedAt` (first start only) and `lastHeartbeatAt`.
Result<void> mark_execution_running(store::AppStore& store, std::string_view execution_id);

// Records the run's output (`artifacts`, `sessionId`, a 280-character `outputSummary`
// of `response`), moves the execution to succeeded, ends the definition's cooldown and
// records the success on the source task. A cancelled execution keeps its status.
Result<void> mark_execution_succeeded(store::AppStore& store, const PreparedJobExecution& prepared, const Json& output);

// Records the error; attempts 1 and 2 go to retrying after 5 s and 15 s, the third to
// the dead letter. The source task gets the failure and the cooldown check runs.
Result<void> mark_execution_failed(store::AppStore& store, const PreparedJobExecution& prepared, std::string_view error);

// Cancels a queued, leased, running or retrying execution with the reason; a final or
// already cancelled one is left alone (success). The run itself is not stopped.
Result<void> mark_execution_cancelled(std::vector<KestrixJobExecutionRecord>& executions,
                                      std::string_view execution_id, std::string_view reason);

// After three failed or dead-lettered executions of the definition in a row (newest
// first by `updatedAt` text, archived ones ignored), switches the definition and its
// source task off and records the cooldown entry in the definition's payload.
void activate_definition_cooldown(store::AppStore& store, const PreparedJobExecution& prepared, std::string_view reason,
                                  const std::string& now);

// ---- The scheduler's store steps -------------------------------------------------

// Leased and running executions whose last heartbeat is older than their time-out go
// to retrying ("heartbeat-timeout", back-off as for a failed run) or, on the third
// attempt, to the dead letter; then the cooldown check runs for their definitions.
// Live runs are skipped. Answers how many were recovered.
std::size_t recover_stale_job_executions(store::AppStore& store, std::int64_t now_ms);

// Retrying executions whose `retryNotBeforeAt` has come go back to the queue; answers
// how many did.
std::size_t requeue_retrying_job_executions(store::AppStore& store, std::int64_t now_ms);

// How many finished executions (succeeded, failed, dead-lettered, cancelled) the store
// keeps: per definition the newest kKeptFinishedPerDefinition, and of those only the
// ones last changed within kFinishedRetentionMs. Queued, leased, running and retrying
// executions are never removed. Without a bound the execution list, and with it every
// whole-store save, grows for as long as the tasks run.
inline constexpr std::size_t kKeptFinishedPerDefinition = 50;
inline constexpr std::int64_t kFinishedRetentionMs = 30LL * 24 * 60 * 60 * 1000;

// Removes the finished executions outside that bound; answers how many went. The list
// keeps its order (newest last).
std::size_t prune_finished_job_executions(store::AppStore& store, std::int64_t now_ms);

// Queues the executions of the enabled definitions that have come due and have nothing
// in flight, by each definition's missed-run policy (single: the oldest missed time;
// catchup: up to 25 missed times; drop: none), and moves the definition's and its
// source task's next due time on. Returns the ids handled, one per due time (an
// existing execution's id where one already stands for that time).
std::vector<std::string> enqueue_due_job_executions(store::AppStore& store, std::int64_t now_ms);

// The definition's next due time after `after_ms` (source task schedule), or nothing.
std::optional<std::string> next_definition_due_after(const store::AppStore& store,
                                                     const KestrixJobDefinitionRecord& definition,
                                                     std::int64_t after_ms);

// The first due time after `from_ms` that is later than `now_ms` (at most 4,096 steps),
// or nothing.
std::optional<std::string> next_future_due_at(const store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                                              std::int64_t from_ms, std::int64_t now_ms);

// Copies the next due time to the source task's `nextRunAt` and stamps its `updatedAt`.
void update_source_task_after_enqueue(store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                                      const std::optional<std::string>& next_due_at, const std::string& now);

// ---- Manual operations -----------------------------------------------------------

// Queues an execution of the definition now. "任务定义不存在" / "任务已有执行实例"; an
// execution already standing for this very millisecond is returned instead.
Result<std::string> enqueue_manual_job_execution_for_definition(store::AppStore& store, std::string_view definition_id,
                                                                std::string_view trigger);

struct RetriedExecution {
  std::string execution_id;
  std::string definition_id;
};

// Queues a new execution (trigger "retry") of the definition named by an execution id,
// a definition id or a source task id. "任务执行实例不存在" / "任务已有执行实例" /
// "任务定义不存在".
Result<RetriedExecution> retry_job_execution(store::AppStore& store, std::string_view id);

struct CancelledTarget {
  std::string id;
  std::string kind;  // "scheduled-task", "long-cycle" or "job-execution"
};

// Cancels a scheduled task, a long-cycle task (both are disabled and their newest
// execution cancelled), or an execution named by its id or its definition id. Nothing
// when the id matches nothing; never refuses.
std::optional<CancelledTarget> cancel_job_execution(store::AppStore& store, std::string_view id, std::string_view reason);

// Stamps `archivedAt` on the first execution named by its id, its definition id or the
// "sourceTaskId" of its input snapshot. "任务执行实例不存在" / "运行中的执行实例不能归档".
Result<std::string> archive_job_execution(store::AppStore& store, std::string_view id);

}  // namespace vantor::scheduler::job_runtime
