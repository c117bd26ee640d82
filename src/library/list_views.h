#pragma once

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/catalog.h"
#include "library/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge library's list views, drawn from the knowledge catalog: the paged list of
// every item, and three fixed lists (notes, saved videos, document folders) in the shape
// of the older store records.
namespace vantor::library {

// Up to the 200 most recently updated items of each kind, as legacy records; a catalog
// error is returned unchanged.
Result<Json> knowledge_list_value(AppState& state);         // "redbook-note"
Result<Json> knowledge_list_youtube_value(AppState& state); // "youtube-video"
Result<Json> knowledge_docs_list_value(AppState& state);    // "document-source"

// One catalog page (limit 60 when absent) as its JSON value.
Result<Json> knowledge_list_page_value(AppState& state, const KnowledgeListPageRequest& request);

// The legacy record forms of one catalog item; they cannot fail.
Json summary_to_legacy_note(const knowledge_index::catalog::KnowledgeCatalogSummary& summary);
Json summary_to_legacy_video(const knowledge_index::catalog::KnowledgeCatalogSummary& summary);
Json summary_to_legacy_doc(const knowledge_index::catalog::KnowledgeCatalogSummary& summary);

}  // namespace vantor::library
