#include "knowledge_index/file_index_dashboard.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "knowledge_index/runtime_state.h"
#include "state/app_state.h"

namespace vantor::knowledge_index::file_index_dashboard {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLanes = {{
    {"discovery", "文件发现"},
    {"canonical_parse", "内容解析"},
    {"text_index", "文本索引"},
    {"citation_anchor", "引用锚点"},
    {"visual_index", "视觉索引"},
    {"retry_queue", "失败重试"},
}};

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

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
  std::int64_t anchored_blocks = 0;
  std::int64_t visual_units = 0;
  std::int64_t visual_indexed = 0;
  std::int64_t visual_metadata_only = 0;
  std::int64_t visual_failed = 0;
  std::int64_t visual_retry_waiting = 0;
  std::int64_t visual_retry_due = 0;
};

struct ScopeSeed {
  std::string scope_id;
  std::string name;
  std::string scope_type;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_name;
  std::optional<std::string> source_id;
  std::int64_t file_count = 0;
  std::int64_t failed_count = 0;
  std::int64_t visual_candidate_count = 0;
  std::optional<std::string> updated_at;
};

FileIndexScopeStatus scope_status(const ScopeSeed& seed, const SourceStats& stats, bool building) {
  const std::int64_t fc = seed.file_count;
  const std::int64_t cd = stats.canonical_documents;
  const std::int64_t parse_total = seed.source_id ? std::max(fc, cd) : 0;
  const std::int64_t text_total = std::max(cd, stats.block_documents);
  const std::int64_t visual_total = std::max(stats.visual_units, seed.visual_candidate_count);

  FileIndexScopeStatus scope;
  scope.scope_id = seed.scope_id;
  scope.name = seed.name;
  scope.scope_type = seed.scope_type;
  scope.owner_id = seed.owner_id;
  scope.owner_name = seed.owner_name;
  scope.file_count = fc;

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
  auto visual = make_lane(4,
                          visual_lane_status(stats.visual_indexed, visual_total, stats.visual_failed,
                                             stats.visual_retry_due, stats.visual_retry_waiting,
                                             building),
                          stats.visual_indexed, visual_total);
  visual.failed = stats.visual_failed;
  visual.metadata_only = stats.visual_metadata_only;
  visual.last_updated_at = stats.last_attempted_at;
  visual.next_retry_at = stats.next_retry_at;
  std::string retry_state = stats.visual_failed == 0      ? "done"
                            : stats.visual_retry_due <= 0 ? "waiting"
                                                          : "pending";
  auto retry = make_lane(5, std::move(retry_state), stats.visual_retry_due, stats.visual_failed);
  retry.failed = stats.visual_failed;
  retry.last_updated_at = stats.last_attempted_at;
  retry.next_retry_at = stats.next_retry_at;
  scope.lanes = {discovery, parse, text, anchor, visual, retry};

  scope.failed_count =
      seed.failed_count +
      std::max<std::int64_t>(0, stats.visual_failed - stats.visual_retry_waiting - stats.visual_retry_due);
  if (scope.failed_count > 0) {
    scope.status = "partial_failed";
  } else {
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

std::string lane_status(std::int64_t done, std::int64_t total, std::int64_t failed, bool building) {
  if (failed > 0) return "partial_failed";
  if (total <= 0 || done >= total) return "done";
  return building ? "indexing" : "pending";
}

std::string visual_lane_status(std::int64_t done, std::int64_t total, std::int64_t failed,
                               std::int64_t due, std::int64_t waiting, bool building) {
  if (failed <= 0) return lane_status(done, total, 0, building);
  if (due > 0) return "pending";
  if (waiting >= failed) return "waiting";
  return "partial_failed";
}

std::uint8_t status_weight(std::string_view status) {
  if (status == "partial_failed") return 0;
  if (status == "indexing") return 1;
  if (status == "pending") return 2;
  if (status == "waiting") return 3;
  if (status == "disabled") return 4;
  return 5;
}

AggregateTotals aggregate_totals(const std::vector<FileIndexScopeStatus>& scopes,
                                 std::int64_t workspace_file_count) {
  AggregateTotals totals;
  for (const auto& scope : scopes) totals.total_files += scope.file_count;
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
        keep_greater(totals.visual_last_updated_at, lane.last_updated_at);
      } else if (lane.lane == "retry_queue") {
        totals.retry_total += lane.total;
        totals.retry_done += lane.done;
        std::int64_t open = saturating_sub(lane.total, lane.done);
        if (__builtin_add_overflow(totals.retry_open, open, &totals.retry_open)) {
          totals.retry_open = open > 0 ? std::numeric_limits<std::int64_t>::max()
                                       : std::numeric_limits<std::int64_t>::min();
        }
        keep_smaller(totals.next_retry_at, lane.next_retry_at);
      }
    }
  }
  totals.indexed_files = std::min(totals.indexed_files, totals.total_files);
  return totals;
}

std::vector<FileIndexLaneStatus> build_global_lanes(
    const AggregateTotals& t, const std::optional<std::string>& last_indexed_at) {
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
  retry.failed = t.retry_total;
  retry.last_updated_at = t.visual_last_updated_at;
  retry.next_retry_at = t.next_retry_at;
  lanes.push_back(retry);
  return lanes;
}

Result<FileIndexDashboard> dashboard(AppState& state) {
  auto runtime = state.knowledge_index_state->with(
      [](const KnowledgeIndexRuntimeState& r) { return std::pair{r.is_building, r.last_indexed_at}; },
      kKnowledgeIndexStatePoisoned);
  if (!runtime) return fail(runtime.error());
  const auto& [building, last_indexed_at] = *runtime;

  // The catalog holds no sources yet, so every scope reads all-zero statistics, and the
  // document-source and advisor scopes join when the catalog lists them.
  ScopeSeed workspace_seed;
  workspace_seed.scope_id = "workspace";
  workspace_seed.name = "全局知识库";
  workspace_seed.scope_type = "workspace";
  std::vector<ScopeSeed> seeds{workspace_seed};
  const std::int64_t workspace_file_count = 0;

  FileIndexDashboard board;
  for (const auto& seed : seeds) board.scopes.push_back(scope_status(seed, SourceStats{}, building));
  std::stable_sort(board.scopes.begin(), board.scopes.end(),
                   [](const FileIndexScopeStatus& a, const FileIndexScopeStatus& b) {
                     auto wa = status_weight(a.status), wb = status_weight(b.status);
                     if (wa != wb) return wa < wb;
                     if (a.scope_type != b.scope_type) return a.scope_type < b.scope_type;
                     return a.name < b.name;
                   });
  AggregateTotals totals = aggregate_totals(board.scopes, workspace_file_count);
  board.lanes = build_global_lanes(totals, last_indexed_at);
  board.overall.status = building                                 ? "indexing"
                         : totals.failed_files > 0                ? "partial_failed"
                         : totals.indexed_files < totals.total_files ? "pending"
                                                                  : "idle";
  board.overall.indexed_files = totals.indexed_files;
  board.overall.total_files = totals.total_files;
  board.overall.failed_files = totals.failed_files;
  board.overall.last_indexed_at = last_indexed_at;
  return board;
}

}  // namespace vantor::knowledge_index::file_index_dashboard
