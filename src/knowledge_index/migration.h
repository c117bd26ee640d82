#pragma once

// The version markers of the catalog (`knowledge_meta`) and the smallest rebuild that
// brings stored contents up to the program's current rules.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge_index::migration {

enum class MigrationPlan {
  current = 0,
  schema_only = 1,
  fts_rebuild = 2,
  block_anchor_rebuild = 3,
  canonical_reparse = 4,
  full_rebuild = 5,
};

// "current", "schema_only", …: the pending_migration value and the error-row key.
std::string_view plan_text(MigrationPlan plan);

// The nine stored markers (absent when the key has no row) and the two row counts.
struct StoredVersions {
  std::optional<std::string> schema_version;
  std::optional<std::string> index_format_version;
  std::optional<std::string> canonical_schema_version;
  std::optional<std::string> parser_pipeline_version;
  std::optional<std::string> chunk_anchor_rule_version;
  std::optional<std::string> rerank_policy_version;
  std::optional<std::string> visual_schema_version;
  std::optional<std::string> visual_prompt_version;
  std::optional<std::string> visual_projection_version;
  std::int64_t block_count = 0;
  std::int64_t item_count = 0;
};

// The `knowledge_meta` key of the time of the last successful rebuild (epoch
// milliseconds as decimal text).
inline constexpr std::string_view kLastSuccessfulRebuildAtKey = "last_successful_rebuild_at";

// The smallest sufficient rebuild for the stored markers; no database access.
MigrationPlan plan_migration_from_versions(const StoredVersions& stored);

// Plans from the stored markers and records a plan other than current as pending.
Result<MigrationPlan> plan_migration(const AppState& state);
// Writes the current markers and clears the pending plan.
Result<void> mark_schema_current(const AppState& state);
// After a successful rebuild: current markers, no pending plan, the rebuild time, and
// the plan's error row and last error gone.
Result<void> mark_rebuild_success(const AppState& state, MigrationPlan plan);
// After a failed rebuild: the plan stays pending and its error is recorded.
Result<void> mark_rebuild_error(const AppState& state, MigrationPlan plan, std::string_view message);
// Whether cached parsed documents were made under the current parsing rules; an absent
// marker counts as not current.
Result<bool> canonical_cache_is_current(const AppState& state);
Result<bool> canonical_cache_is_current(SQLite::Database& db);

// Operations on an open catalog connection.
Result<std::int64_t> count_rows(SQLite::Database& db, std::string_view table);
Result<std::optional<std::string>> meta_value(SQLite::Database& db, std::string_view key);
Result<void> set_meta_value(SQLite::Database& db, std::string_view key, std::string_view value);
Result<void> delete_meta_value(SQLite::Database& db, std::string_view key);
Result<void> write_current_versions(SQLite::Database& db);

}  // namespace vantor::knowledge_index::migration
