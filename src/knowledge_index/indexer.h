#pragma once

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge index builds: the catalog of items from the workspace files and the full
// rebuild of catalog, canonical documents, blocks and citation anchors.
namespace vantor::knowledge_index::indexer {

// Rewrites the catalog's item and file tables from the workspace files and sends
// "knowledge:catalog-updated". Until the catalog build exists this answers
// "knowledge catalog refresh is not available".
Result<void> refresh_catalog_summaries(const shell::AppHandle& app, AppState& state);

}  // namespace vantor::knowledge_index::indexer
