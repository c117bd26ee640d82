#include "knowledge_index/jobs.h"

#include <nlohmann/json.hpp>

#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_state.h"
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

Result<void> ensure_catalog_ready_async(const shell::AppHandle&, AppState& state) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  std::error_code error;
  std::filesystem::create_directories(*root, error);
  if (error) return fail(error.message());
  return {};
}

void schedule_rebuild(const shell::AppHandle&, AppState& state, std::string_view reason) {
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

void schedule_canonical_reparse(const shell::AppHandle&, AppState& state) {
  note_request(state, "canonical-reparse");
}

}  // namespace vantor::knowledge_index::jobs
