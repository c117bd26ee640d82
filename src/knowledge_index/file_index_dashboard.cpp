/*
 * Builds the file index dashboard: a status and six lanes for the workspace, each document source
 * and each advisor, with totals over them. dashboard() reads catalog counts grouped by source and
 * load_scope_seeds lists the scopes; scope_status joins the two, aggregate_totals sums the
 * finished scopes and build_global_lanes makes lanes of the sums. Visual candidate counts come
 * from knowledge_meta or the filed units when these give a positive number, else from a folder
 * walk whose result is stored, so reading the dashboard may write to the catalog.
 */
#include "knowledge_index/file_index_dashboard.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include <compare>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "knowledge_index/build_problems.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/visual_rules.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::file_index_dashboard {

namespace {

// The position is the index make_lane takes, from 0 for discovery to 5 for retry_queue, so a
// reordering must be followed in scope_status and build_global_lanes. aggregate_totals finds lanes
// by the first text instead: a name changed here and not there drops that lane from the totals
// without an error.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLanes = {{
    {"discovery", "文件发现"},
    {"canonical_parse", "内容解析"},
    {"text_index", "文本索引"},
    {"citation_anchor", "引用锚点"},
    {"visual_index", "视觉索引"},
    {"retry_queue", "失败重试"},
}};

// An absent text becomes a JSON null, so its key stays in the object.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// On overflow the result stops at the limit the true difference lies beyond: taking away a
// negative number can pass just the maximum, taking away a positive one just the minimum. For
// example, the maximum minus -1 stays the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// An absent value never replaces a present one; texts compare in byte order.
void keep_greater(std::optional<std::string>& kept, const std::optional<std::string>& next) {
  if (next && (!kept || *next > *kept)) kept = next;
}
void keep_smaller(std::optional<std::string>& kept, const std::optional<std::string>& next) {
  if (next && (!kept || *next < *kept)) kept = next;
}

// Fills in the name, label, status and counts; failures, metadata-only counts and times keep their
// defaults until the caller sets them.
FileIndexLaneStatus make_lane(std::size_t index, std::string status, std::int64_t done,
                              std::int64_t total) {
  FileIndexLaneStatus lane;
  lane.lane = std::string(kLanes[index].first);
  lane.label = std::string(kLanes[index].second);
  lane.status = std::move(status);
  lane.done = done;
  lane.total = total;
  return lane;
}

// The statistics of one catalog source, all zero when the catalog holds nothing for it.
struct SourceStats {
  std::optional<std::string> last_attempted_at;
  std::optional<std::string> next_retry_at;
  std::int64_t canonical_documents = 0;
  std::int64_t block_documents = 0;
  std::int64_t blocks = 0;
  // Blocks whose text is more than white space, as kAnchorStatsSql counts them; at most `blocks`.
  std::int64_t anchored_blocks = 0;
  std::int64_t visual_units = 0;
  std::int64_t visual_indexed = 0;
  std::int64_t visual_metadata_only = 0;
  std::int64_t visual_failed = 0;
  // Failed units whose retry time is still ahead. Those whose time has come are in
  // visual_retry_due, and kVisualStatsSql puts every failed unit in one of the two, so together
  // they make visual_failed.
  std::int64_t visual_retry_waiting = 0;
  std::int64_t visual_retry_due = 0;
};

