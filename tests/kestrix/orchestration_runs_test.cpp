/*
 * Checks how a confirmed orchestration request becomes a runtime task and a team of collaboration
 * records. read_kestrix_orchestration_run_request parses the payload and refuses it without a goal
 * or a confirmation; create_kestrix_orchestration_run checks the confirmation again and stores the
 * task, session, members and tasks. The team tests skip both and call create_kestrix_team_records
 * on small hand-made plans, inside with_store_mut, because that function changes the store it is
 * given. A failure there does not undo what was already added.
 */
#include "kestrix/orchestration_runs.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "runtime/kestrix_orchestration/agent_registry.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::kestrix {
namespace orchestration_runs_test {

namespace ko = runtime::kestrix_orchestration;
using ko::KestrixAgentId;

// The order of the members matters: state takes its path from home, so home must be built first,
// and it is destroyed last.
struct RunWorld {
  testing::TempHome home;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  store::AppStore store() {
    // The lambda returns by value, so the caller gets a snapshot that later runs do not change.
    return *persistence::with_store(state, [](const store::AppStore& current) { return current; });
  }
};

ko::KestrixTaskNode plan_node(std::string id, KestrixAgentId agent) {
  ko::KestrixTaskNode node;
  // Copied, not moved, because the title on the next line still needs the id.
  node.id = id;
  node.title = "Node " + id;
  node.agent_id = agent;
  node.skill_ids = {"xhs.topic_brief", "xhs.copy"};
  node.output_schema = "SomeOutput";
  return node;
}

// A plan of the given nodes and edges with the registry's fifteen agents.
ko::KestrixOrchestrationPlan small_plan(std::vector<ko::KestrixTaskNode> nodes,
                                        std::vector<std::pair<std::string, std::string>> edges) {
  ko::KestrixOrchestrationPlan plan;
  plan.run_id = "kestrix-run-1";
  plan.graph.id = "graph-1";
  plan.graph.goal = "写一篇笔记";
  plan.graph.nodes = std::move(nodes);
  // Edges are taken as given: repeated ones and ones from unknown nodes go in too, which the
  // dependency test relies on.
  for (auto& [from, to] : edges) plan.graph.edges.push_back({from, to});
  // Every registered agent is listed, used or not, so a test that wants one missing has to erase
  // it afterwards.
  plan.agent_specs = ko::kestrix_agent_specs();
  plan.release_policy = "release";
  return plan;
}

TEST(KestrixOrchestrationRun, OnlyJsonTrueConfirmsTheTeamPlan) {
  struct Case {
    Json payload;
    bool confirmed;
  };
  // One JSON true is enough, at the top level or in the metadata. The last case shows that a false
  // at the top does not overrule a true in the metadata.
  const std::vector<Case> cases = {
      {Json{{"goal", "g"}}, false},
      {Json{{"goal", "g"}, {"userConfirmedTeamPlan", false}}, false},
      {Json{{"goal", "g"}, {"metadata", Json::object()}}, false},
      {Json{{"goal", "g"}, {"userConfirmedTeamPlan", true}}, true},
      {Json{{"goal", "g"}, {"userConfirmedTeamPlan", false}, {"metadata", {{"userConfirmedTeamPlan", true}}}}, true},
  };
  for (const Case& item : cases) {
    RunWorld world;
    auto request = read_kestrix_orchestration_run_request(item.payload);
    EXPECT_EQ(request.has_value(), item.confirmed) << item.payload.dump();
    if (!item.confirmed) {
      EXPECT_EQ(request.error().message(), kTeamPlanNotConfirmed);
      // A refused request holds no value, so it must not reach the create call below.
      continue;
    }
    EXPECT_TRUE(create_kestrix_orchestration_run(world.state, *request));
  }
  // A confirmation that is not the JSON boolean true is no confirmation: the model is
  // told to ask the user, not that the value had the wrong kind.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"goal", "g"}, {"userConfirmedTeamPlan", "true"}}, std::string(kTeamPlanNotConfirmed)},
           {Json{{"goal", "g"}, {"userConfirmedTeamPlan", 1}}, std::string(kTeamPlanNotConfirmed)},
           {Json{{"goal", "g"}, {"metadata", {{"userConfirmedTeamPlan", "true"}}}}, std::string(kTeamPlanNotConfirmed)},
           {Json{{"goal", "g"}, {"metadata", "confirmed"}}, std::string(kTeamPlanNotConfirmed)},
           {Json{{"userConfirmedTeamPlan", true}}, "goal is required"}}) {
    // The last payload is confirmed but has no goal, so it gets the error about the goal and not
    // the one about the confirmation.
    auto refused = read_kestrix_orchestration_run_request(payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error().message(), error);
  }
  RunWorld world;
  // A request built in code has not been through the reader. The create step must therefore refuse
  // an unconfirmed one by itself, before it stores anything.
  EXPECT_EQ(create_kestrix_orchestration_run(world.state, KestrixOrchestrationRunRequest{}).error().message(),
            kTeamPlanNotConfirmed);
  EXPECT_TRUE(world.store().runtime_tasks.empty());
}

