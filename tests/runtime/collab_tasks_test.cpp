#include "runtime/collab_runtime/tasks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace tasks_test {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabTaskRecord;

store::AppStore team_store() {
  store::AppStore store;
  for (const char* id : {"s1", "s2"}) {
    store.collab_sessions.push_back({});
    store.collab_sessions.back().id = id;
  }
  for (auto [id, session] : {std::pair{"m1", "s1"}, std::pair{"m2", "s1"}, std::pair{"m3", "s2"}}) {
    CollabMemberRecord member;
    member.id = id;
    member.session_id = session;
    member.display_name = std::string("member ") + id;
    store.collab_members.push_back(member);
  }
  return store;
}

// The operations as the channels reach them: the payload read into its request first.
Result<CollabTaskRecord> create_task(store::AppStore& store, const Json& payload) {
  auto request = read_collab_task_create_request(payload);
  if (!request) return fail(std::move(request.error()));
  return create_collab_task(store, *request);
}

Result<CollabTaskRecord> update_task(store::AppStore& store, const Json& payload) {
  auto request = read_collab_task_update_request(payload);
  if (!request) return fail(std::move(request.error()));
  return update_collab_task(store, *request);
}

Result<CollabTaskRecord> pin_task(store::AppStore& store, const Json& payload) {
  auto request = read_collab_task_pin_request(payload);
  if (!request) return fail(std::move(request.error()));
  return pin_collab_task_session(store, *request);
}

CollabTaskRecord created(store::AppStore& store, Json payload) {
  auto task = create_task(store, payload);
  EXPECT_TRUE(task) << task.error();
  return task ? *task : CollabTaskRecord{};
}

const CollabTaskRecord& stored_task(const store::AppStore& store, const std::string& id) {
  return *std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                       [&](const CollabTaskRecord& task) { return task.id == id; });
}

bool plan_names(const store::AppStore& store, std::string_view member_id, std::string_view task_id) {
  for (const CollabMemberRecord& member : store.collab_members) {
    if (member.id != member_id || !member.metadata || !member.metadata->contains("memberTaskPlan")) continue;
    for (const Json& entry : member.metadata->at("memberTaskPlan").at("tasks")) {
      if (entry.at("taskId") == task_id) return true;
    }
  }
  return false;
}

TEST(CollabTasksCreate, RefusesBadReferencesAndStoresNothing) {
  store::AppStore store = team_store();
  const std::string other = created(store, Json{{"sessionId", "s2"}}).id;
  struct Case {
    Json payload;
    std::string_view error;
  };
  for (const auto& [payload, error] : {
           Case{Json{{"sessionId", "  "}}, "缺少 sessionId"},
           Case{Json{{"sessionId", "nope"}}, "协作会话不存在"},
           Case{Json{{"sessionId", "s1"}, {"memberId", "m3"}}, "协作成员不存在或不属于该会话"},
           Case{Json{{"sessionId", "s1"}, {"reviewerMemberId", "m3"}}, "协作成员不存在或不属于该会话"},
           Case{Json{{"sessionId", "s1"}, {"memberId", "m1"}, {"reviewerMemberId", "m1"}}, "任务负责人不能同时作为 reviewer"},
           Case{Json{{"sessionId", "s1"}, {"dependsOnTaskIds", Json::array({other})}}, "协作任务不存在或不属于该会话"},
       }) {
    EXPECT_EQ(create_task(store, payload).error().message(), error) << payload;
  }
  EXPECT_EQ(store.collab_tasks.size(), 1u);
}

TEST(CollabTasksCreate, FillsDefaultsAndReadsThePayloadRules) {
  store::AppStore store = team_store();
  const CollabTaskRecord plain = created(store, Json{{"sessionId", "s1"}});
  EXPECT_EQ(plain.status, "todo");
  EXPECT_EQ(plain.task_type, "work");
  EXPECT_EQ(plain.source, "user_board");
  EXPECT_EQ(plain.priority, 0);
  EXPECT_EQ(plain.attempt, 1);
  EXPECT_EQ(plain.max_attempts, 1);
  EXPECT_EQ(plain.objective, "执行协作任务");
  EXPECT_EQ(plain.title, "执行协作任务");
  EXPECT_EQ(plain.description, "执行协作任务");
  EXPECT_FALSE(plain.metadata || plain.result_summary || plain.started_at || plain.completed_at);
  EXPECT_EQ(plain.created_at, plain.updated_at);
  EXPECT_EQ(store.collab_sessions[0].updated_at, plain.created_at);

  const CollabTaskRecord goal = created(store, Json{{"sessionId", "s1"}, {"goal", " write it "}});
  EXPECT_EQ(goal.objective, "write it");
  EXPECT_EQ(goal.title, "write it");
  EXPECT_EQ(goal.description, "write it");

  const std::string long_objective = "  " + std::string(54, 'a') + "  " + std::string(44, 'b');
  const CollabTaskRecord numbers = created(store, Json{{"sessionId", "s1"},
                                                       {"objective", long_objective},
                                                       {"progressPercent", 150},
                                                       {"attempt", -3},
                                                       {"metadata", nullptr}});
  EXPECT_EQ(numbers.title, std::string(54, 'a'));
  EXPECT_EQ(numbers.progress_percent, 100);
  EXPECT_EQ(numbers.priority, 0);
  EXPECT_EQ(numbers.attempt, 1);
  EXPECT_FALSE(numbers.metadata);
  EXPECT_EQ(created(store, Json{{"sessionId", "s1"}, {"progressPercent", -5}}).progress_percent, 0);
  // A value of another kind is no value: the defaults stand.
  const auto odd = created(store, Json{{"sessionId", "s1"}, {"priority", 2.5}, {"metadata", "text"}, {"title", 3}});
  EXPECT_EQ(odd.priority, 0);
  EXPECT_FALSE(odd.metadata);
  EXPECT_EQ(odd.title, "执行协作任务");
  EXPECT_EQ(create_task(store, Json{{"sessionId", 1}}).error().message(), "缺少 sessionId");
}

