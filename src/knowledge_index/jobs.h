#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge index jobs: when the heavy index work runs and what the index is doing.
// At most one index job (full rebuild, full-text rebuild, block and anchor rebuild,
// canonical reparse, visual backfill) runs at a time; requests that come while one runs
// collapse into one follow-up full rebuild. The build state lives in
// `KnowledgeIndexRuntimeState`; every rule that changes its job fields is here.
//
// Job bodies run on the blocking pool when `app` is the application's own long-lived
// handle; with any other handle (a short-lived one) they run on the caller's thread, so
// that the handle is never used after its caller returned. Nothing is reported to the
// caller of a request: failures go to standard error as "[Vantor knowledge index] …".
namespace vantor::knowledge_index::jobs {

enum class RebuildJobKindTag {
  full_rebuild,
  fts_rebuild,
  block_anchor_rebuild,
  canonical_reparse,
  visual_backfill,
  changed_files,
};

// One index job: its kind and, for the full-text and block rebuilds, the source it is
// limited to (all sources when absent).
struct RebuildJobKind {
  RebuildJobKindTag tag = RebuildJobKindTag::full_rebuild;
  std::optional<std::string> source_id;
  // For the changed-files update: the paths seen changed on disk.
  std::vector<std::filesystem::path> paths;

  // "full_rebuild", "fts_rebuild", "block_anchor_rebuild", "canonical_reparse",
  // "visual_backfill", "changed_files": the pending reason while the job runs.
  std::string_view name() const;
};

// Notes a request. True: the caller starts the job itself (nothing runs yet); false: a
// job runs and now owes a follow-up full rebuild.
Result<bool> mark_pending(AppState& state, std::string_view reason);
// Claims the single job slot for `reason`; false when a job already runs (a follow-up
// is then noted and the caller ends at once).
Result<bool> begin_build(AppState& state, std::string_view reason);
// Releases the slot, recording the job's error when it failed ("stale_fallback"). A job
// that succeeded while the last full build left files out records those as the error
// (how many, and the first by path and reason). True when a follow-up full rebuild is due.
Result<bool> finish_build(AppState& state, const std::optional<std::string>& error);

// Starts one job task and returns (see the note on handles above).
void spawn_rebuild(const state::AppHandle& app, AppState& state, RebuildJobKind kind);

// Makes the catalog ready, plans its migration and schedules the job the plan asks for;
// unless a full rebuild was scheduled, then asks for a visual maintenance check when the
// catalog has items or a build runs, else for the start-up rebuild ("ensure-ready").
// Returns the first error of the catalog, the planning, the schema marking or the status.
Result<void> ensure_catalog_ready_async(const state::AppHandle& app, AppState& state);
// The same at the program's start, which also takes in the files of the document
// sources changed while the program was closed (indexer::files_changed_unwatched): those
// files alone, as the changed-files update, or a full rebuild when more than 256
// changed. Not when a build runs or every file is about to be read anyway (the start-up
// rebuild of an empty catalog, a full rebuild or reparse the migration asks for). The
// check runs off the caller's thread; its failure goes to standard error.
Result<void> ensure_catalog_ready_at_start(const state::AppHandle& app, AppState& state);

// A full rebuild for `reason` (trimmed; blank becomes "full_rebuild").
void schedule_rebuild(const state::AppHandle& app, AppState& state, std::string_view reason);
// One visual maintenance check for `reason` (blank becomes "visual_backfill"); it starts
// a visual backfill job when there is visual work, else arms the retry timer. Asked for
// while a check runs, the check runs once more after it.
void schedule_visual_backfill(const state::AppHandle& app, AppState& state, std::string_view reason);
// A full-text index rebuild, of one source or of all.
void schedule_fts_rebuild(const state::AppHandle& app, AppState& state,
                          const std::optional<std::string>& source_id);
// A rebuild of the blocks and citation anchors from the cached documents, of one source
// or of all.
void schedule_block_anchor_rebuild(const state::AppHandle& app, AppState& state,
                                   const std::optional<std::string>& source_id);
// A new parse of every knowledge file, without the parse cache.
void schedule_canonical_reparse(const state::AppHandle& app, AppState& state);
// Asks for the index to follow the files changed at `paths` alone, replacing only their
// rows, under the same one-job-at-a-time rule as the rebuild: while a job runs, the
// request becomes the full rebuild that follows it. The update itself falls back to
// the full rebuild when the change is not one it can follow.
void schedule_changed_files(const state::AppHandle& app, AppState& state, std::string_view reason,
                            std::vector<std::filesystem::path> paths);

// One catalog summary refresh beside any index job; given the paths a change on disk
// named, only the notes they lie in when that is enough (indexer::refresh_catalog_of_changes).
// A failure is written to standard error as "[Vantor knowledge index] <reason> failed: …"
// (reason "catalog-refresh" when blank); nothing is awaited.
void refresh_catalog_async(const state::AppHandle& app, AppState& state, std::string_view reason,
                           std::vector<std::filesystem::path> changed = {});
// Arms the one-shot timer for the earliest retry time of a failed visual unit; when it
// fires (and no newer arming replaced it) a visual maintenance check runs. Nothing is
// armed when no retry is waiting, the time has passed, or an earlier one is armed.
void schedule_visual_retry_wakeup(const state::AppHandle& app, AppState& state, std::string_view reason);

// The work of one job, success or an error text. Tests replace it to hold a job open
// or make it fail; an empty function restores the real work.
using JobWork = std::function<Result<void>(const state::AppHandle&, AppState&, const RebuildJobKind&)>;
void set_job_work_for_tests(JobWork work);

}  // namespace vantor::knowledge_index::jobs
