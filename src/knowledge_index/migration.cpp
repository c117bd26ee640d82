/*
 * Decides how much of the stored index must be redone by comparing version markers in the
 * catalog's `knowledge_meta` table with the constants below, and records how that work went.
 * Planning reads two row counts and the markers, picks one plan through a function that does no
 * database access, and stores its text as pending. A job's outcome is then written back: success
 * brings the markers up to date and clears the pending text, while failure leaves the markers
 * alone, so the next planning reaches its result from the same versions. The pending text is never
 * an input to the choice, only a record of it.
 */
#include "knowledge_index/migration.h"

#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::migration {

namespace {

// On its own, a change of this value asks for no rebuild: the plan becomes schema_only and the
// markers are rewritten.
constexpr std::string_view kSchemaVersion = "1";
// 3: block rows numbered in one rowid range per source, shared by the keyword indexes.
// 4: the substring index reads its columns from the block rows and keeps neither their
// positions nor their sizes; an older one is made anew by the keyword index rebuild.
constexpr std::string_view kIndexFormatVersion = "4";
// A stored value that differs here, in the parser pipeline or in the visual schema or prompt
// version leads to a canonical reparse, the heaviest plan for a catalog that has blocks.
// `canonical_cache_is_current` tests the same four and has to be kept in step.
constexpr std::string_view kCanonicalSchemaVersion = "1";
constexpr std::string_view kParserPipelineVersion = "1";
// A stored value that differs here or in the visual projection version redoes the blocks and
// anchors but keeps the parsed documents.
constexpr std::string_view kChunkAnchorRuleVersion = "1";
constexpr std::string_view kRerankPolicyVersion = "1";
constexpr std::string_view kVisualSchemaVersion = "vantor.visual_manifest.v1";
constexpr std::string_view kVisualPromptVersion = "visual-manifest-v2-zh";
constexpr std::string_view kVisualProjectionVersion = "1";

constexpr std::string_view kPendingMigration = "pending_migration";
constexpr std::string_view kLastMigrationError = "last_migration_error";

// The order in which the markers are written.
constexpr std::pair<std::string_view, std::string_view> kCurrentVersions[] = {
    {"schema_version", kSchemaVersion},
    {"canonical_schema_version", kCanonicalSchemaVersion},
    {"parser_pipeline_version", kParserPipelineVersion},
    {"chunk_anchor_rule_version", kChunkAnchorRuleVersion},
    {"rerank_policy_version", kRerankPolicyVersion},
    {"visual_schema_version", kVisualSchemaVersion},
    {"visual_prompt_version", kVisualPromptVersion},
    {"visual_projection_version", kVisualProjectionVersion},
    {"index_format_version", kIndexFormatVersion},
};

// An absent marker does not count as different, and `holds` does not count it as current either.
// With no row stored both return false, so a missing marker alone cannot cause a reparse, yet it
// still keeps the plan from being `current`.
bool differs(const std::optional<std::string>& stored, std::string_view current) {
  return stored && *stored != current;
}

bool holds(const std::optional<std::string>& stored, std::string_view current) {
  return stored && *stored == current;
}

// Turns exceptions from the database library into error results, so callers check only the
// `Result`. The callable must state its `Result` return type, because the catch branch returns a
// failure through that same type.
template <typename F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

}  // namespace

std::string_view plan_text(MigrationPlan plan) {
  switch (plan) {
    case MigrationPlan::current: return "current";
    case MigrationPlan::schema_only: return "schema_only";
    case MigrationPlan::fts_rebuild: return "fts_rebuild";
    case MigrationPlan::block_anchor_rebuild: return "block_anchor_rebuild";
    case MigrationPlan::canonical_reparse: return "canonical_reparse";
    case MigrationPlan::full_rebuild: return "full_rebuild";
  }
  // Reached only by a value outside the enumerators.
  return "current";
}