// Joins what is known of a scope from outside the block and visual tables (the seed) with its
// catalog counts. Lanes are built first, because the scope's own status is read off them at the
// end.
FileIndexScopeStatus scope_status(const ScopeSeed& seed, const SourceStats& stats, bool building) {
  const std::int64_t fc = seed.file_count;
  const std::int64_t cd = stats.canonical_documents;
  // The workspace seed has no source_id, so its parse lane is 0 of 0 and therefore "done". For a
  // source the larger count is the total: 10 files with 7 canonical documents give 7 of 10, while
  // 5 files with 8 documents give 8 of 8.
  const std::int64_t parse_total = seed.source_id ? std::max(fc, cd) : 0;
  // Taking the larger of the two keeps the text lane's done from passing its total when blocks
  // exist for documents that are not in the canonical table.
  const std::int64_t text_total = std::max(cd, stats.block_documents);
  // Candidates found on disk but not yet filed as units keep the lane open: 2 units, both indexed,
  // with 6 candidates show 2 of 6.
  const std::int64_t visual_total = std::max(stats.visual_units, seed.visual_candidate_count);

  FileIndexScopeStatus scope;
  scope.scope_id = seed.scope_id;
  scope.name = seed.name;
  scope.scope_type = seed.scope_type;
  scope.owner_id = seed.owner_id;
  scope.owner_name = seed.owner_name;
  scope.file_count = fc;

  // Done equals total here, so discovery is "done" whatever the file count.
  auto discovery = make_lane(0, lane_status(fc, fc, 0, false), fc, fc);
  discovery.last_updated_at = seed.updated_at;
  auto parse = make_lane(1, lane_status(cd, parse_total, seed.failed_count, building),
                         std::min(parse_total, cd), parse_total);
  parse.failed = seed.failed_count;
  parse.last_updated_at = seed.updated_at;
  auto text = make_lane(2, lane_status(stats.block_documents, text_total, 0, building),
                        stats.block_documents, text_total);
  text.last_updated_at = seed.updated_at;
  auto anchor = make_lane(3, lane_status(stats.anchored_blocks, stats.blocks, 0, building),
                          std::min(stats.anchored_blocks, stats.blocks), stats.blocks);
  anchor.last_updated_at = seed.updated_at;
  // The visual and retry lanes carry the time of the last attempt on a unit, where the other four
  // carry the seed's update time.
  auto visual = make_lane(4,
                          visual_lane_status(stats.visual_indexed, visual_total, stats.visual_failed,
                                             stats.visual_retry_due, stats.visual_retry_waiting,
                                             building),
                          stats.visual_indexed, visual_total);
  visual.failed = stats.visual_failed;
  visual.metadata_only = stats.visual_metadata_only;
  visual.last_updated_at = stats.last_attempted_at;
  visual.next_retry_at = stats.next_retry_at;
  // No failed unit is "done", failures with none due are "waiting", and one due unit is enough for
  // "pending".
  std::string retry_state = stats.visual_failed == 0      ? "done"
                            : stats.visual_retry_due <= 0 ? "waiting"
                                                          : "pending";
  // In this lane done is the number of units due for a retry and total the number that failed: 5
  // failed with 2 due show 2 of 5, and aggregate_totals takes the difference of 3 as still
  // waiting.
  auto retry = make_lane(5, std::move(retry_state), stats.visual_retry_due, stats.visual_failed);
  retry.failed = stats.visual_failed;
  retry.last_updated_at = stats.last_attempted_at;
  retry.next_retry_at = stats.next_retry_at;
  scope.lanes = {discovery, parse, text, anchor, visual, retry};

  // A failed visual unit that is waiting or due does not make the scope failed: 5 failed, 3
  // waiting and 2 due add 0. The floor at 0 keeps a surplus of the two from lowering the seed's
  // own failures.
  scope.failed_count =
      seed.failed_count +
      std::max<std::int64_t>(0, stats.visual_failed - stats.visual_retry_waiting - stats.visual_retry_due);
  if (scope.failed_count > 0) {
    scope.status = "partial_failed";
  } else {
    // One pending lane outweighs any that are indexing, which happens during a build when a failed
    // visual unit is due. A lane that is "waiting" sets neither flag, so with the others done the
    // scope reads "done".
    bool pending = false, indexing = false;
    for (const auto& lane : scope.lanes) {
      pending = pending || lane.status == "pending";
      indexing = indexing || lane.status == "indexing";
    }
    // While a build runs, unfinished lanes say "indexing"; the scope follows them.
    scope.status = pending ? "pending" : indexing ? "indexing" : "done";
  }
  return scope;
}

}  // namespace

Json FileIndexLaneStatus::to_json() const {
  // Every inner pair starts with a text, which makes nlohmann build an object from the braces and
  // not an array of arrays.
  return Json{{"lane", lane},
              {"label", label},
              {"status", status},
              {"done", done},
              {"total", total},
              {"failed", failed},
              {"metadataOnly", metadata_only},
              {"lastUpdatedAt", optional_text(last_updated_at)},
              {"nextRetryAt", optional_text(next_retry_at)}};
}

Json FileIndexScopeStatus::to_json() const {
  // Started as an array so that a scope without lanes gives [] and not null.
  Json lane_values = Json::array();
  for (const auto& lane : lanes) lane_values.push_back(lane.to_json());
  return Json{{"scopeId", scope_id},
              {"name", name},
              {"scopeType", scope_type},
              {"ownerId", optional_text(owner_id)},
              {"ownerName", optional_text(owner_name)},
              {"fileCount", file_count},
              {"status", status},
              {"failedCount", failed_count},
              {"lanes", std::move(lane_values)}};
}

Json FileIndexOverall::to_json() const {
  return Json{{"status", status},
              {"indexedFiles", indexed_files},
              {"totalFiles", total_files},
              {"failedFiles", failed_files},
              {"lastIndexedAt", optional_text(last_indexed_at)}};
}

Json FileIndexDashboard::to_json() const {
  Json lane_values = Json::array();
  for (const auto& lane : lanes) lane_values.push_back(lane.to_json());
  Json scope_values = Json::array();
  for (const auto& scope : scopes) scope_values.push_back(scope.to_json());
  return Json{{"overall", overall.to_json()},
              {"lanes", std::move(lane_values)},
              {"scopes", std::move(scope_values)}};
}

// The checks run in order of precedence: a failure shows even when done has reached total, and an
// empty lane is finished. So 7 of 10 without failures is "pending", or "indexing" during a build,
// and 0 of 0 is "done".
std::string lane_status(std::int64_t done, std::int64_t total, std::int64_t failed, bool building) {
  if (failed > 0) return "partial_failed";
  if (total <= 0 || done >= total) return "done";
  return building ? "indexing" : "pending";
}

