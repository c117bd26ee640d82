#include "kestrix/stats.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/task_world.h"

namespace vantor::kestrix::task_control {
namespace task_stats_test {

using testing::task_world::execution;
using testing::task_world::TaskWorld;

TEST(KestrixTaskStats, CountsDefinitionsByState) {
  store::AppStore store;
  store.kestrix_state.scheduled_tasks = {testing::task_world::scheduled_task("on"),
                                         testing::task_world::scheduled_task("off")};
  store.kestrix_state.scheduled_tasks[1].enabled = false;
  auto enabled_draft = testing::task_world::draft_definition("taskdraft-1");
  enabled_draft.enabled = true;
  store.kestrix_job_definitions = {enabled_draft, testing::task_world::draft_definition("taskdraft-2")};
  TaskWorld world(std::move(store));

  auto answer = handle_task_stats(world.state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["definitions"], (Json{{"active", 1}, {"drafts", 2}, {"total", 4}}));
  EXPECT_EQ((*answer)["success"], true);
}

TEST(KestrixTaskStats, ExecutionCountsAndTheRecentHead) {
  store::AppStore store;
  const std::vector<std::string> statuses = {"leased",   "queued",    "running",   "retrying", "failed",
                                             "dead_lettered", "Running", "succeeded", "cancelled", "completed",
                                             "queued",   "failed",    "running",   "queued",   "succeeded"};
  for (std::size_t index = 0; index < statuses.size(); ++index) {
    auto record = execution("e" + std::to_string(index + 1), "def", statuses[index], "1");
    record.attempt_no = static_cast<std::int64_t>(index);
    if (index < 2) record.archived_at = "2";
    store.kestrix_job_executions.push_back(record);
  }
  store.kestrix_job_executions[2].last_error = "boom";
  store.kestrix_job_executions[2].scheduled_for_at = "3";
  TaskWorld world(std::move(store));

  auto answer = handle_task_stats(world.state);
  ASSERT_TRUE(answer) << answer.error();
  const Json& executions = (*answer)["executions"];
  EXPECT_EQ(executions["total"], 15);
  EXPECT_EQ(executions["running"], 7);  // archived ones count too; "Running" does not
  EXPECT_EQ(executions["failed"], 3);
  ASSERT_EQ(executions["recent"].size(), 12u);
  EXPECT_EQ(executions["recent"][0], (Json{{"attemptNo", 2},
                                           {"definitionId", "def"},
                                           {"executionId", "e3"},
                                           {"lastError", "boom"},
                                           {"retryBucket", nullptr},
                                           {"runId", nullptr},
                                           {"scheduledForAt", "3"},
                                           {"status", "running"}}));
  EXPECT_EQ(executions["recent"][11]["executionId"], "e14");
}

TEST(KestrixTaskStats, EmptyStoreAndDamagedLock) {
  TaskWorld world{store::AppStore{}};
  auto answer = handle_task_stats(world.state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"definitions", {{"active", 0}, {"drafts", 0}, {"total", 0}}},
                           {"executions", {{"failed", 0}, {"recent", Json::array()}, {"running", 0}, {"total", 0}}},
                           {"success", true}}));
  world.poison();
  auto poisoned = handle_task_stats(world.state);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "状态锁已损坏");
}

}  // namespace task_stats_test
}  // namespace vantor::kestrix::task_control
