#include "knowledge_index/jobs.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/async.h"
#include "base/text_helpers.h"
#include "knowledge_index/indexer.h"

#include "knowledge_index/migration.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"

namespace vantor::knowledge_index::jobs {

namespace {

void note_request(AppState& state, std::string reason) {
  // A damaged state lock leaves nothing to note the request in; the status reader
  // reports that lock's error.
  (void)state.knowledge_index_state->with(
      [&](KnowledgeIndexRuntimeState& runtime) { runtime.pending_rebuild_reason = std::move(reason); },
      kKnowledgeIndexStatePoisoned);
}

}  // namespace

Result<void> ensure_catalog_ready_async(const shell::AppHandle& app, AppState& state) {
  using migration::MigrationPlan;
  if (auto ready = schema::ensure_catalog_ready(state); !ready) return ready;
  auto plan = migration::plan_migration(state);
  if (!plan) return fail(plan.error());
  switch (*plan) {
    case MigrationPlan::current:
      break;
    case MigrationPlan::schema_only:
      if (auto marked = migration::mark_schema_current(state); !marked) return marked;
      break;
    case MigrationPlan::fts_rebuild:
      schedule_fts_rebuild(app, state, std::nullopt);
      break;
    case MigrationPlan::block_anchor_rebuild:
      schedule_block_anchor_rebuild(app, state, std::nullopt);
      break;
    case MigrationPlan::canonical_reparse:
      schedule_canonical_reparse(app, state);
      break;
    case MigrationPlan::full_rebuild:
      schedule_rebuild(app, state, "migration-full-rebuild");
      return {};
  }
  auto status = index_status(state);
  if (!status) return fail(status.error());
  if (status->indexed_count != 0 || status->is_building) {
    schedule_visual_backfill(app, state, "ensure-visual-backfill");
  } else {
    schedule_rebuild(app, state, "ensure-ready");
  }
  return {};
}

void schedule_rebuild(const shell::AppHandle&, AppState& state, std::string_view reason) {
  note_request(state, std::string(reason));
}

void schedule_visual_backfill(const shell::AppHandle&, AppState& state, std::string_view reason) {
  note_request(state, std::string(reason));
}

void schedule_fts_rebuild(const shell::AppHandle&, AppState& state,
                          const std::optional<std::string>& source_id) {
  note_request(state, source_id ? "fts-rebuild:" + *source_id : "fts-rebuild");
}

void schedule_block_anchor_rebuild(const shell::AppHandle&, AppState& state,
                                   const std::optional<std::string>& source_id) {
  note_request(state, source_id ? "block-anchor-rebuild:" + *source_id : "block-anchor-rebuild");
}

void refresh_catalog_async(const shell::AppHandle& app, AppState& state, std::string_view reason) {
  std::string label(trim_text(reason));
  if (label.empty()) label = "catalog-refresh";
  auto run = [&state, label](const shell::AppHandle& handle) {
    if (auto done = indexer::refresh_catalog_summaries(handle, state); !done) {
      fmt::print(stderr, "[Vantor knowledge index] {} failed: {}\n", label, done.error());
    }
  };
  if (auto shared = shell::shared_app_handle(app)) {
    (void)runtime::spawn_blocking([shared, run] { run(*shared); });
  } else {
    run(app);
  }
}

void schedule_canonical_reparse(const shell::AppHandle&, AppState& state) {
  note_request(state, "canonical-reparse");
}

}  // namespace vantor::knowledge_index::jobs
