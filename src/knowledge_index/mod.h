#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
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

  // The ten keys, every one present; absent values (and a non-finite progress) are null.
  Json to_json() const;
};

// The catalog folder: "index" inside the workspace's hidden ".vantor" folder. Fails with
// the workspace's error text when the workspace folder cannot be determined.
Result<std::filesystem::path> catalog_root(const AppState& state);

// Called once by the set-up step: makes sure the catalog folder exists.
// The catalog database, its readiness job ("app-setup") and the knowledge folder
// watcher join here when the index build is part of the program.
Result<void> initialize(const shell::AppHandle& app, AppState& state);

// The index status. The catalog holds no items until the index build is part of the
// program, so its counts are those of an empty catalog; the build figures are copied
// from the runtime state. Fails with "knowledge index state lock 已损坏" when that lock
// is damaged.
Result<KnowledgeCatalogStatus> index_status(AppState& state);

// Stamps the current time as the last completed indexing pass.
Result<void> mark_indexed_now(AppState& state);

}  // namespace vantor::knowledge_index
