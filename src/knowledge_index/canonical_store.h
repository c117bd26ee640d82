#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "document_parse/model.h"
#include "knowledge_index/mod.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// The parsed-document cache of the catalog and the visual units and evidence derived
// from its documents.
namespace vantor::knowledge_index::canonical_store {

// One row of `knowledge_canonical_documents`, one member per column in column order.
// The index build fills it from a parsed document; the store keeps it unchanged.
struct CanonicalDocumentRow {
  std::string document_id;
  std::string source_id;
  std::string absolute_path;
  std::string relative_path;
  std::optional<std::string> file_extension;
  std::string source_type;
  std::string content_hash;
  std::string parser_name;
  std::string parser_version;
  std::optional<std::string> language;
  std::optional<std::string> title;
  std::string content_origin;
  std::optional<double> ocr_average_confidence;
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;
  std::optional<std::string> expiry_date;
  std::optional<std::string> document_type;
  bool is_superseded = false;
  std::string canonical_json;
  std::string updated_at;

  bool operator==(const CanonicalDocumentRow&) const = default;
};

// Retry counts of every stored visual unit by unit id, read before a write deletes any,
// so a unit that fails again after a re-parse continues its back-off.
using PreviousVisualStates = std::map<std::string, std::int64_t>;

// What the index build needs to decide whether a unit must be analysed again.
struct VisualRetryGate {
  std::string status;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> config_signature;
};

// The state computed for one visual unit before its row is written.
struct VisualUnitIndexState {
  std::string status;
  std::int64_t retry_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> next_retry_at;
  std::optional<std::string> schema_version;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> prompt_version;
  std::optional<std::string> config_signature;
  std::optional<std::string> payload_policy_version;
  std::optional<std::string> indexed_at;
  std::string last_attempted_at;
};

// Adds or replaces the rows (a later row of the same id wins) and rewrites the visual
// units of their files, in one transaction. An empty list touches nothing.
Result<void> upsert_documents(const AppState& state, const std::vector<CanonicalDocumentRow>& rows);

// Replaces every cached document and visual row with the given rows (an empty list
// empties the tables), in one transaction.
Result<void> replace_documents(const AppState& state, const std::vector<CanonicalDocumentRow>& rows);
// The same inside the caller's transaction on `db`, a catalog connection.
Result<void> replace_documents_in(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows);

// The stored rows, of one source when given, ordered by source id and relative path.
Result<std::vector<CanonicalDocumentRow>> load_document_rows(const AppState& state,
                                                             const std::optional<std::string>& source_id);

// The stored document of this file content made by the current parser, while the
// cache's version markers are current; absent otherwise.
Result<std::optional<document_parse::CanonicalDocument>> load_cached_document(const AppState& state,
                                                                              const std::string& absolute_path,
                                                                              const std::string& content_hash);

// The most recently stored document of this file content, whatever parser made it.
Result<std::optional<document_parse::CanonicalDocument>> load_unchanged_cached_document(
    const AppState& state, const std::string& absolute_path, const std::string& content_hash);

// False when no look-up of `load_cached_document` (with `cache_policy`) or of
// `load_unchanged_cached_document` (without) can find anything: the cache holds no
// document at all, or its version markers are out of date. A build asks this once and
// spares every file its look-up in a catalog that has none to give.
Result<bool> may_hold_cached_documents(const AppState& state, bool cache_policy);

// Removes the documents with their visual units and evidence, in one transaction. An
// empty list touches nothing; unknown ids succeed.
Result<void> delete_documents_by_ids(const AppState& state, const std::vector<std::string>& document_ids);

// Removes the source's cached documents with their visual units and evidence, in one
// transaction. A source without rows succeeds.
Result<void> delete_documents_for_source(const AppState& state, const std::string& source_id);
// The same in the caller's transaction on `db`. Throws the database's exception.
void delete_documents_for_source_in(SQLite::Database& db, const std::string& source_id);

// Inserts or replaces the rows with one prepared statement on the caller's transaction.
Result<void> insert_canonical_rows(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows);

// Reads the 22 columns of a result row in column order.
Result<CanonicalDocumentRow> row_to_canonical_document_row(SQLite::Statement& row);

// Writes the unit and evidence rows of every visual unit of the documents on the
// caller's connection and transaction; the caller has deleted their old rows.
Result<void> sync_visual_rows(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows,
                              const PreviousVisualStates& previous);

// Retry counts of all stored visual units by unit id.
Result<PreviousVisualStates> load_previous_visual_states(SQLite::Database& db);

// Delay before the next analysis of a unit that has failed `retry_count` times.
std::int64_t visual_retry_delay_ms(std::int64_t retry_count);

// The earliest due time among failed units with one, in epoch milliseconds.
Result<std::optional<std::int64_t>> next_visual_retry_at(const AppState& state);

// The retry gate of every stored visual unit by unit id.
Result<std::map<std::string, VisualRetryGate>> load_visual_retry_gates(const AppState& state);

// Counts over all visual units: by status, failed units waiting for or due for a retry,
// and the latest attempt time.
Result<VisualIndexUnitStatusSummary> visual_status_summary(const AppState& state);

}  // namespace vantor::knowledge_index::canonical_store
