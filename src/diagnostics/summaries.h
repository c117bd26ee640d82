#pragma once

// Read-only JSON summaries of the running back end for the diagnostics view and the
// diagnostic report bundles: the background workers, the scheduled-agent tasks and the
// runtime diagnostics summary that embeds both.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>  // the figures hold a JSON value by value

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/kestrix_jobs.h"

namespace vantor {
class AppState;
}

namespace vantor::diagnostics {

// Error text of a damaged runtime warm cache lock.
inline constexpr const char* kRuntimeWarmLockPoisoned = "runtime warm lock 已损坏";

// Draft, active and paused definition counts, running, failed and succeeded execution
// counts, and snapshots of the first 12 executions that are not archived. Pure; safe to
// call under the store lock.
Json build_kestrix_task_summary(
    const std::vector<runtime_records::KestrixJobDefinitionRecord>& definitions,
    const std::vector<runtime_records::KestrixJobExecutionRecord>& executions);

// What the summaries show of the background work kept by areas above this one. The
// caller hands in the reader (commands::background_worker_figures), so the summaries
// only observe; they call it once, when they reach the background work.
struct BackgroundWorkerFigures {
  // The knowledge index watcher's counters.
  struct KnowledgeIndex {
    std::uint64_t failed_count = 0;
    bool is_building = false;
    std::uint64_t pending_count = 0;
    bool pending_rebuild = false;
    std::size_t watched_root_count = 0;
  };

  // Whether the media generation runtime runs; false when its lock is damaged.
  bool media_runtime_running = false;
  // None when the knowledge index state lock is damaged.
  std::optional<KnowledgeIndex> knowledge_index;
  // The media runtime's load report, or the error that kept it from being read.
  Result<Json> media_pressure;
  // Background command-line executions being watched; 0 when they cannot be counted.
  std::uint64_t active_cli_processes = 0;
};
using BackgroundWorkerFigureReader = std::function<BackgroundWorkerFigures(AppState& state)>;

// The long-lived background work and the durable job-like records of the store. Never
// fails as a whole: a piece that cannot be read is reported inside the object.
Json build_background_worker_summary(AppState& state, const BackgroundWorkerFigureReader& read_figures);

// Warm cache, approvals, background workers and the recent metric windows. Fails with
// the text of a damaged lock it needs ("状态锁已损坏", "diagnostics lock 已损坏",
// "runtime warm lock 已损坏"); never returns a partial summary.
Result<Json> build_runtime_diagnostics_summary(AppState& state,
                                               const BackgroundWorkerFigureReader& read_figures);

}  // namespace vantor::diagnostics
