// src/media_runtime/dispatcher.h
//
// The media-generation dispatcher: one background task per process that moves due media
// jobs to their workers as soon as a job is submitted or a worker ends, and every 350 ms
// besides as a safety net (retry and poll times, leases that ran out).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "media_runtime/runtime_slot.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace SQLite {
class Database;
}

namespace vantor::media_runtime {

inline constexpr std::chrono::milliseconds kDispatcherTickPeriod{350};
// At most this many due jobs are read, and at most this many taken, per stage pass.
inline constexpr int kCandidateQueryLimit = 96;
inline constexpr std::size_t kCandidatesPerPass = 24;

// Starts the worker of `stage` for one leased job. The dispatcher uses `spawn_worker`;
// a caller that only wants the leases (a measurement) may pass its own.
using WorkerLauncher = std::function<void(std::string_view stage, const std::shared_ptr<const state::AppHandle>& app,
                                          LoadedJob job, const SharedRuntimeSlots& slots)>;

// Unless the dispatcher runs already, opens the job database (creating it when
// missing) and, under the lock of its slot (`generation_slot`), starts it. True
// when this call started it, false when it was running; the database's error text, or
// "media generation runtime lock is poisoned". The dispatcher keeps its own copy of an
// application handle that carries the state; a bare handle (one that carries no state)
// is borrowed, and it and `state` must then outlive the runtime's exit step.
Result<bool> ensure_media_generation_runtime_running(const state::AppHandle& app, AppState& state);

// Asks the dispatcher `state` runs for a pass now rather than at its next tick: a job
// was submitted or a worker ended. With `job_kind`, the kind of that job, only what can
// take up work for it runs: the chat follow-ups and the submit stages of its slot group
// (image, audio and speech sequences, voice clones); any other kind, or none, asks for
// the whole pass of a tick. The pass runs on the blocking pool; one that is running
// already goes round once more instead. Nothing when no dispatcher runs for `state` or
// it is stopping. Never blocks.
void wake_media_generation_dispatcher(const AppState& state, std::string_view job_kind = {});

// The exit step: takes the runtime out of its slot, sets its stop flag and aborts the
// dispatcher, then waits (up to 30 s) for the workers already posted to return. A
// broken slot lock leaves the slot as it is; an empty slot does nothing.
void stop_media_generation_runtime(AppState& state);

// The dispatcher task: a loop of 350 ms ticks, the first at once, whose missed ticks run
// back to back, each one `dispatch_media_generation_pass` (skipped when a wake-up's pass
// is running, which then runs once more). It ends when `stop` is set.
std::unique_ptr<base::FixedRateLoop> run_media_generation_dispatcher(std::shared_ptr<const state::AppHandle> app,
                                                                        base::StopFlag stop,
                                                                        SharedRuntimeSlots slots);

// One tick: the sweep of leases held by runs that are gone, the video time-out and
// lease recovery sweeps, the chat follow-ups, then the
// eight stage passes in order. Each step's error is dropped and the next step runs. The
// state is the one `app` carries; a handle without one has nothing to dispatch.
void dispatch_media_generation_pass(const std::shared_ptr<const state::AppHandle>& app, const SharedRuntimeSlots& slots,
                                    const WorkerLauncher& launch);

// One stage pass on a connection of its own: reads the due jobs of `kind` in one of
// `statuses`, takes them in priority order, reserves an in-flight slot for each, leases
// it and starts its worker. Ends with the database's error text when the candidates
// cannot be read, or when a lease fails to be written (its slot is returned first).
Result<void> dispatch_stage(const std::shared_ptr<const state::AppHandle>& app, const AppState& state,
                            const SharedRuntimeSlots& slots, std::string_view kind,
                            const std::vector<std::string>& statuses, std::string_view stage, bool due_by_poll_time,
                            std::string_view lease_owner, const WorkerLauncher& launch);

// The same on the caller's connection, which no other thread uses meanwhile.
Result<void> dispatch_stage_with_connection(SQLite::Database& db, const std::shared_ptr<const state::AppHandle>& app,
                                            const AppState& state, const SharedRuntimeSlots& slots,
                                            std::string_view kind, const std::vector<std::string>& statuses,
                                            std::string_view stage, bool due_by_poll_time,
                                            std::string_view lease_owner, const WorkerLauncher& launch);

// The due jobs of `kind` in one of `statuses`, with their current attempts: not archived,
// lease expired or never taken, and due (the attempt's next poll time with
// `due_by_poll_time`, else its retry time; none counts as due) at `now_ms`. Oldest
// first, at most 96.
Result<std::vector<LoadedJob>> next_job_candidates(SQLite::Database& db, std::string_view kind,
                                                   const std::vector<std::string>& statuses, bool due_by_poll_time,
                                                   std::int64_t now_ms);

// The candidate query of `next_job_candidates` for that many statuses; its parameters are
// the kind, the statuses, now twice (lease, then due time) and the row limit.
std::string candidate_query_text(std::size_t status_count, bool due_by_poll_time);

// Interleaves the candidates by priority, each queue keeping its order: cycles of up to
// five "interactive", two "batch" and one of any other priority, until 24 are taken.
// One candidate or none is returned as it is.
std::vector<LoadedJob> order_candidates_by_priority(std::vector<LoadedJob> candidates);

// Starts the worker of `stage` for the job on the blocking pool (every stage's work
// blocks its thread: provider requests, ffmpeg, SQLite, file syncs); the video stages
// run inside the worker frame. The handle is not kept; the worker returns its slot
// itself.
void spawn_worker(std::string_view stage, const std::shared_ptr<const state::AppHandle>& app, LoadedJob job,
                  const SharedRuntimeSlots& slots);

// Gives back the job's in-flight slot of `stage`. A count never goes below 0; a key not
// held, an unknown stage or a broken slot lock change nothing.
void release_slot(const SharedRuntimeSlots& slots, const LoadedJob& job, std::string_view stage);
// The same for a job whose provider key is `provider_key`.
void release_slot_of_key(const SharedRuntimeSlots& slots, const std::string& provider_key, std::string_view stage);

// The key the in-flight limits count a job under: its provider key, or "default" when
// that is blank.
std::string runtime_slot_key(const LoadedJob& job);

}  // namespace vantor::media_runtime
