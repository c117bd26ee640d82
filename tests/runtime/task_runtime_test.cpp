/*
 * Follows a runtime task from an intent route to a stored, running record. create_runtime_task
 * turns the route into a task with a node graph and a first checkpoint, and store_runtime_task
 * also appends it to the store with a trace. The marking and recording calls then change that task
 * in place, while record_runtime_node and record_runtime_checkpoint also append to a list owned by
 * the caller. Role selection is tested apart from this, on raw JSON routes. Times come from the
 * real clock, so the timing test sleeps between calls.
 */
#include "runtime/task_runtime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "record_io/codec.h"
#include "store/app_store.h"

namespace vantor::runtime::task_runtime {
namespace {

using runtime_records::IntentRoute;

// The fixed texts matter: later tests expect this intent, role and reasoning to turn up in the
// task, its checkpoint and its trace. The two flags are what decide the graph's size.
IntentRoute task_route(bool multi_agent, bool long_running) {
  IntentRoute route;
  route.intent = "manuscript_creation";
  route.recommended_role = "copywriter";
  route.requires_multi_agent = multi_agent;
  route.requires_long_running_task = long_running;
  route.reasoning = "because";
  return route;
}

std::vector<std::string> graph_ids(const runtime_records::RuntimeTask& task) {
  std::vector<std::string> ids;
  for (const auto& node : task.graph) ids.push_back(node.id);
  return ids;
}

// Either flag alone is enough for the long graph. It puts three nodes between retrieve and
// execute_tools, so execute_tools is at index 2 in the short graph and index 5 in the long one.
TEST(RuntimeTaskGraph, StandardGraphHasFourOrSevenNodes) {
  const std::vector<std::string> four = {"plan", "retrieve", "execute_tools", "save_artifact"};
  const std::vector<std::string> seven = {"plan",   "retrieve",      "spawn_agents", "handoff",
                                          "review", "execute_tools", "save_artifact"};
  EXPECT_EQ(graph_ids(create_runtime_task("manual", "pending", "chat", std::nullopt, std::nullopt,
                                          task_route(false, false), std::nullopt)),
            four);
  EXPECT_EQ(graph_ids(create_runtime_task("manual", "pending", "chat", std::nullopt, std::nullopt,
                                          task_route(true, false), std::nullopt)),
            seven);
  auto task = create_runtime_task("manual", "pending", "chat", std::nullopt, std::nullopt, task_route(false, true),
                                  std::nullopt);
  EXPECT_EQ(graph_ids(task), seven);
  EXPECT_EQ(task.graph[2].title, "Spawn Agents");
  EXPECT_EQ(task.graph[5].title, "Execute");
  for (const auto& node : task.graph) {
    EXPECT_EQ(node.status, "pending");
    EXPECT_EQ(node.id, node.type);
  }
}

TEST(RuntimeTaskGraph, NewTaskCopiesTheRouteAndHasOneRouteCheckpoint) {
  auto route = task_route(false, false);
  auto task = create_runtime_task("manual", "pending", "chat", "session-1", "goal text", route, std::nullopt);
  EXPECT_TRUE(task.id.starts_with("task-"));
  EXPECT_EQ(task.intent, "manuscript_creation");
  EXPECT_EQ(task.role_id, "copywriter");
  EXPECT_EQ(task.current_node, "plan");
  EXPECT_EQ(task.route, route);
  EXPECT_FALSE(task.metadata);
  EXPECT_FALSE(task.started_at);
  // Both stamps must be equal on a new task, which two separate clock readings could not
  // guarantee.
  EXPECT_EQ(task.created_at, task.updated_at);
  ASSERT_EQ(task.checkpoints.size(), 1u);
  EXPECT_EQ(task.checkpoints[0].type, "route");
  EXPECT_EQ(task.checkpoints[0].node_id, "plan");
  EXPECT_EQ(task.checkpoints[0].summary, "because");
  // The checkpoint carries the whole route as JSON, while its summary is the route's reasoning.
  EXPECT_EQ(task.checkpoints[0].payload, route.into_value());
  EXPECT_EQ(record_io::to_value(task)["metadata"], nullptr);
}

TEST(RuntimeTaskGraph, StoreAppendsOneTaskAndItsCreatedTrace) {
  store::AppStore store;
  // A task already in the store shows that storing appends: the old one stays and the new one
  // lands at the back.
  runtime_records::RuntimeTask old_task;
  old_task.id = "task-old";
  store.runtime_tasks.push_back(old_task);
  auto task = store_runtime_task(store, "kestrix_orchestration", "kestrix", std::nullopt, "goal",
                                 task_route(false, false), Json{{"k", 1}});
  ASSERT_EQ(store.runtime_tasks.size(), 2u);
  EXPECT_EQ(store.runtime_tasks.back(), task);
  EXPECT_EQ(task.status, "pending");
  ASSERT_EQ(store.runtime_task_traces.size(), 1u);
  const auto& trace = store.runtime_task_traces[0];
  EXPECT_EQ(trace.task_id, task.id);
  EXPECT_EQ(trace.event_type, "created");
  // The created event concerns the task as a whole, so it names no node.
  EXPECT_FALSE(trace.node_id);
  // Comparing text pins the payload exactly: keys in alphabetical order, the route nested whole,
  // and no sign of the metadata {"k":1} that was passed in.
  EXPECT_EQ(dump_compact(*trace.payload),
            R"({"goal":"goal","intent":"manuscript_creation","roleId":"copywriter","route":)" +
                dump_compact(task_route(false, false).into_value()) + R"(,"runtimeMode":"kestrix"})");
}

TEST(RuntimeTaskGraph, NodeTimesAndRecordedChanges) {
  auto task = create_runtime_task("manual", "pending", "chat", std::nullopt, std::nullopt, task_route(false, false),
                                  std::nullopt);
  // Marking the task running also starts the node that current_node names, here plan at graph[0].
  mark_task_running(task, "starting");
  EXPECT_EQ(task.status, "running");
  ASSERT_TRUE(task.started_at);
  const auto first_start = *task.started_at;
  EXPECT_EQ(task.graph[0].status, "running");
  EXPECT_EQ(task.graph[0].summary, "starting");
  const auto plan_start = task.graph[0].started_at;
  ASSERT_TRUE(plan_start);

  // The pause lets a millisecond clock move on; without it the strict greater-than check below
  // could meet two equal stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  mark_task_running(task, "again");
  // Start times are set once and survive a second call, whereas updated_at moves forward.
  EXPECT_EQ(task.started_at, first_start);
  EXPECT_GT(task.updated_at, first_start);
  EXPECT_EQ(task.graph[0].started_at, plan_start);

  std::vector<RuntimeNodeChange> changes;
  record_runtime_node(task.graph, changes, "retrieve", "completed", std::nullopt, "oops");
  const auto first_completion = task.graph[1].completed_at;
  ASSERT_TRUE(first_completion);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Completing a node again renews completed_at, unlike a start time, and fills in the summary
  // that the first call left absent.
  record_runtime_node(task.graph, changes, "retrieve", "completed", "done", std::nullopt);
  EXPECT_GT(*task.graph[1].completed_at, *first_completion);
  EXPECT_EQ(task.graph[1].summary, "done");
  EXPECT_EQ(task.graph[1].error, "oops");  // an absent error keeps the old one

  record_runtime_node(task.graph, changes, "execute_tools", "cancelled", std::nullopt, std::nullopt);
  // A node cancelled before it ever ran gets neither a start nor a completion time.
  EXPECT_FALSE(task.graph[2].started_at);
  EXPECT_FALSE(task.graph[2].completed_at);

  const auto before = task.graph;
  // An unknown node id leaves the graph alone, yet the change is still listed. That makes four:
  // two for retrieve, one for execute_tools and this one.
  record_runtime_node(task.graph, changes, "no-such-node", "failed", "x", std::nullopt);
  EXPECT_EQ(task.graph, before);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes.back(), (RuntimeNodeChange{"no-such-node", "failed", "x", std::nullopt}));

