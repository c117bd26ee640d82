#pragma once

// Up to 64 knowledge items of three sorts in one request: entries, document sources and
// media imports, run one after another in that order.

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/media_asset_import.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::document_ingest {

inline constexpr std::size_t kMaxBatchItems = 64;

struct KnowledgeBatchIngestRequest {
  std::vector<knowledge::KnowledgeEntryIngestRequest> entries;
  std::vector<document_ingest::registry::KnowledgeDocumentSourceIngestRequest> document_sources;
  std::vector<knowledge::KnowledgeMediaAssetIngestRequest> media_assets;

  bool operator==(const KnowledgeBatchIngestRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(KnowledgeBatchIngestRequest);

Result<KnowledgeBatchIngestRequest> batch_ingest_request_from_text(std::string_view text);
Result<KnowledgeBatchIngestRequest> batch_ingest_request_from_value(Json payload);

// Runs every item; the first failure ends the batch with that item's error (what earlier
// items wrote stays). Answers {count, results: [{result, type}], success: true}.
Result<Json> batch_ingest(const state::AppHandle* app, AppState& state, KnowledgeBatchIngestRequest request);

}  // namespace vantor::document_ingest
