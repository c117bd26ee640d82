#include "commands/kestrix_task_control/update.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/task_world.h"

namespace vantor::commands::kestrix_task_control {
namespace task_update_test {

using testing::task_world::TaskWorld;

constexpr const char* kScheduledId = testing::task_world::kScheduledDefinitionId;
constexpr const char* kLongCycleId = testing::task_world::kLongCycleDefinitionId;

store::AppStore tasks_store() { return testing::task_world::two_task_store(); }

Json update_request(Json patch = nullptr, std::string id = kScheduledId) {
  Json request{{"jobDefinitionId", "  " + id + " "}, {"reason", " tidy up "}};
  if (!patch.is_null()) request["patch"] = std::move(patch);
  return request;
}

void set_cooldown(TaskWorld& world, const std::string& id) {
  world.change([&](store::AppStore& store) {
    for (auto& definition : store.kestrix_job_definitions) {
      if (definition.id == id) {
        definition.payload["cooldown"] = {{"state", "active"}, {"reason", "boom"}};
        definition.payload["keptKey"] = "kept";
      }
    }
  });
}

TEST(KestrixTaskUpdate, BareUpdateOfAnEnabledTaskRestampsItAndEndsTheCooldown) {
  TaskWorld world(tasks_store());
  set_cooldown(world, kScheduledId);
  world.change([](store::AppStore& store) {
    for (auto& definition : store.kestrix_job_definitions) definition.timezone.reset();
  });
  const auto before = world.definition(kScheduledId);
  world.app.clear();

  auto answer = handle_task_update(world.app, world.state, update_request(), ChannelCaller::agent);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  const Json& result = (*answer)["result"];
  EXPECT_EQ(result["jobDefinitionId"], kScheduledId);
  EXPECT_EQ(result["preview"]["policyDecision"], "allow");
  EXPECT_EQ(result["preview"]["conflictTasks"], Json::array());

  const auto after = world.definition(kScheduledId);
  EXPECT_EQ(result["definition"]["id"], kScheduledId);
  EXPECT_EQ(result["definition"]["payload"], after.payload);
  EXPECT_FALSE(after.payload.contains("cooldown"));
  EXPECT_EQ(after.payload["keptKey"], "kept");
  EXPECT_EQ(after.payload["lastUpdatedReason"], "tidy up");
  EXPECT_EQ(after.payload["policyDecision"], "allow");
  EXPECT_EQ(after.payload["policyWarnings"], Json::array());
  EXPECT_EQ(after.payload["goal"], nullptr);
  EXPECT_EQ(after.definition_fingerprint, result["preview"]["definitionFingerprint"]);
  EXPECT_EQ(after.policy_signature, result["preview"]["policySignature"]);
  EXPECT_NE(after.policy_signature, before.policy_signature);
  EXPECT_EQ(after.timezone, "local");
  EXPECT_EQ(after.missed_run_policy, "single");
  EXPECT_TRUE(after.enabled);
  EXPECT_EQ(after.created_at, before.created_at);

  const auto checkpoints = world.app.payloads_of("runtime:event");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["eventType"], "runtime:checkpoint");
  EXPECT_EQ(checkpoints[0]["taskId"], kScheduledId);
  EXPECT_EQ(checkpoints[0]["payload"]["checkpointType"], "task.updated");
  EXPECT_EQ(checkpoints[0]["payload"]["summary"], "Task definition updated");
  EXPECT_EQ(checkpoints[0]["payload"]["payload"],
            (Json{{"jobDefinitionId", kScheduledId}, {"patch", Json::object()}, {"reason", "tidy up"}}));
  EXPECT_EQ(world.app.payloads_of("kestrix:runner-status").size(), 1u);
}

TEST(KestrixTaskUpdate, PatchChangesTheScheduledSourceTask) {
  TaskWorld world(tasks_store());
  auto answer = handle_task_update(world.app, world.state,
                                   update_request({{"name", "  Evening digest "},
                                                   {"prompt", "   "},
                                                   {"goal", "Collect links"},
                                                   {"mode", "weekly"},
                                                   {"time", "09:30"},
                                                   {"weekdays", {5, "x", 1, 2.5}},
                                                   {"timezone", "UTC"},
                                                   {"metadata", {{"k", 1}}},
                                                   {"unknown", true}}),
                                   ChannelCaller::front_end);
  ASSERT_TRUE(answer) << answer.error();

  const store::AppStore store = world.store();
  const auto& task = store.kestrix_state.scheduled_tasks.at(0);
  EXPECT_EQ(task.name, "Evening digest");
  EXPECT_EQ(task.prompt, "Summarise the news");  // a blank prompt leaves the prompt alone
  EXPECT_EQ(task.mode, "weekly");
  EXPECT_EQ(task.time, "09:30");
  EXPECT_EQ(task.weekdays, (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(task.next_run_at, (*answer)["result"]["preview"]["normalized"]["nextDueAt"]);
  EXPECT_TRUE(task.enabled);
  EXPECT_EQ(task.created_at, "1700000000000");

  const auto definition = world.definition(kScheduledId);
  EXPECT_EQ(definition.title, "Evening digest");
  EXPECT_EQ(definition.timezone, "UTC");
  EXPECT_EQ(definition.payload["goal"], "Collect links");
  EXPECT_EQ(definition.payload["metadata"], (Json{{"k", 1}}));
  EXPECT_EQ(definition.payload["weekdays"], (Json{1, 5}));
  EXPECT_EQ(definition.source_task_id, "s1");
}

TEST(KestrixTaskUpdate, LongCycleTaskKeepsItsProgressAndStatus) {
  TaskWorld world(tasks_store());
  world.change([](store::AppStore& store) {
    store.kestrix_state.long_cycle_tasks[0].status = "paused";
    store.kestrix_state.long_cycle_tasks[0].enabled = false;
  });
  auto answer = handle_task_update(
      world.app, world.state,
      update_request({{"objective", "A longer series"}, {"totalRounds", 20}, {"intervalMinutes", 90}}, kLongCycleId),
      ChannelCaller::agent);
  ASSERT_TRUE(answer) << answer.error();

  const store::AppStore store = world.store();
  const auto& task = store.kestrix_state.long_cycle_tasks.at(0);
  EXPECT_EQ(task.objective, "A longer series");
  EXPECT_EQ(task.step_prompt, "Write the next part");
  EXPECT_EQ(task.total_rounds, 20);
  EXPECT_EQ(task.interval_minutes, 90);
  EXPECT_EQ(task.completed_rounds, 3);
  EXPECT_EQ(task.status, "paused");
  EXPECT_FALSE(task.enabled);
  EXPECT_EQ(task.project_id, "project-1");
  EXPECT_EQ(world.definition(kLongCycleId).payload["actionType"], "long_cycle");
}

TEST(KestrixTaskUpdate, UpdateRejectedByThePolicyChangesNothing) {
  TaskWorld world(tasks_store());
  set_cooldown(world, kScheduledId);
  const store::AppStore before = world.store();
  world.app.clear();

  auto answer = handle_task_update(world.app, world.state, update_request({{"intervalMinutes", 1}}),
                                   ChannelCaller::agent);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "任务频率 1 分钟低于最小阈值 5 分钟。");
  EXPECT_TRUE(testing::task_world::same_kestrix_records(world.store(), before));
  EXPECT_TRUE(world.app.events().empty());
}

TEST(KestrixTaskUpdate, AdministratorExemptionCountsOnlyFromTheFrontEnd) {
  TaskWorld world(tasks_store());
  world.change([](store::AppStore& store) {
    for (auto& definition : store.kestrix_job_definitions) definition.creator_mode = "admin";
  });
  const Json request = update_request({{"intervalMinutes", 2}});

  auto from_agent = handle_task_update(world.app, world.state, request, ChannelCaller::agent);
  ASSERT_FALSE(from_agent);
  EXPECT_EQ(from_agent.error().message(), "任务频率 2 分钟低于最小阈值 5 分钟。");

  auto from_user = handle_task_update(world.app, world.state, request, ChannelCaller::front_end);
  ASSERT_TRUE(from_user) << from_user.error();
  EXPECT_EQ(world.store().kestrix_state.scheduled_tasks[0].interval_minutes, 2);
}

TEST(KestrixTaskUpdate, RefusalsLeaveTheStoreAlone) {
  store::AppStore store = tasks_store();
  store.kestrix_job_definitions.push_back(testing::task_world::draft_definition("taskdraft-1"));
  TaskWorld world(std::move(store));
  world.change([](store::AppStore& current) {
    auto orphan = *std::ranges::find(current.kestrix_job_definitions, std::string(kScheduledId),
                                     &runtime_records::KestrixJobDefinitionRecord::id);
    orphan.id = "orphan-scheduled";
    orphan.source_task_id = "gone";
    current.kestrix_job_definitions.push_back(orphan);
    orphan.id = "orphan-long";
    orphan.source_kind = "long_cycle";
    current.kestrix_job_definitions.push_back(orphan);
    orphan.id = "no-source";
    orphan.source_kind = "manual";
    current.kestrix_job_definitions.push_back(orphan);
  });
  const store::AppStore before = world.store();
  world.app.clear();

  struct Case {
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"reason", "r"}}, "jobDefinitionId is required"},
      {Json{{"jobDefinitionId", "  "}, {"reason", "r"}}, "jobDefinitionId is required"},
      {Json{{"jobDefinitionId", kScheduledId}, {"reason", " "}}, "reason is required"},
      {update_request(nullptr, "missing"), "任务定义不存在"},
      {update_request({{"name", "x"}}, "taskdraft-1"), "草稿任务请重新 preview/create/confirm，不支持直接 update"},
      {update_request(nullptr, "orphan-scheduled"), "定时任务源记录不存在"},
      {update_request(nullptr, "orphan-long"), "长周期任务源记录不存在"},
      {update_request(nullptr, "no-source"), "当前任务定义没有可更新的 source"},
      {update_request("weekly"), "请求参数 `patch` 应为对象"},
      {Json{{"jobDefinitionId", kScheduledId}, {"reason", 5}}, "请求参数 `reason` 应为文本"},
      {update_request({{"mode", "fortnightly"}}), "不支持的调度模式: fortnightly"},
  };
  for (const Case& c : cases) {
    auto answer = handle_task_update(world.app, world.state, c.payload, ChannelCaller::front_end);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error().message(), c.error) << c.payload;
  }
  EXPECT_TRUE(testing::task_world::same_kestrix_records(world.store(), before));
  EXPECT_TRUE(world.app.events().empty());

  world.poison();
  auto poisoned = handle_task_update(world.app, world.state, update_request(), ChannelCaller::front_end);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "状态锁已损坏");
}

