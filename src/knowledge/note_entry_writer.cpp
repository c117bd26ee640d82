#include "knowledge/note_entry_writer.h"

namespace vantor::knowledge {

Result<Json> ingest_note_entry(const shell::AppHandle*, AppState&, KnowledgeEntryIngestRequest) {
  return fail("note entry writer is not available");
}

}  // namespace vantor::knowledge