// The tests run from the heaviest work to the lightest and the first match wins, since a heavier
// rebuild covers the lighter ones. With 500 blocks, index format "3" and chunk rule "0", the
// second test returns block_anchor_rebuild and the index format is never looked at.
MigrationPlan plan_migration_from_versions(const StoredVersions& stored) {
  const bool has_blocks = stored.block_count > 0;
  const bool has_items = stored.item_count > 0;
  if (differs(stored.canonical_schema_version, kCanonicalSchemaVersion) ||
      differs(stored.parser_pipeline_version, kParserPipelineVersion) ||
      differs(stored.visual_schema_version, kVisualSchemaVersion) ||
      differs(stored.visual_prompt_version, kVisualPromptVersion)) {
    // Items without blocks mean there is nothing to build on, so the full rebuild is chosen. A
    // catalog with neither still gets canonical_reparse here, unlike the two tests below, which
    // settle for schema_only.
    return !has_blocks && has_items ? MigrationPlan::full_rebuild : MigrationPlan::canonical_reparse;
  }
  if (differs(stored.visual_projection_version, kVisualProjectionVersion) ||
      differs(stored.chunk_anchor_rule_version, kChunkAnchorRuleVersion)) {
    if (has_blocks) return MigrationPlan::block_anchor_rebuild;
    return has_items ? MigrationPlan::full_rebuild : MigrationPlan::schema_only;
  }
  // Uses `holds` rather than `differs`, so an absent index format also counts as outdated. A new,
  // empty catalog ends here: no markers, 0 blocks and 0 items give schema_only.
  if (!holds(stored.index_format_version, kIndexFormatVersion)) {
    if (has_blocks) return MigrationPlan::fts_rebuild;
    return has_items ? MigrationPlan::full_rebuild : MigrationPlan::schema_only;
  }
  // The index format is left out because the test above has already established it.
  if (holds(stored.schema_version, kSchemaVersion) &&
      holds(stored.canonical_schema_version, kCanonicalSchemaVersion) &&
      holds(stored.parser_pipeline_version, kParserPipelineVersion) &&
      holds(stored.chunk_anchor_rule_version, kChunkAnchorRuleVersion) &&
      holds(stored.rerank_policy_version, kRerankPolicyVersion) &&
      holds(stored.visual_schema_version, kVisualSchemaVersion) &&
      holds(stored.visual_prompt_version, kVisualPromptVersion) &&
      holds(stored.visual_projection_version, kVisualProjectionVersion)) {
    return MigrationPlan::current;
  }
  return MigrationPlan::schema_only;
}

// A table name cannot be a bound parameter, so it is joined into the SQL text; pass only fixed
// names, as `plan_migration` does.
Result<std::int64_t> count_rows(SQLite::Database& db, std::string_view table) {
  return guarded([&]() -> Result<std::int64_t> {
    return db.execAndGet("SELECT COUNT(*) FROM " + std::string(table)).getInt64();
  });
}

// Two layers of absence: a failed result is a database error, while a successful empty optional
// means the key has no row.
Result<std::optional<std::string>> meta_value(SQLite::Database& db, std::string_view key) {
  return guarded([&]() -> Result<std::optional<std::string>> {
    SQLite::Statement query(db, "SELECT value FROM knowledge_meta WHERE key = ?1");
    query.bind(1, std::string(key));
    if (!query.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(query.getColumn(0).getString());
  });
}

Result<void> set_meta_value(SQLite::Database& db, std::string_view key, std::string_view value) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement upsert(db,
                             "INSERT INTO knowledge_meta (key, value) VALUES (?1, ?2) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.bind(1, std::string(key));
    upsert.bind(2, std::string(value));
    upsert.exec();
    return {};
  });
}

Result<void> delete_meta_value(SQLite::Database& db, std::string_view key) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement remove(db, "DELETE FROM knowledge_meta WHERE key = ?1");
    remove.bind(1, std::string(key));
    remove.exec();
    return {};
  });
}

// Each marker is its own statement and no transaction is opened here, so a failure midway keeps
// the markers already written. The index format comes last in the list and then still has its old
// value.
Result<void> write_current_versions(SQLite::Database& db) {
  for (const auto& [key, value] : kCurrentVersions) {
    if (auto written = set_meta_value(db, key, value); !written) return written;
  }
  return {};
}

