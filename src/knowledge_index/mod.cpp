#include "knowledge_index/mod.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "base/async.h"
#include "base/clock.h"
#include "knowledge_index/build_problems.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/catalog.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"
#include "knowledge_index/watcher.h"
#include "logging/logging.h"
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
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / ".vantor" / "index";
}

namespace {

// How many times the start is made when the workspace keeps changing while it runs.
constexpr int kStartAttempts = 3;

// The start on the catalog in `folder`, the workspace's as it was looked up once.
Result<void> start_on_catalog(const state::AppHandle& app, AppState& state, const std::filesystem::path& folder) {
  // Held open while the steps below open and close their own: the last connection to
  // close checkpoints and deletes the write-ahead log, and each step would otherwise
  // pay for that (and for making the log anew) with a round of disk flushes.
  auto held = ready_catalog_file_connection(folder / kCatalogFileName);
  if (!held) return fail(held.error());
  return jobs::ensure_catalog_ready_at_start(app, state);
}

constexpr const char* kStartFailurePrefix = "知识索引启动失败：";

// Nothing else tells the user that the index never started (no folder is watched, no
// job runs): the index status carries it until a job's own outcome replaces it.
void show_start_failure(AppState& state, const std::string& error) {
  (void)knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) {
        runtime.last_error = kStartFailurePrefix + error;
        runtime.start_failed = true;
      },
      kKnowledgeIndexStatePoisoned);
}

// A start made once it got through after failing: the failure it showed goes.
void forget_start_failure(AppState& state) {
  (void)knowledge_index::runtime_slot(state).with(
      [](KnowledgeIndexRuntimeState& runtime) {
        if (!runtime.start_failed) return;
        runtime.last_error.reset();
        runtime.start_failed = false;
      },
      kKnowledgeIndexStatePoisoned);
}

// The waits before a start the catalog refused (most often a full, failing or read-only
// disk) is made again, doubling each time.
constexpr std::chrono::milliseconds kFirstStartRetry{2000};
constexpr std::chrono::milliseconds kLongestStartRetry{60000};

Result<void> start(const state::AppHandle& app, AppState& state, std::chrono::milliseconds retry_wait);

// The start is made again on its own after `wait`, and again, less often, until it gets
// through or the program ends.
void start_again_later(const state::AppHandle& app, AppState& state, std::chrono::milliseconds wait) {
  auto shared = state::shared_app_handle(app);
  if (!shared) return;
  try {
    base::post_blocking([shared, &state, wait] {
      if (!base::sleep_for(wait)) return;
      // Only while the index still has not started: a start made meanwhile (another
      // workspace's) took the failure away and runs its watcher already.
      auto failing = knowledge_index::runtime_slot(state).with(
          [](const KnowledgeIndexRuntimeState& runtime) {
            return runtime.start_failed;
          },
          kKnowledgeIndexStatePoisoned);
      if (failing && *failing) (void)start(*shared, state, std::min(wait * 2, kLongestStartRetry));
    });
  } catch (const std::system_error&) {
    // No worker to be had: the next start of the program tries again.
  }
}

Result<void> start(const state::AppHandle& app, AppState& state, std::chrono::milliseconds retry_wait) {
  for (int attempt = 1;; ++attempt) {
    auto folder = catalog_root(state);
    if (!folder) {
      show_start_failure(state, folder.error().message());
      return fail(folder.error());
    }
    auto started = start_on_catalog(app, state, *folder);
    if (started) break;
    // A workspace chosen while the start ran (a page that restores it as it loads does
    // so at once) moved the catalog away under it: the start is made on the new one.
    auto moved_to = catalog_root(state);
    if (attempt < kStartAttempts && moved_to && *moved_to != *folder) continue;
    show_start_failure(state, started.error().message());
    start_again_later(app, state, retry_wait);
    return started;
  }
  forget_start_failure(state);
  watcher::start(app, state);
  return {};
}

}  // namespace

Result<void> initialize(const state::AppHandle& app, AppState& state) { return start(app, state, kFirstStartRetry); }

