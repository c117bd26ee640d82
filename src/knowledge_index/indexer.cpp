#include "knowledge_index/indexer.h"

namespace vantor::knowledge_index::indexer {

Result<void> refresh_catalog_summaries(const shell::AppHandle&, AppState&) {
  return fail("knowledge catalog refresh is not available");
}

}  // namespace vantor::knowledge_index::indexer
