#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Keeping the visual side of the knowledge index complete: the check whether a visual
// backfill has work to do, and the backfill itself (clean-up of documents whose file is
// gone, blocks repaired from cached parses, then the build over every visual path).
namespace vantor::knowledge_index::indexer {

// The `absolute_path` texts of the stored canonical documents.
using IndexedPathSet = std::unordered_set<std::string>;

// True when a backfill run has visual work now, looking in this order and stopping at the
// first: visual units stale for the current vision model configuration and not held back
// by a pending retry; manifest-bearing documents whose file is gone; manifest-bearing
// documents without blocks; visual candidate files in the knowledge folders never
// parsed. The first and last need a usable configuration (enabled, endpoint and model
// not blank). Changes no catalog row; asking for an advisor's knowledge folder creates
// it. Fails with the first failing read's text.
Result<bool> visual_maintenance_needed(AppState& state);

// True when `path` is, or a folder below it holds, a visual candidate file whose path
// text is not in `indexed`. A path that cannot be read holds nothing; a folder that
// cannot be listed fails with the system's text. Folder links are followed, each folder
// at most once, so a link loop ends.
Result<bool> visual_candidate_missing_under(const std::filesystem::path& path, const IndexedPathSet& indexed);

// True when `path` is a visual candidate whose display text is not in `indexed` (exact
// comparison, no case folding).
bool is_missing_visual_candidate(const std::filesystem::path& path, const IndexedPathSet& indexed);

// Sets the running job's progress to done/total of the range 0.05..0.95 (done is capped
// at total); a total of 0 changes nothing. Fails only on a damaged state lock.
Result<void> update_rebuild_progress(AppState& state, std::size_t done, std::size_t total);

// The body of the visual backfill job. Removes manifest-bearing documents whose file is
// gone (blocks, full-text rows, anchors, visual units and evidence), rebuilds the missing
// blocks of manifest-bearing documents from their cached parse, and, when the
// maintenance check still finds work, builds every visual path of the knowledge base
// again with the parse cache. Ends at the first failure; work done before it stays.
Result<void> backfill_incomplete_visual_index(const state::AppHandle& app, AppState& state);

}  // namespace vantor::knowledge_index::indexer