// Once a unit has failed, done, total and building no longer matter. With 5 failed, 2 due and 3
// waiting give "pending", 0 due and 5 waiting give "waiting", and 0 due with 3 waiting give
// "partial_failed", since 2 failures then have no retry ahead.
std::string visual_lane_status(std::int64_t done, std::int64_t total, std::int64_t failed,
                               std::int64_t due, std::int64_t waiting, bool building) {
  if (failed <= 0) return lane_status(done, total, 0, building);
  if (due > 0) return "pending";
  if (waiting >= failed) return "waiting";
  return "partial_failed";
}

// The sort rank of a scope in dashboard(), lowest first, so failures lead the list. "done" and any
// text not named here share the last rank.
std::uint8_t status_weight(std::string_view status) {
  if (status == "partial_failed") return 0;
  if (status == "indexing") return 1;
  if (status == "pending") return 2;
  if (status == "waiting") return 3;
  if (status == "disabled") return 4;
  return 5;
}

// Sums the scopes' finished lanes, so scope_status must have run for each of them. Discovery is
// not summed: its numbers are total_files, added up from the scopes' file counts.
AggregateTotals aggregate_totals(const std::vector<FileIndexScopeStatus>& scopes,
                                 std::int64_t workspace_file_count) {
  AggregateTotals totals;
  for (const auto& scope : scopes) totals.total_files += scope.file_count;
  // Workspace files are counted here because the workspace's parse lane is always 0 of 0; the
  // sources add theirs through canonical_done below. With 4 workspace files and a source that has
  // 7 of 10 parsed, 11 files are indexed.
  totals.indexed_files = workspace_file_count;
  for (const auto& scope : scopes) {
    totals.failed_files += scope.failed_count;
    for (const auto& lane : scope.lanes) {
      if (lane.lane == "canonical_parse") {
        totals.canonical_total += lane.total;
        totals.canonical_done += lane.done;
        totals.indexed_files += lane.done;
      } else if (lane.lane == "text_index") {
        totals.text_total += lane.total;
        totals.text_done += lane.done;
      } else if (lane.lane == "citation_anchor") {
        totals.citation_total += lane.total;
        totals.citation_done += lane.done;
      } else if (lane.lane == "visual_index") {
        totals.visual_total += lane.total;
        totals.visual_done += lane.done;
        totals.visual_metadata_only += lane.metadata_only;
        totals.visual_failed += lane.failed;
        // The latest attempt of any scope is kept, while the retry lane below keeps the earliest
        // next retry.
        keep_greater(totals.visual_last_updated_at, lane.last_updated_at);
      } else if (lane.lane == "retry_queue") {
        totals.retry_total += lane.total;
        totals.retry_done += lane.done;
        // Failed units less the due ones, which leaves those still waiting. The difference and the
        // sum both stop at the limits of the type instead of wrapping.
        std::int64_t open = saturating_sub(lane.total, lane.done);
        // On overflow the builtin has already stored the wrapped sum, so it must be replaced. Two
        // numbers overflow only when they have the same sign, so the sign of `open` tells which
        // limit was passed.
        if (__builtin_add_overflow(totals.retry_open, open, &totals.retry_open)) {
          totals.retry_open = open > 0 ? std::numeric_limits<std::int64_t>::max()
                                       : std::numeric_limits<std::int64_t>::min();
        }
        keep_smaller(totals.next_retry_at, lane.next_retry_at);
      }
    }
  }
  // Capped last, when both sums are complete. A source listing 5 files but holding 8 canonical
  // documents adds 8 to one sum and 5 to the other, which could otherwise show more files indexed
  // than exist.
  totals.indexed_files = std::min(totals.indexed_files, totals.total_files);
  return totals;
}

// Makes the six lanes of the whole index in the order of kLanes. No build flag is passed on, so
// unfinished lanes read "pending" even during a build; dashboard() shows the build in the overall
// status.
std::vector<FileIndexLaneStatus> build_global_lanes(
    const AggregateTotals& t, const std::optional<std::string>& last_indexed_at) {
  // For the parse, text and anchor lanes, which report no failures here: those of a scope stay in
  // its own lanes and in failed_files.
  auto counted = [&](std::size_t index, std::int64_t done, std::int64_t total) {
    auto lane = make_lane(index, lane_status(done, total, 0, false), std::min(total, done), total);
    lane.last_updated_at = last_indexed_at;
    return lane;
  };
  std::vector<FileIndexLaneStatus> lanes;
  auto discovery = make_lane(0, lane_status(t.total_files, t.total_files, 0, false), t.total_files,
                             t.total_files);
  discovery.last_updated_at = last_indexed_at;
  lanes.push_back(discovery);
  lanes.push_back(counted(1, t.canonical_done, t.canonical_total));
  lanes.push_back(counted(2, t.text_done, t.text_total));
  lanes.push_back(counted(3, t.citation_done, t.citation_total));
  // retry_done holds the due units and retry_open the waiting ones, so they go in as `due` and
  // `waiting`. 5 failures with 2 due give "pending", and with none due "waiting".
  auto visual = make_lane(4,
                          visual_lane_status(t.visual_done, t.visual_total, t.visual_failed,
                                             t.retry_done, t.retry_open, false),
                          t.visual_done, t.visual_total);
  visual.failed = t.visual_failed;
  visual.metadata_only = t.visual_metadata_only;
  visual.last_updated_at = t.visual_last_updated_at;
  visual.next_retry_at = t.next_retry_at;
  lanes.push_back(visual);
  std::string retry_state = t.retry_total == 0 ? "done" : t.retry_done > 0 ? "pending" : "waiting";
  auto retry = make_lane(5, std::move(retry_state), t.retry_done, t.retry_total);
  // The retry total is the sum of the scopes' failed visual units, so the lane's failed count
  // equals its total.
  retry.failed = t.retry_total;
  retry.last_updated_at = t.visual_last_updated_at;
  retry.next_retry_at = t.next_retry_at;
  lanes.push_back(retry);
  return lanes;
}


