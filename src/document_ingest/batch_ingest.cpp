#include "document_ingest/batch_ingest.h"

#include "knowledge/entry_dispatch.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(document_ingest::KnowledgeBatchIngestRequest, "KnowledgeBatchIngestRequest",
    record_io::defaulted("entries", &R::entries),
    record_io::defaulted("documentSources", &R::document_sources),
    record_io::defaulted("mediaAssets", &R::media_assets));

namespace document_ingest {

VANTOR_DEFINE_RECORD_IO(KnowledgeBatchIngestRequest)

Result<KnowledgeBatchIngestRequest> batch_ingest_request_from_text(std::string_view text) {
  return record_io::from_text<KnowledgeBatchIngestRequest>(text);
}

Result<KnowledgeBatchIngestRequest> batch_ingest_request_from_value(Json payload) {
  return record_io::from_value<KnowledgeBatchIngestRequest>(std::move(payload));
}

Result<Json> batch_ingest(const state::AppHandle* app, AppState& state, KnowledgeBatchIngestRequest request) {
  const std::size_t total = request.entries.size() + request.document_sources.size() + request.media_assets.size();
  if (total == 0) return fail("batch-ingest 不能为空");
  if (total > kMaxBatchItems) return fail("单次 batch-ingest 最多支持 64 项");

  Json results = Json::array();
  const auto add = [&](const char* type, Result<Json> answer) -> Result<void> {
    if (!answer) return fail(answer.error());
    results.push_back(Json{{"result", std::move(*answer)}, {"type", type}});
    return {};
  };
  for (knowledge::KnowledgeEntryIngestRequest& entry : request.entries) {
    if (auto done = add("entry", knowledge::ingest_entry(app, state, std::move(entry))); !done) return fail(done.error());
  }
  for (auto& source : request.document_sources) {
    if (auto done =
            add("document-source", document_ingest::registry::ingest_document_source(app, state, std::move(source)));
        !done) {
      return fail(done.error());
    }
  }
  for (knowledge::KnowledgeMediaAssetIngestRequest& media : request.media_assets) {
    if (auto done = add("media-assets", knowledge::ingest_media_assets(app, state, std::move(media))); !done) {
      return fail(done.error());
    }
  }
  return Json{{"count", results.size()}, {"results", std::move(results)}, {"success", true}};
}

}  // namespace document_ingest
}  // namespace vantor