TEST(CollabTasksCreate, TasksOfOneMillisecondGetDistinctIds) {
  store::AppStore store = team_store();
  ScopedClockPin pin(1700000000123);
  EXPECT_EQ(created(store, Json{{"sessionId", "s1"}}).id, "collab-task-1700000000123");
  EXPECT_EQ(created(store, Json{{"sessionId", "s1"}}).id, "collab-task-1700000000123-1");
  store.collab_tasks.erase(store.collab_tasks.begin());
  // The first free id is taken, whatever came later.
  EXPECT_EQ(created(store, Json{{"sessionId", "s1"}}).id, "collab-task-1700000000123");
  EXPECT_EQ(created(store, Json{{"sessionId", "s1"}}).id, "collab-task-1700000000123-2");
}

TEST(CollabTasksLinks, DependentsBecomeReadyWhenAllTheyWaitForIsCompleted) {
  store::AppStore store = team_store();
  const std::string a = created(store, Json{{"sessionId", "s1"}}).id;
  const CollabTaskRecord b =
      created(store, Json{{"sessionId", "s1"},
                          {"dependsOnTaskIds", Json::array({a})},
                          {"blockedByTaskIds", Json::array({a, "X"})}});
  EXPECT_EQ(b.status, "todo");
  EXPECT_EQ(stored_task(store, a).blocks_task_ids, std::vector<std::string>{b.id});
  const CollabTaskRecord ready_peer =
      created(store, Json{{"sessionId", "s1"}, {"status", "queued"}, {"dependsOnTaskIds", Json::array({a})}});

  for (const char* status : {"claimed", "running"}) {
    ASSERT_TRUE(update_task(store, Json{{"taskId", a}, {"status", status}}));
    EXPECT_EQ(stored_task(store, b.id).status, "todo");
  }
  ASSERT_TRUE(update_task(store, Json{{"taskId", a}, {"status", "completed"}}));
  EXPECT_EQ(stored_task(store, b.id).status, "ready");
  EXPECT_EQ(stored_task(store, b.id).blocked_by_task_ids, std::vector<std::string>{"X"});
  EXPECT_EQ(stored_task(store, ready_peer.id).status, "queued");

  // A task created on completed work starts ready; one without dependencies never does.
  const CollabTaskRecord late =
      created(store, Json{{"sessionId", "s1"}, {"status", "backlog"}, {"dependsOnTaskIds", Json::array({a})}});
  EXPECT_EQ(late.status, "ready");

  // "blocksTaskIds" is derived: a claim on a task of the session that does not depend on
  // this one goes, an id of no task stays.
  const CollabTaskRecord c =
      created(store, Json{{"sessionId", "s1"}, {"blocksTaskIds", Json::array({b.id, "elsewhere"})}});
  EXPECT_EQ(c.blocks_task_ids, std::vector<std::string>{"elsewhere"});
  ASSERT_TRUE(update_task(store, Json{{"taskId", b.id}, {"dependsOnTaskIds", Json::array()}}));
  EXPECT_EQ(stored_task(store, a).blocks_task_ids, (std::vector<std::string>{ready_peer.id, late.id}));
  // A task of another session cannot be named; a task may name itself and then waits forever.
  EXPECT_EQ(update_task(store, Json{{"taskId", b.id}, {"dependsOnTaskIds", Json::array({"nope"})}}).error().message(),
            "协作任务不存在或不属于该会话");
  const std::string self = created(store, Json{{"sessionId", "s1"}}).id;
  ASSERT_TRUE(update_task(store, Json{{"taskId", self}, {"dependsOnTaskIds", Json::array({self, a})}}));
  EXPECT_EQ(stored_task(store, self).status, "todo");
}