Result<MigrationPlan> plan_migration(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  StoredVersions stored;
  auto blocks = count_rows(**db, "knowledge_document_blocks");
  if (!blocks) return fail(blocks.error());
  stored.block_count = *blocks;
  auto items = count_rows(**db, "knowledge_items");
  if (!items) return fail(items.error());
  stored.item_count = *items;
  // Pairs each key with the field it fills, so one loop reads them all; a marker missing from this
  // list would stay absent and could never let the plan be `current`.
  std::pair<std::string_view, std::optional<std::string>*> reads[] = {
      {"schema_version", &stored.schema_version},
      {"index_format_version", &stored.index_format_version},
      {"canonical_schema_version", &stored.canonical_schema_version},
      {"parser_pipeline_version", &stored.parser_pipeline_version},
      {"chunk_anchor_rule_version", &stored.chunk_anchor_rule_version},
      {"rerank_policy_version", &stored.rerank_policy_version},
      {"visual_schema_version", &stored.visual_schema_version},
      {"visual_prompt_version", &stored.visual_prompt_version},
      {"visual_projection_version", &stored.visual_projection_version},
  };
  for (auto& [key, target] : reads) {
    auto value = meta_value(**db, key);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  MigrationPlan plan = plan_migration_from_versions(stored);
  // The marker is written only when it changes: a write waits for any other writer, and
  // a build holds the catalog for seconds, while asking for a plan is part of calls the
  // user waits on (a rebuild asked for, also one refused).
  auto pending = meta_value(**db, kPendingMigration);
  if (!pending) return fail(pending.error());
  Result<void> recorded;
  if (plan == MigrationPlan::current) {
    if (*pending) recorded = delete_meta_value(**db, kPendingMigration);
  } else if (*pending != plan_text(plan)) {
    recorded = set_meta_value(**db, kPendingMigration, plan_text(plan));
  }
  if (!recorded) return fail(recorded.error());
  return plan;
}

Result<void> mark_schema_current(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  if (auto written = write_current_versions(**db); !written) return written;
  return delete_meta_value(**db, kPendingMigration);
}

Result<void> mark_rebuild_success(const AppState& state, MigrationPlan plan) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  // The markers go first and the pending plan is cleared after them, so a failure while writing
  // markers leaves the plan recorded as pending.
  if (auto written = write_current_versions(**db); !written) return written;
  if (auto cleared = delete_meta_value(**db, kPendingMigration); !cleared) return cleared;
  if (auto stamped = set_meta_value(**db, kLastSuccessfulRebuildAtKey, now_iso()); !stamped) return stamped;
  if (auto cleared = delete_meta_value(**db, kLastMigrationError); !cleared) return cleared;
  return guarded([&]() -> Result<void> {
    SQLite::Statement remove(**db, "DELETE FROM knowledge_index_errors WHERE path = ?1");
    // Plan errors share the `path` column, with the plan's text as the key. Only this plan's row
    // goes; a row left by another plan stays, although the single last error was cleared whichever
    // plan set it.
    remove.bind(1, std::string(plan_text(plan)));
    remove.exec();
    return {};
  });
}

Result<void> mark_rebuild_error(const AppState& state, MigrationPlan plan, std::string_view message) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  if (auto pending = set_meta_value(**db, kPendingMigration, plan_text(plan)); !pending) return pending;
  if (auto noted = set_meta_value(**db, kLastMigrationError, message); !noted) return noted;
  return guarded([&]() -> Result<void> {
    // One row per plan: a second failure of the same plan replaces the message and time instead of
    // adding a row.
    SQLite::Statement upsert(**db,
                             "INSERT INTO knowledge_index_errors (path, message, updated_at) VALUES (?1, ?2, ?3) "
                             "ON CONFLICT(path) DO UPDATE SET message = excluded.message, "
                             "updated_at = excluded.updated_at");
    upsert.bind(1, std::string(plan_text(plan)));
    upsert.bind(2, std::string(message));
    upsert.bind(3, now_iso());
    upsert.exec();
    return {};
  });
}

Result<bool> canonical_cache_is_current(const AppState& state) {
  // Asked once per file of a build: the thread's pooled connection, not a new one.
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  return canonical_cache_is_current(**db);
}

Result<bool> canonical_cache_is_current(SQLite::Database& db) {
  for (auto [key, current] : {std::pair{std::string_view("canonical_schema_version"), kCanonicalSchemaVersion},
                              std::pair{std::string_view("parser_pipeline_version"), kParserPipelineVersion},
                              std::pair{std::string_view("visual_schema_version"), kVisualSchemaVersion},
                              std::pair{std::string_view("visual_prompt_version"), kVisualPromptVersion}}) {
    auto value = meta_value(db, key);
    if (!value) return fail(value.error());
    // Stricter than the planner: an absent marker makes the cache outdated here, though it would
    // not ask for a reparse there.
    if (!holds(*value, current)) return false;
  }
  return true;
}

}  // namespace vantor::knowledge_index::migration
