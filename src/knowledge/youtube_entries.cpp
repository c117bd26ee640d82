#include "knowledge/youtube_entries.h"

namespace vantor::knowledge {

Result<Json> ingest_youtube_entry(const shell::AppHandle*, AppState&, KnowledgeEntryIngestRequest) {
  return fail("youtube entry writer is not available");
}

}  // namespace vantor::knowledge