Result<KnowledgeCatalogStatus> index_status(AppState& state) {
  if (auto restored = restore_build_problems(state, nullptr); !restored) return fail(restored.error());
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
        status.last_error = runtime.catalog_refresh_waiting ? runtime.catalog_refresh_waiting : runtime.last_error;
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

namespace {

enum class Removal { done, busy };

// Every row the catalog holds of the source, in one write transaction taken within
// `wait_ms`: all of it goes or, on a failure, none. The ids of the blocks removed are
// added to `blocks`. `busy`, with nothing changed, when the write lock was not had in
// time or a run of the source is being written to the audit this moment (with
// `wait_for_audit` that write is waited for instead).
Result<Removal> remove_source_rows(const AppState& state, const std::string& source_id, int wait_ms,
                                   bool wait_for_audit, std::vector<std::string>& blocks) {
  // A queued run would be written after the source's runs were removed.
  if (!retrieval_audit::drop_queued_runs_for_source(source_id)) {
    if (!wait_for_audit) return Removal::busy;
    retrieval_audit::flush_pending_runs();
    (void)retrieval_audit::drop_queued_runs_for_source(source_id);
  }
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  (*db)->setBusyTimeout(wait_ms);
  try {
    (*db)->exec("BEGIN IMMEDIATE");
  } catch (const SQLite::Exception& failure) {
    if ((failure.getErrorCode() & 0xFF) == SQLITE_BUSY) return Removal::busy;
    return fail(database_error_text(failure));
  }
  Result<void> outcome;
  try {
    outcome = catalog::delete_item_in(**db, state, source_id);
    if (outcome) {
      canonical_store::delete_documents_for_source_in(**db, source_id);
      citation_anchors::delete_anchors_for_source_in(**db, source_id);
      auto removed = document_blocks::delete_block_rows_for_source_in(**db, source_id);
      retrieval_audit::delete_runs_for_source_in(**db, source_id);
      (*db)->exec("COMMIT");
      blocks.insert(blocks.end(), removed.begin(), removed.end());
    }
  } catch (const std::exception& failure) {
    outcome = fail(database_error_text(failure));
  }
  if (sqlite3_get_autocommit((*db)->getHandle()) == 0) {
    try {
      (*db)->exec("ROLLBACK");
    } catch (const std::exception&) {
      // The first error is the one worth reporting; the connection closes with the call.
    }
  }
  if (!outcome) return fail(outcome.error());
  stored_vectors::catalog_changed();
  return Removal::done;
}

// The engine index without the removed blocks: a search of another source never meets
// them (its hits are looked up in the block table), so this may follow later.
Result<void> drop_from_engine(const AppState& state, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  fulltext_index::RebuildLock held;
  auto updated = fulltext_index::update_index(state, blocks, {}, held);
  if (!updated) return fail(updated.error());
  if (*updated) return {};
  return document_blocks::rebuild_fulltext_from_db_holding(state, held);
}

void emit_source_deleted(const state::AppHandle& app, const std::string& source_id,
                         const std::optional<std::string>& reason) {
  if (!reason) return;
  state::emit_best_effort(app, "knowledge:file-index-updated",
                          Json{{"at", now_iso()}, {"kind", "source_deleted"}, {"reason", *reason},
                               {"sourceId", source_id}});
}

void log_removal_failure(const std::string& source_id, const std::string& error) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn, "knowledge",
                            "source_removal.failed", "the index rows of a deleted source were not removed",
                            Json{{"sourceId", source_id}, {"error", error}});
}

// Removals handed to the background run one after the other, in the order handed over.
std::mutex& background_removals() {
  static std::mutex removals;
  return removals;
}

// The removal of a source the catalog was too busy to take at once: it waits its turn
// behind whatever write holds the catalog, for as long as that takes (the program's end
// stops it; the next full rebuild then leaves the source out).
void remove_in_background(std::shared_ptr<const state::AppHandle> app, const AppState& state, std::string source_id,
                          std::optional<std::string> reason) {
  base::post_blocking([app, &state, source_id = std::move(source_id), reason = std::move(reason)] {
    std::lock_guard turn(background_removals());
    std::vector<std::string> blocks;
    for (;;) {
      auto removed = remove_source_rows(state, source_id, kCatalogWriteWaitMs, true, blocks);
      if (!removed) return log_removal_failure(source_id, removed.error().message());
      if (*removed == Removal::done) break;
      if (!base::sleep_for(std::chrono::milliseconds(100))) return;
    }
    if (auto dropped = drop_from_engine(state, blocks); !dropped) log_removal_failure(source_id, dropped.error().message());
    emit_source_deleted(*app, source_id, reason);
  });
}

}  // namespace

Result<void> delete_source_artifacts(const AppState& state, const std::string& source_id) {
  std::vector<std::string> blocks;
  auto removed = remove_source_rows(state, source_id, kCatalogWriteWaitMs, true, blocks);
  if (!removed) return fail(removed.error());
  if (*removed == Removal::busy) return fail(ErrorKind::busy, kCatalogLockedText);
  return drop_from_engine(state, blocks);
}

Result<void> delete_source_artifacts_promptly(const state::AppHandle& app, const AppState& state,
                                              const std::string& source_id, const std::optional<std::string>& reason) {
  auto shared = state::shared_app_handle(app);
  if (!shared) {
    // Nothing outlives this call to finish the removal later: it is done here.
    if (auto removed = delete_source_artifacts(state, source_id); !removed) return removed;
    emit_source_deleted(app, source_id, reason);
    return {};
  }
  std::vector<std::string> blocks;
  // A removal that meets a longer write is finished in the background, once that write
  // is over.
  auto removed = remove_source_rows(state, source_id, kPromptCatalogWriteWaitMs, false, blocks);
  if (!removed) return fail(removed.error());
  if (*removed == Removal::busy) {
    remove_in_background(std::move(shared), state, source_id, reason);
    return {};
  }
  emit_source_deleted(app, source_id, reason);
  if (!blocks.empty()) {
    // The engine index may be in a build's hands; its update waits for that off the
    // caller's path.
    base::post_blocking([shared, &state, source_id, blocks = std::move(blocks)] {
      if (auto dropped = drop_from_engine(state, blocks); !dropped) log_removal_failure(source_id, dropped.error().message());
    });
  }
  return {};
}

Result<void> delete_source_artifacts_and_emit(const state::AppHandle& app, const AppState& state,
                                              const std::string& source_id, const std::string& reason) {
  return delete_source_artifacts_promptly(app, state, source_id, reason);
}

}  // namespace vantor::knowledge_index
