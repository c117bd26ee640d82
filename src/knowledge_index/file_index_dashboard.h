#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// How far the knowledge index has got, as six processing lanes for the knowledge base as
// a whole and for each knowledge scope.
namespace vantor::knowledge_index::file_index_dashboard {

struct FileIndexLaneStatus {
  std::string lane;
  std::string label;
  std::string status;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t failed = 0;
  std::int64_t metadata_only = 0;
  std::optional<std::string> last_updated_at;
  std::optional<std::string> next_retry_at;

  Json to_json() const;
};

struct FileIndexScopeStatus {
  std::string scope_id;
  std::string name;
  std::string scope_type;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_name;
  std::int64_t file_count = 0;
  std::string status;
  std::int64_t failed_count = 0;
  std::vector<FileIndexLaneStatus> lanes;

  Json to_json() const;
};

struct FileIndexOverall {
  std::string status;
  std::int64_t indexed_files = 0;
  std::int64_t total_files = 0;
  std::int64_t failed_files = 0;
  std::optional<std::string> last_indexed_at;

  Json to_json() const;
};

struct FileIndexDashboard {
  FileIndexOverall overall;
  std::vector<FileIndexLaneStatus> lanes;  // the six global lanes
  std::vector<FileIndexScopeStatus> scopes;

  // {"lanes", "overall", "scopes"}; absent texts are null.
  Json to_json() const;
};

// The sums over all scopes from which the global lanes are built.
struct AggregateTotals {
  std::optional<std::string> visual_last_updated_at;
  std::optional<std::string> next_retry_at;
  std::int64_t total_files = 0;
  std::int64_t indexed_files = 0;
  std::int64_t failed_files = 0;
  std::int64_t canonical_total = 0;
  std::int64_t canonical_done = 0;
  std::int64_t text_total = 0;
  std::int64_t text_done = 0;
  std::int64_t citation_total = 0;
  std::int64_t citation_done = 0;
  std::int64_t visual_total = 0;
  std::int64_t visual_done = 0;
  std::int64_t visual_metadata_only = 0;
  std::int64_t visual_failed = 0;
  std::int64_t retry_total = 0;
  std::int64_t retry_done = 0;
  std::int64_t retry_open = 0;
};

// One knowledge scope before its catalog statistics are joined: the workspace's own
// notes and videos, a document source of the catalog, or an advisor.
struct ScopeSeed {
  std::string scope_id;    // "workspace", the source's item id, or "advisor:" + advisor id
  std::string name;
  std::string scope_type;  // "workspace", "document_source" or "advisor"
  std::optional<std::string> source_id;  // key of the scope's catalog rows; none for the workspace
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_name;
  std::optional<std::string> updated_at;
  std::int64_t file_count = 0;
  std::int64_t visual_candidate_count = 0;
  // 1 when a document source carries an indexing error; the dashboard adds the files the
  // last full build left out.
  std::int64_t failed_count = 0;
};

// The scopes in order: the workspace, the document sources of the catalog by title
// (letter case ignored), then the store's advisors in store order. Each carries its
// visual candidate count: a positive cached count, or a positive number of visual units
// already filed for the scope, is used as it is; otherwise the scope's folders are
// walked and the count cached. Creates advisors' knowledge folders that are missing.
// Fails with the workspace's text (only when a workspace walk is needed), the catalog's
// text for the document-source rows, "状态锁已损坏", or an advisor folder's error.
Result<std::vector<ScopeSeed>> load_scope_seeds(AppState& state, SQLite::Database& db);

// The visual candidate count cached under "visual-candidates:" + key in `knowledge_meta`;
// "visual candidate count cache miss" when there is no row or its value, trimmed, is
// not a whole decimal number. Other database failures are their text.
Result<std::int64_t> cached_visual_candidate_count(SQLite::Database& db, std::string_view scope_key);
// Writes the count as decimal text under that key, replacing what was there; fails at
// once, of kind busy, when another connection holds the catalog's write lock.
Result<void> store_visual_candidate_count(SQLite::Database& db, std::string_view scope_key,
                                          std::int64_t count);
// The number of visual units filed under the source id.
Result<std::int64_t> cached_source_visual_unit_count(SQLite::Database& db, std::string_view source_id);
// The visual candidates at or below the path: 0 for a path that cannot be examined, 0 or
// 1 for a file; a folder or entry that cannot be read fails the whole count with its
// text. Links are followed; a folder met a second time (a link cycle) counts nothing.
Result<std::int64_t> count_visual_candidates_under_inner(const std::filesystem::path& path);
// Counts below the path (a failure counts 0), caches the count (a failed write is
// dropped) and returns it.
std::int64_t count_visual_candidates_under_cached(SQLite::Database& db, std::string_view scope_key,
                                                  const std::filesystem::path& path);

// "partial_failed" when anything failed, "done" when nothing is left, else "indexing"
// while a build runs and "pending" otherwise.
std::string lane_status(std::int64_t done, std::int64_t total, std::int64_t failed, bool building);
// The visual lane: failed units due for a retry make it "pending", failures all waiting
// for a later retry "waiting", other failures "partial_failed".
std::string visual_lane_status(std::int64_t done, std::int64_t total, std::int64_t failed,
                               std::int64_t due, std::int64_t waiting, bool building);
// Sort weight of a status, lower first; any unknown text (also "done", "idle") is 5.
std::uint8_t status_weight(std::string_view status);
// Sums the scopes' lanes; the workspace file count counts towards the indexed files,
// which never exceed the total.
AggregateTotals aggregate_totals(const std::vector<FileIndexScopeStatus>& scopes,
                                 std::int64_t workspace_file_count);
// The six global lanes; they never report "indexing".
std::vector<FileIndexLaneStatus> build_global_lanes(
    const AggregateTotals& totals, const std::optional<std::string>& last_indexed_at);

// The dashboard, computed afresh from the catalog (one grouped statement per table), the
// scopes and the building flag and last indexed time of the runtime state. Stores
// nothing but the visual candidate cache. Fails with the catalog's text, "knowledge
// index state lock 已损坏", or the text of `load_scope_seeds`; never a partial answer.
Result<FileIndexDashboard> dashboard(AppState& state);

}  // namespace vantor::knowledge_index::file_index_dashboard
