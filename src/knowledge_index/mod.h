#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge index as the rest of the application meets it: start-up, the catalog
// folder and the index status.
namespace vantor::knowledge_index {

// Counts of the visual units of the catalog.
struct VisualIndexUnitStatusSummary {
  std::int64_t total_units = 0;
  std::int64_t indexed_units = 0;
  std::int64_t metadata_only_units = 0;
  std::int64_t failed_units = 0;
  std::int64_t retry_deferred_units = 0;
  std::int64_t retry_ready_units = 0;
  std::optional<std::string> last_attempted_at;

  Json to_json() const;
};

// The index status shown to the front end: catalog counts with the in-memory build state.
struct KnowledgeCatalogStatus {
  std::int64_t indexed_count = 0;
  VisualIndexUnitStatusSummary visual_index;
  std::uint64_t pending_count = 0;
  std::uint64_t failed_count = 0;
  std::optional<double> rebuild_progress;
  std::optional<std::string> last_indexed_at;
  bool is_building = false;
  std::optional<std::string> last_error;
  std::optional<std::string> migration_status;
  std::optional<std::string> pending_rebuild_reason;
  std::vector<IndexedFileProblem> failed_files;     // left out by the last full build
  std::vector<IndexedFileProblem> truncated_files;  // indexed only up to the text limit

  // The twelve keys, every one present; absent values (and a non-finite progress) are
  // null; "failedFiles" and "truncatedFiles" are lists of {sourceId, path, reason}.
  Json to_json() const;
};

// The catalog folder: "index" inside the workspace's hidden ".vantor" folder. Fails with
// the workspace's error text when the workspace folder cannot be determined.
Result<std::filesystem::path> catalog_root(const AppState& state);

// Called once by the set-up step: makes the catalog database ready, plans its migration
// and schedules the job the plan asks for (or the start-up rebuild or visual check, and
// the update of the files changed while the program was closed), then starts the
// knowledge folder watcher. The workspace is looked up once for these
// steps; when one fails after the workspace changed under it, they are made again on
// the new one (up to three times in all). Otherwise it stops at the first failing step,
// the watcher is not started, and the error shows as the index status's last error
// until a job's outcome replaces it.
Result<void> initialize(const state::AppHandle& app, AppState& state);

// The index status: the active space's item count and the visual unit counts from the
// catalog, then the build figures copied from the runtime state (not at one instant).
// Fails with the catalog's error text, or "knowledge index state lock 已损坏" when that
// lock is damaged.
Result<KnowledgeCatalogStatus> index_status(AppState& state);

// Whether an index job runs, and the migration status, from the runtime state alone (no
// catalog count): what a search reports as its index's staleness. Fails only when the
// state's lock is damaged.
struct IndexBuildFlags {
  bool is_building = false;
  std::optional<std::string> migration_status;
};
Result<IndexBuildFlags> index_build_flags(AppState& state);

// Stamps the current time as the last completed indexing pass.
Result<void> mark_indexed_now(AppState& state);

// Removes everything the index holds for one knowledge source: its catalog item and file
// rows, cached documents with visual units and evidence, citation anchors, blocks with
// their full-text rows, and retrieval runs, in one transaction (a failure leaves all of
// them), then the blocks from the engine index. Waits for the catalog as long as any
// catalog write does.
Result<void> delete_source_artifacts(const AppState& state, const std::string& source_id);

// The same for a call someone waits on: when the catalog's write lock is not had within
// a fifth of a second (a build holds it), or the engine index is in use, the rest of the removal is
// finished in the background, after that write, and the call returns at once. With a
// reason, every window is told through "knowledge:file-index-updated" ({at, kind:
// "source_deleted", reason, sourceId}) once the rows are gone; nothing is sent on a
// failure, and a failed emission does not fail the removal. A handle that does not outlive
// the call gets the whole removal done before it returns.
Result<void> delete_source_artifacts_promptly(const state::AppHandle& app, const AppState& state,
                                              const std::string& source_id, const std::optional<std::string>& reason);

// `delete_source_artifacts_promptly` with the reason sent.
Result<void> delete_source_artifacts_and_emit(const state::AppHandle& app, const AppState& state,
                                              const std::string& source_id, const std::string& reason);

}  // namespace vantor::knowledge_index