namespace {

// Keeps these counts apart from other knowledge_meta keys: the workspace's is under
// "visual-candidates:workspace", an advisor's under "visual-candidates:advisor:" and its id.
constexpr const char* kCachePrefix = "visual-candidates:";
// The error for a count that is not there or cannot be read as a number. or_zero makes it 0 like
// any other failure.
constexpr const char* kCacheMiss = "visual candidate count cache miss";

// Visual units that belong to no document source, advisor or media scope.
constexpr const char* kUnscopedVisualUnitsSql =
    "SELECT COUNT(*) FROM knowledge_visual_units"
    " WHERE source_id NOT IN (SELECT item_id FROM knowledge_items WHERE kind = 'document-source')"
    " AND source_id NOT LIKE 'advisor:%' AND source_id NOT LIKE 'media:%'";

// add_document_source_seeds reads these columns by position, so a change here must be made there
// too.
constexpr const char* kDocumentSourcesSql =
    "SELECT item_id, title, file_count, status, updated_at, root_path FROM knowledge_items"
    " WHERE kind = 'document-source' ORDER BY title COLLATE NOCASE";

// A source without rows in the table has no group, so it gets no entry in the map from this
// statement.
constexpr const char* kCanonicalStatsSql =
    "SELECT source_id, COUNT(*) FROM knowledge_canonical_documents GROUP BY source_id";
// Documents first, then blocks: the order in which load_source_stats hands its targets to
// read_counts.
constexpr const char* kBlockStatsSql =
    "SELECT source_id, COUNT(DISTINCT document_id), COUNT(*) FROM knowledge_document_blocks GROUP BY source_id";
// A block's citation anchors are cut from its text when read, so a block is anchored when
// its text holds anything but white space (the characters `trim_text` takes off).
constexpr const char* kAnchorStatsSql =
    "SELECT source_id, COUNT(*) FROM knowledge_document_blocks WHERE trim(text, char(9, 10, 11, 12, 13, 32, 133, "
    "160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)) "
    "!= '' GROUP BY source_id";
// ?1 is the current time. A retry time equal to it is due, and a failed unit without one counts as
// 0 and so is due too. Columns 1 to 6 are the counts read_counts takes in order, and 7 and 8 are
// the two texts read apart.
constexpr const char* kVisualStatsSql =
    "SELECT source_id, COUNT(*),"
    " COALESCE(SUM(CASE WHEN status = 'indexed' THEN 1 ELSE 0 END), 0),"
    " COALESCE(SUM(CASE WHEN status = 'metadata_only' THEN 1 ELSE 0 END), 0),"
    " COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0),"
    " COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) > ?1"
    " THEN 1 ELSE 0 END), 0),"
    " COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) <= ?1"
    " THEN 1 ELSE 0 END), 0),"
    " MAX(last_attempted_at),"
    " MIN(CASE WHEN status = 'failed' THEN next_retry_at ELSE NULL END)"
    " FROM knowledge_visual_units GROUP BY source_id";
// The join leaves out files whose item is gone from knowledge_items. Files of document sources are
// left out because those scopes bring their own file counts.
constexpr const char* kWorkspaceFileCountSql =
    "SELECT COUNT(*) FROM knowledge_files f JOIN knowledge_items i ON i.item_id = f.item_id"
    " WHERE i.kind != 'document-source'";
constexpr const char* kWorkspaceLastChangeSql =
    "SELECT MAX(updated_at) FROM knowledge_items WHERE kind != 'document-source'";

// Used for counts the dashboard can do without: a cache miss, a database error or an unreadable
// folder becomes 0 and does not fail the whole board.
std::int64_t or_zero(const Result<std::int64_t>& count) { return count ? *count : 0; }

// The known count of a scope: the larger of its cached count and its filed visual units.
std::int64_t known_visual_candidate_count(SQLite::Database& db, std::string_view key) {
  // With 12 cached and 15 units filed since, the answer is 15. As a COUNT is at least 0, the
  // result is never negative even when the cached text is.
  return std::max(or_zero(cached_visual_candidate_count(db, key)),
                  or_zero(cached_source_visual_unit_count(db, key)));
}

Result<std::int64_t> single_count(SQLite::Database& db, const char* sql) {
  try {
    SQLite::Statement query(db, sql);
    if (!query.executeStep()) return std::int64_t{0};
    return column_int(query, 0);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// An inode number is unique only within its device, so both are needed to know a folder again. The
// defaulted comparison gives std::set its order.
struct FolderId {
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

// stat follows links, so a link and the folder it points to get the same id. Without an id the
// folder is not remembered in the walk.
std::optional<FolderId> folder_id(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderId{static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
}

// Links are followed like the index build follows them; each folder is entered once per
// walk, which cuts link cycles and keeps a folder linked twice from counting twice.
Result<std::int64_t> count_folder(const std::filesystem::path& folder, std::set<FolderId>& visited) {
  if (auto id = folder_id(folder); id && !visited.insert(*id).second) return std::int64_t{0};
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  std::int64_t count = 0;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path entry = entries->path();
    // An error of its own: an entry whose status cannot be read, such as a link to nothing, is
    // passed over and does not stop the walk.
    std::error_code status_error;
    const auto status = std::filesystem::status(entry, status_error);
    if (!status_error && std::filesystem::is_directory(status)) {
      // `visited` is shared down the recursion, so a folder reached by two paths counts at the
      // first one alone.
      auto inner = count_folder(entry, visited);
      // A subfolder that cannot be opened fails the whole walk, and what was counted so far is
      // dropped; the callers then take 0 through or_zero.
      if (!inner) return inner;
      count += *inner;
    } else if (!status_error && std::filesystem::is_regular_file(status) &&
               indexer::is_visual_candidate_path(entry)) {
      ++count;
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this check a partial count would pass for the full one.
  if (error) return fail(os_error(error));
  return count;
}

// The statistics of one catalog source, all zero when the catalog holds nothing for it.
using SourceStatsMap = std::map<std::string, SourceStats, std::less<>>;

// Runs one grouped statement and hands each row, with its source's entry, to `fill`.
Result<void> read_grouped(SQLite::Database& db, const char* sql, SourceStatsMap& stats,
                          const std::function<Result<void>(SQLite::Statement&, SourceStats&)>& fill,
                          std::optional<std::int64_t> now = std::nullopt) {
  try {
    SQLite::Statement query(db, sql);
    // Bound only for a statement that has ?1; binding a parameter that a statement lacks throws.
    if (now) query.bind(1, *now);
    while (query.executeStep()) {
      auto source_id = column_text(query, 0);
      if (!source_id) return fail(source_id.error());
      // The look-up creates an all-zero entry for a source not seen before. The four statements
      // thus fill one entry per source, and one found in a single table keeps 0 for the rest.
      if (auto filled = fill(query, stats[*source_id]); !filled) return filled;
    }
    return {};
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<void> read_counts(SQLite::Statement& row, std::initializer_list<std::int64_t*> targets) {
  // Column 0 is the source id, so the targets take the columns from 1 on and must stand in the
  // order of the SELECT.
  int column = 1;
  for (std::int64_t* target : targets) {
    auto value = column_int(row, column++);
    if (!value) return fail(value.error());
    *target = *value;
  }
  return {};
}

// Runs the four grouped statements into one map. Unlike the counts read through or_zero, a failure
// in any of them fails the dashboard.
Result<SourceStatsMap> load_source_stats(SQLite::Database& db) {
  SourceStatsMap stats;
  if (auto read = read_grouped(db, kCanonicalStatsSql, stats,
                               [](SQLite::Statement& row, SourceStats& s) {
                                 return read_counts(row, {&s.canonical_documents});
                               });
      !read) {
    return fail(read.error());
  }
  if (auto read = read_grouped(db, kBlockStatsSql, stats,
                               [](SQLite::Statement& row, SourceStats& s) {
                                 return read_counts(row, {&s.block_documents, &s.blocks});
                               });
      !read) {
    return fail(read.error());
  }
  if (auto read = read_grouped(db, kAnchorStatsSql, stats,
                               [](SQLite::Statement& row, SourceStats& s) {
                                 return read_counts(row, {&s.anchored_blocks});
                               });
      !read) {
    return fail(read.error());
  }
  auto visual = read_grouped(
      db, kVisualStatsSql, stats,
      [](SQLite::Statement& row, SourceStats& s) -> Result<void> {
        if (auto counts = read_counts(row, {&s.visual_units, &s.visual_indexed, &s.visual_metadata_only,
                                            &s.visual_failed, &s.visual_retry_waiting, &s.visual_retry_due});
            !counts) {
          return counts;
        }
        auto attempted = column_optional_text(row, 7);
        if (!attempted) return fail(attempted.error());
        auto retry = column_optional_text(row, 8);
        if (!retry) return fail(retry.error());
        s.last_attempted_at = std::move(*attempted);
        s.next_retry_at = std::move(*retry);
        return {};
      },
      now_i64());
  if (!visual) return fail(visual.error());
  return stats;
}

// The statistics of the workspace scope: every source that no seed claims and that is
// not an advisor's or the media library's, summed.
SourceStats unscoped_stats(const SourceStatsMap& stats, const std::set<std::string, std::less<>>& scoped) {
  SourceStats sum;
  for (const auto& [source_id, s] : stats) {
    // Checked by prefix as well as by seed, so the rows of an advisor that is no longer in the
    // store do not end up in the workspace's numbers.
    if (scoped.contains(source_id) || source_id.starts_with("advisor:") || source_id.starts_with("media:")) {
      continue;
    }
    sum.canonical_documents += s.canonical_documents;
    sum.block_documents += s.block_documents;
    sum.blocks += s.blocks;
    sum.anchored_blocks += s.anchored_blocks;
    sum.visual_units += s.visual_units;
    sum.visual_indexed += s.visual_indexed;
    sum.visual_metadata_only += s.visual_metadata_only;
    sum.visual_failed += s.visual_failed;
    sum.visual_retry_waiting += s.visual_retry_waiting;
    sum.visual_retry_due += s.visual_retry_due;
    keep_greater(sum.last_attempted_at, s.last_attempted_at);
    keep_smaller(sum.next_retry_at, s.next_retry_at);
  }
  return sum;
}

Result<ScopeSeed> workspace_seed(AppState& state, SQLite::Database& db) {
  // A positive count from the cache or the filed units spares the walk. A stored 0 does not, so
  // the folders are walked again on each dashboard until something is found.
  std::int64_t count = std::max(or_zero(cached_visual_candidate_count(db, "workspace")),
                                or_zero(single_count(db, kUnscopedVisualUnitsSql)));
  if (count <= 0) {
    auto root = workspace::workspace_root(state);
    if (!root) return fail(root.error());
    count = 0;
    // "docs" is not among them: every document source is a scope of its own.
    for (std::string_view folder : indexer::kKnowledgeEntryFolders) {
      // A folder that is missing or cannot be read adds 0, and the others still count.
      count += or_zero(count_visual_candidates_under_inner(*root / "knowledge" / folder));
    }
    (void)store_visual_candidate_count(db, "workspace", count);
  }
  // source_id stays unset, which makes dashboard() use the unscoped sums for this scope. The file
  // count and update time are also left for dashboard() to fill in.
  ScopeSeed seed;
  seed.scope_id = "workspace";
  seed.name = "全局知识库";
  seed.scope_type = "workspace";
  seed.visual_candidate_count = count;
  return seed;
}

Result<void> add_document_source_seeds(SQLite::Database& db, std::vector<ScopeSeed>& seeds) {
  struct Row {
    std::string item_id, title;
    std::int64_t file_count = 0;
    std::optional<std::string> status, updated_at, root_path;
  };
  std::vector<Row> rows;
  try {
    SQLite::Statement query(db, kDocumentSourcesSql);
    while (query.executeStep()) {
      auto item_id = column_text(query, 0);
      auto title = column_text(query, 1);
      auto file_count = column_int(query, 2);
      auto status = column_optional_text(query, 3);
      auto updated_at = column_optional_text(query, 4);
      auto root_path = column_optional_text(query, 5);
      if (auto error = first_error(item_id, title, file_count, status, updated_at, root_path)) {
        return fail(*error);
      }
      rows.push_back(Row{std::move(*item_id), std::move(*title), *file_count, std::move(*status),
                         std::move(*updated_at), std::move(*root_path)});
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  // The rows are read first so the walks below run with no statement open.
  for (auto& row : rows) {
    std::int64_t count = known_visual_candidate_count(db, row.item_id);
    // A positive count is kept as it is, without looking at the disk; 0 leads to a walk, provided
    // the source has a root path.
    if (count < 1) {
      count = row.root_path ? count_visual_candidates_under_cached(db, row.item_id, *row.root_path) : 0;
    }
    ScopeSeed seed;
    seed.scope_id = row.item_id;
    seed.name = std::move(row.title);
    seed.scope_type = "document_source";
    // Moved from only now, because the count look-up, the walk and scope_id above still needed the
    // id.
    seed.source_id = std::move(row.item_id);
    seed.updated_at = std::move(row.updated_at);
    seed.file_count = row.file_count;
    seed.visual_candidate_count = count;
    // A source being indexed holds "indexing"; any other non-blank status is its error.
    seed.failed_count = row.status && !is_blank(*row.status) && *row.status != "indexing" ? 1 : 0;
    seeds.push_back(std::move(seed));
  }
  return {};
}

Result<void> add_advisor_seeds(AppState& state, SQLite::Database& db, std::vector<ScopeSeed>& seeds) {
  // The callback returns a copy of the advisors, so the folder walks below work on that copy after
  // the store access has ended.
  auto advisors = persistence::with_store(state, [](const store::AppStore& store) { return store.advisors; });
  if (!advisors) return fail(advisors.error());
  for (const auto& advisor : *advisors) {
    auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor.id);
    if (!folder) return fail(folder.error());
    // The same "advisor:" prefix that unscoped_stats and kUnscopedVisualUnitsSql leave out. It
    // serves as cache key, scope id and catalog source id alike.
    const std::string key = "advisor:" + advisor.id;
    std::int64_t count = known_visual_candidate_count(db, key);
    if (count <= 0) count = count_visual_candidates_under_cached(db, key, *folder);
    ScopeSeed seed;
    seed.scope_id = key;
    seed.name = advisor.name + " 知识库";
    seed.scope_type = "advisor";
    seed.source_id = key;
    seed.owner_id = advisor.id;
    seed.owner_name = advisor.name;
    seed.updated_at = advisor.updated_at;
    // The folder may hold candidates that the advisor's own list lacks: 3 listed files and 5
    // candidates give 5.
    seed.file_count = std::max(static_cast<std::int64_t>(advisor.knowledge_files.size()), count);
    seed.visual_candidate_count = count;
    seeds.push_back(std::move(seed));
  }
  return {};
}

}  // namespace

// Tells "not known" from a stored 0: no row, a NULL value and a text that is not a decimal number
// all fail with kCacheMiss.
Result<std::int64_t> cached_visual_candidate_count(SQLite::Database& db, std::string_view scope_key) {
  try {
    SQLite::Statement query(db, "SELECT value FROM knowledge_meta WHERE key = ?1");
    query.bind(1, kCachePrefix + std::string(scope_key));
    if (!query.executeStep()) return fail(kCacheMiss);
    auto value = column_optional_text(query, 0);
    if (!value) return fail(value.error());
    if (!*value) return fail(kCacheMiss);
    auto count = parse_i64_decimal(trim_text(**value));
    if (!count) return fail(kCacheMiss);
    return *count;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<void> store_visual_candidate_count(SQLite::Database& db, std::string_view scope_key,
                                          std::int64_t count) {
  // The count only spares the next dashboard a folder walk: while another writer holds
  // the catalog (a build does for seconds) it is left unwritten rather than waited for,
  // once for every scope, and walked again next time.
  sqlite3_busy_timeout(db.getHandle(), 0);
  // The failure is caught and kept rather than returned at once, so that the connection's waiting
  // time is restored below on both paths.
  Result<void> stored;
  try {
    SQLite::Statement query(db, "INSERT OR REPLACE INTO knowledge_meta (key, value) VALUES (?1, ?2)");
    query.bind(1, kCachePrefix + std::string(scope_key));
    query.bind(2, std::to_string(count));
    query.exec();
  } catch (const std::exception& failure) {
    stored = fail(database_error_text(failure));
  }
  sqlite3_busy_timeout(db.getHandle(), catalog_write_wait());
  return stored;
}

// Counts the source's units whatever their status, so failed and metadata-only ones are included.
Result<std::int64_t> cached_source_visual_unit_count(SQLite::Database& db, std::string_view source_id) {
  try {
    SQLite::Statement query(db, "SELECT COUNT(*) FROM knowledge_visual_units WHERE source_id = ?1");
    query.bind(1, std::string(source_id));
    if (!query.executeStep()) return std::int64_t{0};
    return column_int(query, 0);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Accepts a file as well as a folder: a single file gives 1 or 0. A path that is missing or whose
// status cannot be read is 0 and no failure, while a folder that cannot be opened is one.
Result<std::int64_t> count_visual_candidates_under_inner(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return std::int64_t{0};
  if (!std::filesystem::is_directory(status)) {
    return std::int64_t{std::filesystem::is_regular_file(status) && indexer::is_visual_candidate_path(path) ? 1 : 0};
  }
  // A new set for each call, so a folder linked from two scopes counts once in each.
  std::set<FolderId> visited;
  return count_folder(path, visited);
}

// A failed walk is stored as 0 like an empty folder. That does not stick, because the callers here
// walk again for a count below 1. A failure to store is ignored and costs just another walk.
std::int64_t count_visual_candidates_under_cached(SQLite::Database& db, std::string_view scope_key,
                                                  const std::filesystem::path& path) {
  const std::int64_t count = or_zero(count_visual_candidates_under_inner(path));
  (void)store_visual_candidate_count(db, scope_key, count);
  return count;
}

// Makes the list dashboard() completes: the workspace's seed first, then the sources, then the
// advisors. The workspace root, the source rows, the store and the advisor folders' paths must be
// had, or it fails.
Result<std::vector<ScopeSeed>> load_scope_seeds(AppState& state, SQLite::Database& db) {
  std::vector<ScopeSeed> seeds;
  auto workspace = workspace_seed(state, db);
  if (!workspace) return fail(workspace.error());
  seeds.push_back(std::move(*workspace));
  if (auto sources = add_document_source_seeds(db, seeds); !sources) return fail(sources.error());
  if (auto advisors = add_advisor_seeds(state, db, seeds); !advisors) return fail(advisors.error());
  return seeds;
}

Result<FileIndexDashboard> dashboard(AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  if (auto restored = restore_build_problems(state, db->get()); !restored) return fail(restored.error());
  // The three values are copied out together, so the build flag, the time and the failed files
  // belong to one moment and stay fixed while the catalog and folders are read.
  auto runtime = knowledge_index::runtime_slot(state).with(
      [](const KnowledgeIndexRuntimeState& r) {
        return std::tuple{r.is_building, r.last_indexed_at, r.failed_files};
      },
      kKnowledgeIndexStatePoisoned);
  if (!runtime) return fail(runtime.error());
  const auto& [building, last_indexed_at, failed_files] = *runtime;

  auto stats = load_source_stats(**db);
  if (!stats) return fail(stats.error());
  // A failure here shows as 0 files, whereas one in the last-change statement below fails the
  // dashboard.
  const std::int64_t workspace_file_count = or_zero(single_count(**db, kWorkspaceFileCountSql));
  std::optional<std::string> workspace_updated_at;
  try {
    // MAX over no rows still gives one row with NULL, so a workspace without items has no update
    // time.
    SQLite::Statement query(**db, kWorkspaceLastChangeSql);
    if (query.executeStep()) {
      auto updated = column_optional_text(query, 0);
      if (!updated) return fail(updated.error());
      workspace_updated_at = std::move(*updated);
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }

  auto seeds = load_scope_seeds(state, **db);
  if (!seeds) return fail(seeds.error());
  auto workspace = std::find_if(seeds->begin(), seeds->end(),
                                [](const ScopeSeed& seed) { return seed.scope_id == "workspace"; });
  if (workspace != seeds->end()) {
    // Candidates on disk may outnumber the files the catalog knows: 9 candidates and 4 files give
    // 9.
    workspace->file_count = std::max(workspace->visual_candidate_count, workspace_file_count);
    workspace->updated_at = workspace_updated_at;
  }
  // Files the last full build left out count as failures of their scope; those of a
  // note or video (or of a scope gone since) count for the workspace.
  std::map<std::string, std::int64_t, std::less<>> skipped;
  for (const auto& problem : failed_files) ++skipped[problem.source_id];
  for (auto& seed : *seeds) {
    // The workspace has no source_id and is looked up by its scope id, so problems filed under
    // "workspace" are found here too.
    auto found = skipped.find(seed.source_id.value_or(seed.scope_id));
    if (found == skipped.end()) continue;
    seed.failed_count += found->second;
    // Taken out once counted, so that what remains below is what no seed claimed and nothing is
    // counted twice.
    skipped.erase(found);
  }
  if (workspace != seeds->end()) {
    for (const auto& [source, count] : skipped) workspace->failed_count += count;
  }
  std::set<std::string, std::less<>> scoped;
  for (const auto& seed : *seeds) {
    if (seed.source_id) scoped.insert(*seed.source_id);
  }
  const SourceStats unscoped = unscoped_stats(*stats, scoped);

  FileIndexDashboard board;
  const SourceStats none;
  for (const auto& seed : *seeds) {
    // A seed without a source takes the unscoped sums. One whose source has no catalog rows takes
    // `none`, all zeros, and not those sums, which would charge it with the workspace's numbers.
    const SourceStats* seed_stats = &unscoped;
    if (seed.source_id) {
      auto found = stats->find(*seed.source_id);
      seed_stats = found == stats->end() ? &none : &found->second;
    }
    board.scopes.push_back(scope_status(seed, *seed_stats, building));
  }
  std::stable_sort(board.scopes.begin(), board.scopes.end(),
                   [](const FileIndexScopeStatus& a, const FileIndexScopeStatus& b) {
                     // Scopes of equal status go by type, then by name, in byte order: advisors
                     // come before document sources, and the workspace comes after both.
                     auto wa = status_weight(a.status), wb = status_weight(b.status);
                     if (wa != wb) return wa < wb;
                     if (a.scope_type != b.scope_type) return a.scope_type < b.scope_type;
                     return a.name < b.name;
                   });
  // Must follow the loop above, since the totals are read from the scopes' lanes and failed
  // counts.
  AggregateTotals totals = aggregate_totals(board.scopes, workspace_file_count);
  board.lanes = build_global_lanes(totals, last_indexed_at);
  // A running build hides failures until it ends. After that, 8 of 10 files indexed with 1 failure
  // is "partial_failed", without failures "pending", and 10 of 10 is "idle".
  board.overall.status = building                                     ? "indexing"
                         : totals.failed_files > 0                    ? "partial_failed"
                         : totals.indexed_files < totals.total_files ? "pending"
                                                                      : "idle";
  board.overall.indexed_files = totals.indexed_files;
  board.overall.total_files = totals.total_files;
  board.overall.failed_files = totals.failed_files;
  board.overall.last_indexed_at = last_indexed_at;
  return board;
}

}  // namespace vantor::knowledge_index::file_index_dashboard
