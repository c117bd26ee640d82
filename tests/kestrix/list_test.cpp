/*
 * Checks how a list request is read and how the stored task definitions are answered for it. A
 * test seeds an AppStore, wraps it in a TaskWorld and hands that world's state to
 * handle_task_list, with a request that is either parsed from JSON or left at its defaults. Wrong
 * kinds are refused while parsing, before the store is involved; a damaged lock shows up only in
 * the handler. Expected ids depend on list_store, whose three timestamps settle the order.
 */
#include "kestrix/list.h"

#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/task_world.h"

namespace vantor::kestrix::task_control {
namespace task_list_test {

using testing::task_world::execution;
using testing::task_world::TaskWorld;

// A synced scheduled task's definition, a draft of another owner and a definition
// without source or owner, in that order by updatedAt.
store::AppStore list_store() {
  // Only the task is stored for "s1", not its definition; the tests find that definition at index
  // 0 once the TaskWorld stands.
  store::AppStore store;
  store.kestrix_state.scheduled_tasks.push_back(testing::task_world::scheduled_task("s1"));
  auto team = testing::task_world::draft_definition("taskdraft-1");
  team.owner_scope = "team-a";
  team.updated_at = "1600000000000";
  store.kestrix_job_definitions.push_back(team);
  auto unscoped = testing::task_world::draft_definition("unscoped");
  unscoped.requires_confirmation = false;
  // With neither a draft id nor a need for confirmation, this entry must stay listed when
  // includeDrafts is false.
  unscoped.draft_id.reset();
  unscoped.owner_scope.reset();
  unscoped.payload = Json::array();
  unscoped.updated_at = "1500000000000";
  store.kestrix_job_definitions.push_back(unscoped);
  return store;
}

// Keeps the order of the answer, so comparing the result checks the sorting as well as the
// filtering.
std::vector<std::string> listed_ids(const Json& answer) {
  std::vector<std::string> ids;
  for (const Json& item : answer["items"]) ids.push_back(item["definitionId"].get<std::string>());
  return ids;
}

TEST(KestrixTaskList, FiltersByOwnerScopeAndDrafts) {
  TaskWorld world(list_store());
  struct Case {
    Json payload;
    std::vector<std::string> ids;
  };
  // A null payload, a null member and a blank scope all mean "no filter". A scope is trimmed, so "
  // team-a " matches, but its case counts, so "Team-A" matches nothing. Both filters apply
  // together: team-a owns only a draft, which leaves an empty list and still a success.
  const std::vector<Case> cases = {
      {nullptr, {"jobdef-scheduled-s1", "taskdraft-1", "unscoped"}},
      {Json{{"includeDrafts", false}}, {"jobdef-scheduled-s1", "unscoped"}},
      {Json{{"includeDrafts", nullptr}, {"ownerScope", nullptr}}, {"jobdef-scheduled-s1", "taskdraft-1", "unscoped"}},
      {Json{{"ownerScope", "  "}}, {"jobdef-scheduled-s1", "taskdraft-1", "unscoped"}},
      {Json{{"ownerScope", " team-a "}}, {"taskdraft-1"}},
      {Json{{"ownerScope", "team-a"}, {"includeDrafts", false}}, {}},
      {Json{{"ownerScope", "Team-A"}}, {}},
  };
  for (const Case& c : cases) {
    auto request = read_kestrix_task_list_request(c.payload);
    ASSERT_TRUE(request) << request.error();
    auto answer = handle_task_list(world.state, *request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(listed_ids(*answer), c.ids) << c.payload;
    EXPECT_EQ((*answer)["count"], c.ids.size());
    EXPECT_EQ((*answer)["success"], true);
  }
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"includeDrafts", "false"}}, "请求参数 `includeDrafts` 应为布尔值"},
           {Json{{"ownerScope", 3}}, "请求参数 `ownerScope` 应为文本"},
           {Json("not an object"), "请求参数应为 JSON 对象"}}) {
    auto refused = read_kestrix_task_list_request(payload);
    ASSERT_FALSE(refused) << payload;
    EXPECT_EQ(refused.error().message(), error);
  }
}

