#include "knowledge_index/mod.h"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/catalog.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/watcher.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index {

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json VisualIndexUnitStatusSummary::to_json() const {
  return Json{{"totalUnits", total_units},
              {"indexedUnits", indexed_units},
              {"metadataOnlyUnits", metadata_only_units},
              {"failedUnits", failed_units},
              {"retryDeferredUnits", retry_deferred_units},
              {"retryReadyUnits", retry_ready_units},
              {"lastAttemptedAt", optional_text(last_attempted_at)}};
}

namespace {
Json problems_json(const std::vector<IndexedFileProblem>& problems) {
  Json list = Json::array();
  for (const auto& problem : problems) {
    list.push_back(Json{{"sourceId", problem.source_id}, {"path", problem.path}, {"reason", problem.reason}});
  }
  return list;
}
}  // namespace

Json KnowledgeCatalogStatus::to_json() const {
  Json progress = rebuild_progress && std::isfinite(*rebuild_progress) ? Json(*rebuild_progress)
                                                                       : Json(nullptr);
  return Json{{"indexedCount", indexed_count},
              {"visualIndex", visual_index.to_json()},
              {"pendingCount", pending_count},
              {"failedCount", failed_count},
              {"rebuildProgress", std::move(progress)},
              {"lastIndexedAt", optional_text(last_indexed_at)},
              {"isBuilding", is_building},
              {"lastError", optional_text(last_error)},
              {"migrationStatus", optional_text(migration_status)},
              {"pendingRebuildReason", optional_text(pending_rebuild_reason)},
              {"failedFiles", problems_json(failed_files)},
              {"truncatedFiles", problems_json(truncated_files)}};
}

Result<std::filesystem::path> catalog_root(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / ".vantor" / "index";
}

Result<void> initialize(const shell::AppHandle& app, AppState& state) {
  if (auto ready = schema::ensure_catalog_ready(state); !ready) return ready;
  // Held open while the steps below open and close their own: the last connection to
  // close checkpoints and deletes the write-ahead log, and each step would otherwise
  // pay for that (and for making the log anew) with a round of disk flushes.
  auto held = open_catalog_connection(state);
  if (!held) return fail(held.error());
  if (auto ready = jobs::ensure_catalog_ready_async(app, state); !ready) return ready;
  watcher::start(app, state);
  return {};
}

Result<KnowledgeCatalogStatus> index_status(AppState& state) {
  auto items = catalog::count_items(state);
  if (!items) return fail(items.error());
  auto visual = canonical_store::visual_status_summary(state);
  if (!visual) return fail(visual.error());
  return knowledge_index::runtime_slot(state).with(
      [&](const KnowledgeIndexRuntimeState& runtime) {
        KnowledgeCatalogStatus status;
        status.indexed_count = *items;
        status.visual_index = *visual;
        status.pending_count = runtime.pending_count;
        status.failed_count = runtime.failed_count;
        status.rebuild_progress = runtime.rebuild_progress;
        status.last_indexed_at = runtime.last_indexed_at;
        status.is_building = runtime.is_building;
        status.last_error = runtime.last_error;
        status.migration_status = runtime.migration_status;
        status.pending_rebuild_reason = runtime.pending_rebuild_reason;
        status.failed_files = runtime.failed_files;
        status.truncated_files = runtime.truncated_files;
        return status;
      },
      kKnowledgeIndexStatePoisoned);
}

Result<IndexBuildFlags> index_build_flags(AppState& state) {
  return knowledge_index::runtime_slot(state).with(
      [](const KnowledgeIndexRuntimeState& runtime) {
        return IndexBuildFlags{runtime.is_building, runtime.migration_status};
      },
      kKnowledgeIndexStatePoisoned);
}

Result<void> mark_indexed_now(AppState& state) {
  return knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) { runtime.last_indexed_at = now_iso(); }, kKnowledgeIndexStatePoisoned);
}

Result<void> delete_source_artifacts(const AppState& state, const std::string& source_id) {
  if (auto done = catalog::delete_item(state, source_id); !done) return done;
  if (auto done = canonical_store::delete_documents_for_source(state, source_id); !done) return done;
  if (auto done = citation_anchors::delete_anchors_for_source(state, source_id); !done) return done;
  if (auto done = document_blocks::delete_blocks_for_source(state, source_id); !done) return done;
  return retrieval_audit::delete_runs_for_source(state, source_id);
}

Result<void> delete_source_artifacts_and_emit(const shell::AppHandle& app, const AppState& state,
                                              const std::string& source_id, const std::string& reason) {
  if (auto removed = delete_source_artifacts(state, source_id); !removed) return removed;
  shell::emit_best_effort(app, "knowledge:file-index-updated",
                          Json{{"at", now_iso()}, {"kind", "source_deleted"}, {"reason", reason},
                               {"sourceId", source_id}});
  return {};
}

}  // namespace vantor::knowledge_index
