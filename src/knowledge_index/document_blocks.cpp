#include "knowledge_index/document_blocks.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::document_blocks {

Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_deferred_transaction(**db, [&]() -> Result<void> {
    for (const char* sql : {"DELETE FROM knowledge_document_blocks WHERE source_id = ?1",
                            "DELETE FROM knowledge_document_blocks_fts WHERE source_id = ?1"}) {
      SQLite::Statement remove(**db, sql);
      remove.bind(1, source_id);
      remove.exec();
    }
    return {};
  });
}

}  // namespace vantor::knowledge_index::document_blocks