TEST(KestrixTaskList, ItemsCarryDefinitionAndPayloadFields) {
  TaskWorld world(list_store());
  // An ASSERT inside this lambda leaves only the lambda, not the test. If index 0 were another
  // definition, the payload edits would be skipped and the checks below would fail too.
  world.change([](store::AppStore& store) {
    ASSERT_EQ(store.kestrix_job_definitions[0].source_task_id, "s1");
    store.kestrix_job_definitions[0].payload["cooldown"] = {{"state", "active"}};
    store.kestrix_job_definitions[0].payload["goal"] = 7;
  });
  auto answer = handle_task_list(world.state, {});
  ASSERT_TRUE(answer) << answer.error();
  const Json& scheduled = (*answer)["items"][0];
  // Pins the full member count, so a field added to or dropped from an item must be changed here
  // as well.
  EXPECT_EQ(scheduled.size(), 37u);
  EXPECT_EQ(scheduled["cooldown"], (Json{{"state", "active"}}));
  EXPECT_EQ(scheduled["goal"], 7);
  EXPECT_EQ(scheduled["prompt"], "Summarise the news");
  EXPECT_EQ(scheduled["intervalMinutes"], 60);
  EXPECT_EQ(scheduled["sourceKind"], "scheduled");
  EXPECT_EQ(scheduled["sourceTaskId"], "s1");
  // An unset value is answered as a null member, not left out; a const Json must not be indexed
  // with a key it lacks.
  EXPECT_EQ(scheduled["lastUpdatedReason"], nullptr);
  EXPECT_EQ(scheduled["latestExecution"], nullptr);

  const Json& draft = (*answer)["items"][1];
  EXPECT_EQ(draft["requiresConfirmation"], true);
  EXPECT_EQ(draft["draftId"], "taskdraft-1");
  EXPECT_EQ(draft["enabled"], false);

  const Json& unscoped = (*answer)["items"][2];
  EXPECT_EQ(unscoped["sourceKind"], nullptr);
  EXPECT_EQ(unscoped["ownerScope"], nullptr);
  EXPECT_EQ(unscoped["goal"], nullptr);  // the payload is not an object
  EXPECT_EQ(unscoped["actionType"], nullptr);
}

TEST(KestrixTaskList, LatestExecutionIsTheGreatestUpdatedAtText) {
  store::AppStore store = list_store();
  // Derives the run id from the record's id, so "a" must come back with "run-a".
  auto with_run = [](std::string id, std::string definition, std::string updated_at) {
    auto record = execution(std::move(id), std::move(definition), "succeeded", std::move(updated_at));
    record.attempt_no = 2;
    record.run_id = "run-" + record.id;
    return record;
  };
  // "a" and "b" differ in text order and number order, "c" and "d" tie, and "e" names a definition
  // that is not in the list and must not show up under another one.
  store.kestrix_job_executions = {with_run("a", "jobdef-scheduled-s1", "999"),
                                  with_run("b", "jobdef-scheduled-s1", "1000"),
                                  with_run("c", "unscoped", "5"), with_run("d", "unscoped", "5"),
                                  with_run("e", "elsewhere", "9999")};
  TaskWorld world(std::move(store));
  auto answer = handle_task_list(world.state, {});
  ASSERT_TRUE(answer) << answer.error();
  // Compared as texts, "999" is newer than "1000".
  EXPECT_EQ((*answer)["items"][0]["latestExecution"],
            (Json{{"attemptNo", 2},
                  {"executionId", "a"},
                  {"lastError", nullptr},
                  {"lastHeartbeatAt", nullptr},
                  {"retryBucket", nullptr},
                  {"runId", "run-a"},
                  {"scheduledForAt", nullptr},
                  {"status", "succeeded"},
                  {"updatedAt", "999"}}));
  EXPECT_EQ((*answer)["items"][1]["latestExecution"], nullptr);
  // On equal texts the one stored later wins.
  EXPECT_EQ((*answer)["items"][2]["latestExecution"]["executionId"], "d");
}

TEST(KestrixTaskList, EmptyStoreAndDamagedLock) {
  TaskWorld world{store::AppStore{}};
  auto empty = handle_task_list(world.state, {});
  ASSERT_TRUE(empty) << empty.error();
  // Compares the whole object, so an empty list may carry no further members.
  EXPECT_EQ(*empty, (Json{{"count", 0}, {"items", Json::array()}, {"success", true}}));
  // The same world has just answered, so the failure below comes from the lock alone.
  world.poison();
  auto poisoned = handle_task_list(world.state, {});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "状态锁已损坏");
}

}  // namespace task_list_test
}  // namespace vantor::kestrix::task_control