TEST(KestrixTaskUpdate, IntentFromDefinitionReadsTheSourceAndPayload) {
  store::AppStore store = tasks_store();
  job_definitions::sync_kestrix_job_definitions(store);
  auto& definition = store.kestrix_job_definitions.back();
  ASSERT_EQ(definition.source_kind, "scheduled");
  definition.payload = "not an object";
  definition.agent_intent_ref.reset();
  definition.owner_scope.reset();

  auto intent = vantor::kestrix::task_control::intent_from_definition(store, definition);
  ASSERT_TRUE(intent) << intent.error();
  EXPECT_EQ(intent->kind, "scheduled");
  EXPECT_EQ(intent->intent, "");
  EXPECT_EQ(intent->owner_scope, "manual:kestrix");
  EXPECT_EQ(intent->action_type, "kestrix_prompt");
  EXPECT_EQ(intent->goal, std::nullopt);
  EXPECT_EQ(intent->risk_rationale, std::nullopt);
  EXPECT_EQ(intent->metadata, std::nullopt);
  EXPECT_EQ(intent->prompt, "Summarise the news");
  EXPECT_EQ(intent->interval_minutes, 60);
  EXPECT_EQ(intent->objective, std::nullopt);
}

}  // namespace task_update_test
}  // namespace vantor::commands::kestrix_task_control