  std::vector<SavedRuntimeCheckpoint> saved;
  const auto updated = task.updated_at;
  record_runtime_checkpoint(task, saved, runtime_records::RuntimeCheckpoint::create("review", "review", "ok", Json{{"a", 1}}));
  // The route checkpoint from creation plus this one make two, while the caller's list holds just
  // the new one.
  EXPECT_EQ(task.checkpoints.size(), 2u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (SavedRuntimeCheckpoint{"review", "ok", Json{{"a", 1}}}));
  // Recording a checkpoint does not move updated_at, unlike marking the task running.
  EXPECT_EQ(task.updated_at, updated);
}

TEST(RuntimeTaskGraph, RoleSequenceForRoute) {
  struct Case {
    const char* route;
    std::vector<std::string> roles;
  };
  // A known intent wins over recommendedRole and is trimmed first, so " memory_maintenance "
  // matches, but case counts: "Automation" falls through to the recommended copywriter. A blank or
  // non-text role, or a route that is not an object, ends at planner alone.
  const std::vector<Case> cases = {
      {R"({"intent":"automation","recommendedRole":"copywriter"})", {"planner", "ops-coordinator", "reviewer"}},
      {R"({"intent":" memory_maintenance "})", {"planner", "ops-coordinator", "reviewer"}},
      {R"({"intent":"cover_generation"})", {"planner", "researcher", "image-director", "reviewer"}},
      {R"({"intent":"advisor_persona"})", {"planner", "researcher", "copywriter", "reviewer"}},
      {R"({"intent":"knowledge_retrieval"})", {"planner", "researcher", "reviewer"}},
      {R"({"intent":"Automation","recommendedRole":"copywriter"})", {"copywriter"}},
      {R"({"recommendedRole":"  "})", {"planner"}},
      {R"({"intent":"direct_answer","recommendedRole":5})", {"planner"}},
      {R"([])", {"planner"}},
  };
  for (const auto& c : cases) EXPECT_EQ(role_sequence_for_route(Json::parse(c.route)), c.roles) << c.route;
}

}  // namespace
}  // namespace vantor::runtime::task_runtime
