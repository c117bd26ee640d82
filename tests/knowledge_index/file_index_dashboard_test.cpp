#include "knowledge_index/file_index_dashboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::file_index_dashboard {
namespace {

TEST(FileIndexLanes, StatusRules) {
  struct Lane {
    std::int64_t done, total, failed;
    bool building;
    std::string_view status;
  };
  for (auto [done, total, failed, building, status] :
       {Lane{0, 0, 0, true, "done"}, Lane{7, 5, 0, false, "done"},
        Lane{0, 5, 1, true, "partial_failed"}, Lane{2, 5, 0, true, "indexing"},
        Lane{2, 5, 0, false, "pending"}}) {
    EXPECT_EQ(lane_status(done, total, failed, building), status) << done << "/" << total;
  }
  struct Visual {
    std::int64_t done, total, failed, due, waiting;
    std::string_view status;
  };
  for (auto [done, total, failed, due, waiting, status] :
       {Visual{4, 10, 3, 0, 3, "waiting"}, Visual{4, 10, 3, 0, 2, "partial_failed"},
        Visual{4, 10, 3, 1, 9, "pending"}, Visual{4, 10, 0, 0, 0, "pending"},
        Visual{10, 10, 0, 0, 0, "done"}}) {
    EXPECT_EQ(visual_lane_status(done, total, failed, due, waiting, false), status)
        << failed << " " << due << " " << waiting;
  }
  EXPECT_EQ(status_weight("partial_failed"), 0);
  EXPECT_EQ(status_weight("waiting"), 3);
  EXPECT_EQ(status_weight("Pending"), 5);
  EXPECT_EQ(status_weight("idle"), 5);
}

FileIndexScopeStatus scope_with(std::int64_t files, std::vector<FileIndexLaneStatus> lanes) {
  FileIndexScopeStatus scope;
  scope.file_count = files;
  scope.lanes = std::move(lanes);
  return scope;
}

FileIndexLaneStatus lane(std::string key, std::int64_t done, std::int64_t total,
                         std::optional<std::string> updated = {}, std::optional<std::string> retry = {}) {
  FileIndexLaneStatus out;
  out.lane = std::move(key);
  out.done = done;
  out.total = total;
  out.last_updated_at = std::move(updated);
  out.next_retry_at = std::move(retry);
  return out;
}

TEST(FileIndexLanes, TotalsSumTheScopesAndCapIndexedFiles) {
  EXPECT_EQ(aggregate_totals({}, 5).indexed_files, 0);
  auto totals = aggregate_totals(
      {scope_with(3, {lane("canonical_parse", 2, 3), lane("visual_index", 1, 4, "999"),
                      lane("retry_queue", 0, 4, std::nullopt, "20")}),
       scope_with(2, {lane("canonical_parse", 1, 2), lane("visual_index", 0, 1, "1000"),
                      lane("retry_queue", 1, 1, std::nullopt, "100"), lane("discovery", 9, 9)})},
      10);
  EXPECT_EQ(totals.total_files, 5);
  EXPECT_EQ(totals.indexed_files, 5);  // 10 + 3, held to the total
  EXPECT_EQ(totals.canonical_done, 3);
  EXPECT_EQ(totals.visual_total, 5);
  EXPECT_EQ(totals.visual_last_updated_at, "999");  // byte order, not numeric
  EXPECT_EQ(totals.next_retry_at, "100");
  EXPECT_EQ(totals.retry_open, 4);

  AggregateTotals waiting;
  waiting.retry_total = 4;
  waiting.visual_failed = 4;
  waiting.retry_open = 4;
  waiting.visual_total = 8;
  auto lanes = build_global_lanes(waiting, std::string("77"));
  ASSERT_EQ(lanes.size(), 6u);
  EXPECT_EQ(lanes[0].label, "文件发现");
  EXPECT_EQ(lanes[0].last_updated_at, "77");
  EXPECT_EQ(lanes[4].status, "waiting");
  EXPECT_EQ(lanes[5].status, "waiting");
  EXPECT_EQ(lanes[5].failed, 4);
}

TEST(FileIndexDashboard, FollowsTheBuildStateAndItsLock) {
  testing::TempHome home;
  testing::EventRecorder events;
  AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  ASSERT_TRUE(initialize(events, state));
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "ws" / ".vantor" / "index"));

  ASSERT_TRUE(mark_indexed_now(state));
  (void)state.knowledge_index_state->with([](KnowledgeIndexRuntimeState& r) { r.is_building = true; }, "");
  auto board = dashboard(state);
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ(board->overall.status, "indexing");
  ASSERT_TRUE(board->overall.last_indexed_at);
  EXPECT_EQ(board->lanes[0].last_updated_at, board->overall.last_indexed_at);
  Json value = board->to_json();
  EXPECT_EQ(value["scopes"][0]["lanes"][0]["label"], "文件发现");
  EXPECT_TRUE(value["scopes"][0]["ownerId"].is_null());
  auto status = index_status(state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->to_json()["isBuilding"].get<bool>());

  try {
    (void)state.knowledge_index_state->with(
        [](KnowledgeIndexRuntimeState&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  for (const std::string& error : {dashboard(state).error(), index_status(state).error(),
                                   mark_indexed_now(state).error()}) {
    EXPECT_EQ(error, "knowledge index state lock 已损坏");
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::file_index_dashboard
