#include "knowledge_index/citation_anchors.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::citation_anchors {

Result<void> delete_anchors_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement remove(**db, "DELETE FROM knowledge_citation_anchors WHERE source_id = ?1");
    remove.bind(1, source_id);
    remove.exec();
    return {};
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

}  // namespace vantor::knowledge_index::citation_anchors
