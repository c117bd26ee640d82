#include "knowledge_index/canonical_store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::canonical_store {

namespace {

constexpr const char* kVisualStatusSql = R"sql(
SELECT COUNT(*),
       COALESCE(SUM(CASE WHEN status = 'indexed' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'metadata_only' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) > ?1
                    THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) <= ?1
                    THEN 1 ELSE 0 END), 0),
       MAX(last_attempted_at)
FROM knowledge_visual_units
)sql";

}  // namespace

Result<void> delete_documents_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_deferred_transaction(**db, [&]() -> Result<void> {
    for (const char* sql :
         {"DELETE FROM knowledge_visual_evidence WHERE unit_id IN "
          "(SELECT unit_id FROM knowledge_visual_units WHERE source_id = ?1)",
          "DELETE FROM knowledge_visual_units WHERE source_id = ?1",
          "DELETE FROM knowledge_canonical_documents WHERE source_id = ?1"}) {
      SQLite::Statement remove(**db, sql);
      remove.bind(1, source_id);
      remove.exec();
    }
    return {};
  });
}

Result<VisualIndexUnitStatusSummary> visual_status_summary(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, kVisualStatusSql);
    query.bind(1, now_i64());
    query.executeStep();
    VisualIndexUnitStatusSummary summary;
    summary.total_units = query.getColumn(0).getInt64();
    summary.indexed_units = query.getColumn(1).getInt64();
    summary.metadata_only_units = query.getColumn(2).getInt64();
    summary.failed_units = query.getColumn(3).getInt64();
    summary.retry_deferred_units = query.getColumn(4).getInt64();
    summary.retry_ready_units = query.getColumn(5).getInt64();
    auto last = column_optional_text(query, 6);
    if (!last) return fail(last.error());
    summary.last_attempted_at = std::move(*last);
    return summary;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

}  // namespace vantor::knowledge_index::canonical_store