TEST(KestrixOrchestrationRun, RecordsTheRuntimeTaskWithItsTeam) {
  RunWorld world;
  auto result = create_kestrix_orchestration_run(
      world.state, *read_kestrix_orchestration_run_request(Json{{"goal", " 小红书选题 "}, {"userConfirmedTeamPlan", true}}));
  ASSERT_TRUE(result) << result.error();
  const Json& answer = *result;
  const std::string run_id = answer["runId"];
  EXPECT_EQ(answer["runtimeTaskId"], answer["task"]["id"]);
  EXPECT_EQ(answer["task"]["status"], "pending");
  // Without a sessionId in the payload the task has no owner; the collaboration session made for
  // the run does not take that place.
  EXPECT_EQ(answer["task"]["ownerSessionId"], nullptr);
  const Json& metadata = answer["task"]["metadata"];
  EXPECT_EQ(metadata["runId"], run_id);
  // The project id is derived from the run id when the payload names none.
  EXPECT_EQ(metadata["projectId"], "kestrix-project:" + run_id);
  EXPECT_EQ(metadata["graphId"], answer["graph"]["id"]);
  EXPECT_EQ(metadata["kestrixTaskGraph"], answer["graph"]);
  EXPECT_EQ(metadata["intent"], "kestrix_orchestration");
  EXPECT_EQ(metadata["useRealSubagents"], true);

  // Collects each agent once, in the order in which the nodes first use it. The stored roles must
  // have this very order, not just the same set.
  std::vector<std::string> graph_roles;
  for (const Json& node : answer["graph"]["nodes"]) {
    const std::string agent = node["agentId"];
    if (std::find(graph_roles.begin(), graph_roles.end(), agent) == graph_roles.end()) graph_roles.push_back(agent);
  }
  EXPECT_EQ(metadata["subagentRoles"].get<std::vector<std::string>>(), graph_roles);
  // One member per distinct role but one task per node, so an agent with several nodes still
  // appears once in the team.
  EXPECT_EQ(answer["snapshot"]["members"].size(), graph_roles.size());
  EXPECT_EQ(answer["snapshot"]["tasks"].size(), answer["graph"]["nodes"].size());
  EXPECT_EQ(answer["snapshot"]["session"]["id"], answer["sessionId"]);

  const store::AppStore store = world.store();
  ASSERT_EQ(store.runtime_tasks.size(), 1u);
  EXPECT_EQ(store.runtime_tasks[0].task_type, "kestrix_orchestration");
  ASSERT_EQ(store.collab_sessions.size(), 1u);
  EXPECT_EQ(store.collab_sessions[0].source, "kestrix-orchestrator");
  EXPECT_NE(answer["sessionId"], answer["runtimeTaskId"]);

  // A second run in the same world: the session id is trimmed from " chat-1 " to "chat-1", a given
  // project id is kept, and the run gets a collaboration session of its own.
  auto owned = create_kestrix_orchestration_run(
      world.state, *read_kestrix_orchestration_run_request(Json{
                       {"goal", "g"}, {"userConfirmedTeamPlan", true}, {"sessionId", " chat-1 "}, {"projectId", "p-9"}}));
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_EQ((*owned)["task"]["ownerSessionId"], "chat-1");
  EXPECT_EQ((*owned)["task"]["metadata"]["projectId"], "p-9");
  EXPECT_NE((*owned)["sessionId"], answer["sessionId"]);
}

