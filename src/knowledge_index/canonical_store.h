#pragma once

#include <string>

#include "base/result.h"
#include "knowledge_index/mod.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The parsed-document cache of the catalog and the visual units and evidence derived
// from its documents.
namespace vantor::knowledge_index::canonical_store {

// Removes the source's cached documents with their visual units and evidence, in one
// transaction. A source without rows succeeds.
Result<void> delete_documents_for_source(const AppState& state, const std::string& source_id);

// Counts over all visual units: by status, failed units waiting for or due for a retry,
// and the latest attempt time.
Result<VisualIndexUnitStatusSummary> visual_status_summary(const AppState& state);

}  // namespace vantor::knowledge_index::canonical_store
