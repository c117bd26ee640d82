#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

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

// The dashboard, computed afresh. Until the index build is part of the program the
// catalog holds nothing, so it has the one workspace scope ("全局知识库") with zero
// counts; the building flag and the last indexed time come from the runtime state.
// Fails with "knowledge index state lock 已损坏" when that lock is damaged.
Result<FileIndexDashboard> dashboard(AppState& state);

}  // namespace vantor::knowledge_index::file_index_dashboard