TEST(CollabTasksUpdate, ChecksTheStatusRuleAndPatchesKeyByKey) {
  store::AppStore store = team_store();
  const CollabTaskRecord task = created(store, Json{{"sessionId", "s1"},
                                                    {"memberId", "m1"},
                                                    {"leaseExpiresAt", 99},
                                                    {"dueAt", 7},
                                                    {"metadata", Json{{"keep", 1}, {"drop", 2}}}});
  EXPECT_EQ(update_task(store, Json{{"taskId", task.id}, {"status", "completed"}}).error().message(),
            "非法任务状态变更：todo -> completed");
  EXPECT_EQ(update_task(store, Json::object()).error().message(), "缺少 taskId");
  EXPECT_EQ(update_task(store, Json{{"taskId", "nope"}}).error().message(), "协作任务不存在");
  EXPECT_EQ(update_task(store, Json{{"taskId", task.id}, {"reviewerMemberId", "m1"}}).error().message(),
            "任务负责人不能同时作为 reviewer");
  EXPECT_EQ(stored_task(store, task.id), task);

  // Only the reviewer given in the patch is compared.
  ASSERT_TRUE(update_task(store, Json{{"taskId", task.id}, {"reviewerMemberId", "m2"}}));
  ASSERT_TRUE(update_task(store, Json{{"taskId", task.id}, {"memberId", "m2"}}));
  EXPECT_TRUE(plan_names(store, "m2", task.id));
  EXPECT_FALSE(plan_names(store, "m1", task.id));

  auto patched = update_task(store, Json{{"taskId", task.id},
                                                {"memberId", nullptr},
                                                {"leaseExpiresAt", nullptr},
                                                {"dueAt", nullptr},
                                                {"metadata", Json{{"new", true}}}});
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_FALSE(patched->member_id);
  EXPECT_FALSE(plan_names(store, "m2", task.id));
  EXPECT_FALSE(patched->lease_expires_at);
  EXPECT_EQ(patched->due_at, 7);
  EXPECT_EQ(patched->priority, 0);
  EXPECT_EQ(patched->metadata, (Json{{"new", true}}));
  // A priority of another kind leaves the field; a text of another kind sent for a field
  // that can be cleared clears it, and a list of another kind empties the list.
  auto odd = update_task(store, Json{{"taskId", task.id}, {"priority", 2.5}, {"workDir", 5}, {"blockedByTaskIds", "x"}});
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->priority, 0);
  EXPECT_FALSE(odd->work_dir);
  EXPECT_TRUE(odd->blocked_by_task_ids.empty());

  for (const char* status : {"claimed", "completed"}) ASSERT_TRUE(update_task(store, Json{{"taskId", task.id}, {"status", status}}));
  const std::int64_t first_close = *stored_task(store, task.id).completed_at;
  auto again = update_task(store, Json{{"taskId", task.id}, {"status", "completed"}});
  ASSERT_TRUE(again);
  EXPECT_GE(*again->completed_at, first_close);
}

TEST(CollabTasksUpdate, AMembersSixthActiveTaskIsRefused) {
  store::AppStore store = team_store();
  for (int i = 0; i < 5; ++i) created(store, Json{{"sessionId", "s1"}, {"memberId", "m1"}, {"status", "running"}});
  EXPECT_EQ(create_task(store, Json{{"sessionId", "s1"}, {"memberId", "m1"}, {"status", "running"}}).error().message(),
            "成员 member m1 的后台执行线程已满：5/5");
  const std::string waiting = created(store, Json{{"sessionId", "s1"}, {"memberId", "m1"}}).id;
  EXPECT_EQ(update_task(store, Json{{"taskId", waiting}, {"status", "running"}}).error().message(),
            "成员 member m1 的后台执行线程已满：5/5");
  // A running task set to running again does not count against itself.
  EXPECT_TRUE(update_task(store, Json{{"taskId", store.collab_tasks[0].id}, {"status", "running"}}));
}

TEST(CollabTasksList, SortsByPriorityThenAgeAndFillsDefaultsOnCopies) {
  store::AppStore store = team_store();
  for (auto [id, priority, created_at] : {std::tuple{"low", 1, 1}, std::tuple{"old", 5, 1}, std::tuple{"new", 5, 9},
                                          std::tuple{"same", 5, 9}}) {
    CollabTaskRecord task;
    task.id = id;
    task.session_id = "s1";
    task.priority = priority;
    task.created_at = created_at;
    store.collab_tasks.push_back(task);
  }
  std::vector<std::string> order;
  for (const CollabTaskRecord& task : list_collab_tasks(store, "s1")) {
    order.push_back(task.id);
    EXPECT_EQ(task.status, "todo");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"old", "new", "same", "low"}));
  EXPECT_EQ(store.collab_tasks[0].status, "");
  EXPECT_TRUE(list_collab_tasks(store, "S1").empty());
}

TEST(CollabTasksPin, SetsTheResumeIdOrWorkDir) {
  store::AppStore store = team_store();
  const std::string id = created(store, Json{{"sessionId", "s1"}}).id;
  EXPECT_EQ(pin_task(store, Json{{"taskId", id}}).error().message(), "缺少 sessionResumeId 或 workDir");
  EXPECT_EQ(pin_task(store, Json{{"taskId", "x"}, {"workDir", "/w"}}).error().message(), "协作任务不存在");
  auto pinned = pin_task(store, Json{{"taskId", id}, {"agentSessionId", " a1 "}});
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->session_resume_id, "a1");
  EXPECT_FALSE(pinned->work_dir);
}

}  // namespace tasks_test
}  // namespace vantor::runtime::collab_runtime
