#pragma once

// Stamps wander items with their knowledge-index state and up to six image-text blocks
// read from the knowledge catalog. A catalog that is missing or cannot be opened never
// blocks wander: the items go on without excerpts. A failing catalog read is an error.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/schema.h"

namespace vantor::wander {

struct WanderIndexPayload {
  bool ready = true;
  std::string status;           // "ready", "not_indexed", "indexing" or "failed"
  Json blocks = Json::array();  // visual block objects, at most six
};

// "failed" when any status is "metadata_only" or "failed", else "indexing".
std::string classify_wander_incomplete_visual_status(const std::vector<std::string>& statuses);

// The catalog, made ready and opened once for a run of enrichments. When it cannot be,
// a "[wander] …" line goes to standard error and every item gets the fallback status.
class WanderCatalogReader {
 public:
  explicit WanderCatalogReader(const AppState& state);
  ~WanderCatalogReader();
  WanderCatalogReader(const WanderCatalogReader&) = delete;
  WanderCatalogReader& operator=(const WanderCatalogReader&) = delete;

  // Makes the catalog ready and opens it now, unless done before. Callers that read the
  // catalog under the store lock open it first: resolving the catalog folder may need
  // the store.
  void open();

  // The index state of one non-empty source id (opening the catalog on first use); a
  // failing statement's message is the error.
  Result<WanderIndexPayload> load(std::string_view source_id);

 private:
  const AppState& state_;
  bool opened_ = false;
  std::unique_ptr<SQLite::Database> connection_;  // null when the catalog is unavailable
};

// The index state of one non-empty item id, on a connection of its own.
Result<WanderIndexPayload> load_wander_index_payload(const AppState& state, std::string_view source_id);

// The item with "readyForWander" and "wanderIndexStatus" set on it, and those two plus
// "wanderVisualBlocks" inside its "meta" (made an object when it is not). An item
// without a trimmed id reads no catalog: not ready, "not_indexed", no blocks.
Result<Json> enrich_wander_item_for_index(const AppState& state, Json item);

// The same through a shared reader.
Result<Json> enrich_wander_item_for_index(WanderCatalogReader& reader, Json item);

// Every item in order through one reader; the first error ends it.
Result<std::vector<Json>> enrich_wander_items_for_index(const AppState& state, std::vector<Json> items);

}  // namespace vantor::wander