TEST(KestrixTeamRecords, OneMemberPerUsedAgentAndDependenciesOfEarlierNodes) {
  RunWorld world;
  const auto plan = small_plan({plan_node("c", KestrixAgentId::script_agent), plan_node("a", KestrixAgentId::script_agent),
                                plan_node("b", KestrixAgentId::review_agent), plan_node("d", KestrixAgentId::review_agent)},
                               {{"a", "c"}, {"a", "d"}, {"b", "d"}, {"a", "d"}, {"ghost", "d"}});
  // "c" comes first in the node list, so its script_agent leads; the later uses of both agents add
  // nothing.
  EXPECT_EQ(kestrix_plan_role_ids(plan), (std::vector<std::string>{"script_agent", "review_agent"}));
  auto result = persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    return create_kestrix_team_records(store, plan, std::nullopt);
  });
  ASSERT_TRUE(result) << result.error();
  const store::AppStore store = world.store();
  ASSERT_EQ(store.collab_members.size(), 2u);
  EXPECT_EQ(store.collab_members[0].display_name, "Script Agent");
  EXPECT_EQ(store.collab_members[1].display_name, "Review Agent");
  ASSERT_EQ(store.collab_tasks.size(), 4u);
  // Tasks follow the node order: 0 is "c", 1 is "a", 2 is "b" and 3 is "d".
  const auto& tasks = store.collab_tasks;
  EXPECT_TRUE(tasks[0].depends_on_task_ids.empty());  // its predecessor "a" comes later
  // Dependencies follow the edge order: "a", "b", then "a" again for the repeated edge. The edge
  // from "ghost" is dropped, since no task was made for such a node.
  EXPECT_EQ(tasks[3].depends_on_task_ids,
            (std::vector<std::string>{tasks[1].id, tasks[2].id, tasks[1].id}));
  EXPECT_EQ(tasks[2].priority, 1);
  EXPECT_EQ(tasks[0].priority, 0);
  EXPECT_EQ(tasks[0].objective, "Node c：写一篇笔记");
  // No runtime task was passed in, so the link is left unset here and is null in the session's
  // metadata.
  EXPECT_EQ(tasks[0].runtime_task_id, std::nullopt);
  EXPECT_EQ((*store.collab_sessions[0].metadata)["sourceTaskId"], nullptr);
  EXPECT_EQ(result->first, store.collab_sessions[0].id);
}

TEST(KestrixTeamRecords, NodeWithoutItsAgentFailsAndKeepsEarlierRecords) {
  RunWorld world;
  auto plan = small_plan({plan_node("a", KestrixAgentId::script_agent), plan_node("b", KestrixAgentId::media_agent)}, {});
  // Node "b" still asks for this agent, so no member can be made for it while node "a" goes
  // through.
  std::erase_if(plan.agent_specs, [](const auto& agent) { return agent.id == KestrixAgentId::media_agent; });
  auto result = persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    return create_kestrix_team_records(store, plan, std::string("task-1"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "missing member for role media_agent");
  const store::AppStore store = world.store();
  // The session and the task of "a" were added before "b" failed and they stay; a caller must not
  // read the error as "nothing stored".
  EXPECT_EQ(store.collab_sessions.size(), 1u);
  ASSERT_EQ(store.collab_tasks.size(), 1u);
  EXPECT_EQ(store.collab_tasks[0].runtime_task_id, "task-1");
}

// The first listed entry of an agent builds its member; a node without skills still names its
// output; a graph without nodes gives an empty team that reloads.
TEST(KestrixTeamRecords, FirstAgentEntryWinsAndEmptyGraphsGiveEmptyTeams) {
  RunWorld world;
  auto node = plan_node("a", KestrixAgentId::media_agent);
  node.skill_ids.clear();
  auto plan = small_plan({node}, {});
  // Copies the entry before push_back, which may move the vector's elements and leave an iterator
  // or a reference dangling.
  auto duplicate = *std::find_if(plan.agent_specs.begin(), plan.agent_specs.end(),
                                 [](const auto& agent) { return agent.id == KestrixAgentId::media_agent; });
  duplicate.allowed_tools = {"only.in.second"};
  plan.agent_specs.push_back(duplicate);
  auto empty = small_plan({}, {});
  auto outcome = persistence::with_store_mut(world.state, [&](store::AppStore& store) {
    // Braces evaluate their parts from left to right, so the plan with a node is stored first. The
    // pair is not a result itself: outcome reports on the store access alone, and both halves need
    // a check of their own.
    return std::pair{create_kestrix_team_records(store, plan, std::string("task-1")),
                     create_kestrix_team_records(store, empty, std::nullopt)};
  });
  ASSERT_TRUE(outcome);
  auto& results = *outcome;
  ASSERT_TRUE(results.first) << results.first.error();
  ASSERT_TRUE(results.second) << results.second.error();
  const store::AppStore store = world.store();
  ASSERT_EQ(store.collab_members.size(), 1u);
  EXPECT_EQ(store.collab_members[0].display_name, "Media Agent");
  // The changed copy stands later in the list, so its tool list must not reach the member.
  EXPECT_NE(store.collab_members[0].allowed_tools, duplicate.allowed_tools);
  ASSERT_EQ(store.collab_tasks.size(), 1u);
  // The skills join to an empty text between two fixed blanks, hence the double blank in the
  // description.
  EXPECT_EQ(store.collab_tasks[0].description, "使用  输出 SomeOutput");
  EXPECT_EQ(store.collab_sessions.size(), 2u);
  EXPECT_NE(results.first->first, results.second->first);
  EXPECT_TRUE(results.second->second.members.empty());
  EXPECT_TRUE(results.second->second.tasks.empty());
}

}  // namespace orchestration_runs_test
}  // namespace vantor::kestrix
