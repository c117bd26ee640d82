/*
 * Checks what persist_child_execution writes to the app store and which event it emits once a
 * child agent has an output. The fixture puts a parent task and a team session into a store under
 * a temporary home, spawn creates the child's records there, and the call under test then adds the
 * outcome to them. Spawning has to come first, because its result carries the ids by which the
 * outcome is attached and later looked up. Tests read a copy of the store afterwards and compare
 * it with the recorded events. The cases cover a full output, a bare approved one, a missing task
 * or team, and two children sharing a millisecond.
 */
#include "runtime/subagents/child_persistence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::runtime::subagents::spawner {
namespace {

using runtime_records::IntentRoute;
using types::SubAgentConfig;
using types::SubAgentOutput;
using types::SubAgentSpawnResult;

// The reasoning text is the part to watch: it comes back as the summary of the session checkpoint
// and of the child's plan node.
IntentRoute persisted_route() {
  IntentRoute route;
  route.intent = "image_creation";
  route.goal = "draw a cover";
  route.reasoning = "needs images";
  return route;
}

// The flag drives approval the other way round: a full output is not approved and carries
// artifact, handoff, risks and issues, while a bare one is approved and leaves them unset. The
// docket's priority and risk level differ between the two.
SubAgentOutput persisted_output(bool full) {
  SubAgentOutput output;
  output.role_id = "image-director";
  output.summary = "two covers";
  output.status = "completed";
  output.approved = !full;
  if (full) {
    output.artifact = "{\"title\":\"t\"}";
    output.handoff = "check colours";
    output.risks = {Json("dark"), Json("small")};
    output.issues = {Json{{"message", "late"}}};
    output.learning_candidates = {Json{{"k", 1}}};
  }
  return output;
}

// A parent task with a team session; the children are spawned as a run spawns them.
class ChildPersistenceTest : public ::testing::Test {
 protected:
  // The state file lies inside the temporary home, so home_ has to exist before state_ is built.
  ChildPersistenceTest()
      : state_(std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", store::AppStore{})) {
    // Task and team session are made in one store mutation. The id it yields is kept in team_,
    // which the configs pass on and the event check expects as sessionId.
    auto team = persistence::with_store_mut(*state_, [&](store::AppStore& store) -> Result<std::string> {
      store.runtime_tasks.emplace_back();
      store.runtime_tasks.back().id = "task-parent";
      return ensure_collab_session_for_parent_task(store, "task-parent", std::nullopt, "chat", persisted_route());
    });
    team_ = *team;
  }

  // With in_team false the team session id stays unset, and the spawn then yields no team member
  // id.
  SubAgentConfig config_for(std::string role, bool in_team = true) const {
    SubAgentConfig config;
    config.role_id = std::move(role);
    config.runtime_mode = "chat";
    config.parent_task_id = "task-parent";
    if (in_team) config.collab_session_id = team_;
    return config;
  }

  // Runs the real record creation instead of filling records by hand, so the ids in the result
  // match what is stored. No parent runtime id is passed, which is why the route checkpoint is
  // expected to have none.
  SubAgentSpawnResult spawn(const SubAgentConfig& config) {
    return *persistence::with_store_mut(*state_, [&](store::AppStore& store) {
      return create_child_runtime_records_in_store(store, "task-parent", std::nullopt, config, persisted_route());
    });
  }

  // Returns the store by value, as a snapshot. A change made later does not show in it, so call
  // this again after each step to be checked.
  store::AppStore store() const {
    return *persistence::with_store(*state_, [](const store::AppStore& store) { return store; });
  }

  // Picks the docket announcements out of the general runtime events. The recorder lives as long
  // as the test, so the result covers all calls made so far and not just the last one.
  std::vector<Json> docket_events() const {
    std::vector<Json> found;
    for (const Json& event : events_.payloads_of("runtime:event")) {
      if (event["eventType"] == "runtime:review-docket-changed") found.push_back(event);
    }
    return found;
  }

  // Declared before state_ on purpose: members are built in this order and destroyed in reverse,
  // so the directory outlives the state that keeps its file there.
  vantor::testing::TempHome home_;
  std::unique_ptr<AppState> state_;
  vantor::testing::EventRecorder events_;
  std::string team_;
};

// Gives null when no record has the id. An unset id equals no string, so it gives null too. The
// pointer leads into the given vector, so the store copy must be kept in a variable while the
// pointer is used.
template <class Record>
const Record* persisted_record(const std::vector<Record>& records, const std::optional<std::string>& id) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  return it == records.end() ? nullptr : &*it;
}

TEST_F(ChildPersistenceTest, CompletesTheChildAndAsksForReview) {
  const SubAgentConfig config = config_for("image-director");
  const SubAgentSpawnResult child = spawn(config);
  // The team task id is dereferenced further down, so the test stops here if the spawn made none.
  ASSERT_TRUE(child.collab_task_id);
  ASSERT_TRUE(persist_child_execution(*state_, events_, child, persisted_route(), config, persisted_output(true),
                                      "raw answer")
                  .has_value());
  const store::AppStore after = store();

  // Exactly one entry also shows that spawning alone writes no session checkpoint.
  ASSERT_EQ(after.session_checkpoints.size(), 1u);
  const auto& route_checkpoint = after.session_checkpoints[0];
  EXPECT_TRUE(route_checkpoint.id.starts_with("checkpoint-"));
  EXPECT_EQ(route_checkpoint.session_id, child.child_session_id);
  EXPECT_EQ(route_checkpoint.checkpoint_type, "runtime.route");
  EXPECT_EQ(route_checkpoint.summary, "needs images");
  EXPECT_EQ(route_checkpoint.runtime_id, child.child_runtime_id);
  EXPECT_EQ(route_checkpoint.parent_runtime_id, std::nullopt);
  EXPECT_EQ(route_checkpoint.source_task_id, child.child_task_id);  // the child's own task
  // The whole route is kept as payload, not just the reasoning shown in the summary.
  EXPECT_EQ(route_checkpoint.payload, persisted_route().into_value());

  const auto* task = persisted_record(after.runtime_tasks, child.child_task_id);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->status, "completed");
  EXPECT_EQ(task->aggregation_status, "completed");
  EXPECT_EQ(task->current_node, "review");
  EXPECT_TRUE(task->completed_at);
  // The node is looked up by id so that the test does not depend on the order of the graph.
  const auto plan = std::find_if(task->graph.begin(), task->graph.end(), [](const auto& n) { return n.id == "plan"; });
  ASSERT_NE(plan, task->graph.end());
  EXPECT_EQ(plan->status, "completed");
  EXPECT_EQ(plan->summary, "needs images");
  ASSERT_EQ(task->artifacts.size(), 1u);
  EXPECT_EQ(task->artifacts[0].type, "subagent-output");
  EXPECT_EQ(task->artifacts[0].label, "Subagent Output \u00B7 image-director");
  // The extra parentheses keep the commas inside the braces from being read as macro arguments.
  EXPECT_EQ(task->artifacts[0].metadata, (Json{{"roleId", "image-director"}, {"runtimeId", child.child_runtime_id}}));
  // In this brace form the value of "issues" is an array holding one object, because the single
  // inner element is itself an object. The role id is not repeated here, as it sits in the
  // artifact's metadata.
  EXPECT_EQ(task->artifacts[0].payload,
            (Json{{"approved", false},
                  {"artifact", "{\"title\":\"t\"}"},
                  {"handoff", "check colours"},
                  {"issues", {{{"message", "late"}}}},
                  {"learningCandidates", {{{"k", 1}}}},
                  {"rawResponse", "raw answer"},
                  {"risks", {"dark", "small"}},
                  {"summary", "two covers"}}));
  // The output checkpoint is the last one appended, so back() finds it however many came before.
  const auto& output_checkpoint = task->checkpoints.back();
  EXPECT_EQ(output_checkpoint.type, "subagent.output");
  EXPECT_EQ(output_checkpoint.node_id, "review");
  EXPECT_EQ(output_checkpoint.summary, "two covers");
  EXPECT_EQ(output_checkpoint.payload, (Json{{"approved", false},
                                            {"childSessionId", child.child_session_id},
                                            {"childTaskId", child.child_task_id},
                                            {"learningCandidates", {{{"k", 1}}}},
                                            {"roleId", "image-director"}}));

  // Spawning already left a "created" trace for this child, so the completion is read from the end
  // of the list.
  const auto& trace = after.runtime_task_traces.back();
  EXPECT_EQ(trace.task_id, child.child_task_id);
  EXPECT_EQ(trace.source_task_id, "task-parent");  // the parent, unlike the session checkpoint
  EXPECT_EQ(trace.node_id, "review");
  EXPECT_EQ(trace.event_type, "completed");
  EXPECT_EQ(trace.payload, (Json{{"childSessionId", child.child_session_id},
                                 {"roleId", "image-director"},
                                 {"summary", "two covers"}}));

  // From here on the team side is checked. The runtime task above is already "completed", but the
  // member and the team task wait for a review, and the report carries that waiting status.
  ASSERT_EQ(after.collab_progress_reports.size(), 1u);
  const auto& report = after.collab_progress_reports[0];
  EXPECT_EQ(report.report_type, "completion");
  EXPECT_EQ(report.status, "waiting_for_review");
  EXPECT_EQ(report.next_action, "check colours");
  EXPECT_EQ(report.artifacts, (std::vector<Json>{Json{
                                  {"content", "{\"title\":\"t\"}"}, {"label", "image-director output"}, {"type", "text"}}}));
  // The claim names the team task, not the child's runtime task.
  EXPECT_EQ((*report.payload)["completionClaim"]["taskId"], *child.collab_task_id);
  EXPECT_EQ((*report.payload)["completionClaim"]["status"], "completed");
  EXPECT_EQ(persisted_record(after.collab_members, child.collab_member_id)->status, "review");
  EXPECT_EQ(persisted_record(after.collab_tasks, child.collab_task_id)->status, "waiting_for_review");

  ASSERT_EQ(after.review_dockets.size(), 1u);
  const auto& docket = after.review_dockets[0];
  EXPECT_EQ(docket.title, "验收 image-director 的完成声明");
  EXPECT_EQ(docket.status, "pending");
  EXPECT_EQ(docket.source_kind, "subagent_completion");
  // Two task ids meet in the docket: the source is the runtime task that did the work, while
  // task_id is the team task that the decision will change.
  EXPECT_EQ(docket.source_id, child.child_task_id);
  EXPECT_EQ(docket.task_id, child.collab_task_id);
  EXPECT_EQ(docket.decision_type, "completion_review");
  // This output is unapproved and carries risks and issues. The bare approved output in the next
  // test gets "normal" for both values.
  EXPECT_EQ(docket.priority, "high");
  EXPECT_EQ(docket.risk_level, "medium");
  // The body is the summary, an empty line and then the handoff after its label.
  EXPECT_EQ(docket.body, "two covers\n\nhandoff: check colours");
  EXPECT_EQ(docket.artifact_refs, std::vector<std::string>{"subagent-output:" + child.child_task_id});
  EXPECT_EQ(docket.created_by_agent_id, "image-director");
  // A request for changes is meant to put the team task back to "claimed", so the follow-up status
  // is stored with the docket.
  EXPECT_EQ((*docket.proposed_action)["onDecisionTaskStatus"]["changes_requested"], "claimed");
  ASSERT_EQ(docket.evidence_refs.size(), 1u);
  EXPECT_EQ(docket.evidence_refs[0]["kind"], "subagent_output");

  // One docket gives one event. Its sessionId is the team session, not the child's own chat
  // session, and its payload holds the id needed to find the docket.
  const auto announced = docket_events();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["sessionId"], team_);
  EXPECT_EQ(announced[0]["taskId"], *child.collab_task_id);
  EXPECT_EQ(announced[0]["payload"], (Json{{"docketId", docket.id}, {"sourceKind", "subagent_completion"}}));
}

TEST_F(ChildPersistenceTest, BareApprovedOutputGivesNullsAndNormalPriority) {
  const SubAgentConfig config = config_for("planner");
  const SubAgentSpawnResult child = spawn(config);
  ASSERT_TRUE(persist_child_execution(*state_, events_, child, persisted_route(), config, persisted_output(false), "")
                  .has_value());
  const store::AppStore after = store();
  const Json& payload = *persisted_record(after.runtime_tasks, child.child_task_id)->artifacts[0].payload;
  // Both keys must be present with null and not be left out: operator[] on a const Json requires
  // that the key exists.
  EXPECT_EQ(payload["artifact"], nullptr);
  EXPECT_EQ(payload["handoff"], nullptr);
  // at(0) throws when the list is empty, so a missing report or docket fails the test cleanly
  // instead of reading past the end.
  const auto& report = after.collab_progress_reports.at(0);
  EXPECT_TRUE(report.artifacts.empty());
  // An unset next action and an empty one are both accepted here, but the claim below must hold an
  // empty string and not null.
  EXPECT_EQ(report.next_action.value_or(""), "");
  EXPECT_EQ((*report.payload)["completionClaim"]["handoff"], "");
  const auto& docket = after.review_dockets.at(0);
  EXPECT_TRUE(docket.artifact_refs.empty());
  EXPECT_EQ(docket.body, "two covers\n\nhandoff:");  // the docket store trims its texts
  EXPECT_EQ(docket.priority, "normal");
  EXPECT_EQ(docket.risk_level, "normal");
}

// Two gaps are tried in turn on the same state: first a child whose task was deleted, then one
// spawned outside a team. Records and events of the first stay in place, so the later counts are
// totals.
TEST_F(ChildPersistenceTest, MissingTaskOrTeamLeavesOutOnlyWhatDependsOnIt) {
  // The child task is gone: no task change, everything else still written.
  const SubAgentConfig config = config_for("planner");
  const SubAgentSpawnResult child = spawn(config);
  (void)persistence::with_store_mut(*state_, [&](store::AppStore& store) {
    std::erase_if(store.runtime_tasks, [&](const auto& task) { return task.id == child.child_task_id; });
  });
  // Counted after the spawn and the deletion, so the difference of one is the completion trace
  // alone.
  const std::size_t traces_before = store().runtime_task_traces.size();
  ASSERT_TRUE(persist_child_execution(*state_, events_, child, persisted_route(), config, persisted_output(true), "a")
                  .has_value());
  store::AppStore after = store();
  EXPECT_EQ(after.session_checkpoints.size(), 1u);
  EXPECT_EQ(after.runtime_task_traces.size(), traces_before + 1);
  EXPECT_EQ(after.collab_progress_reports.size(), 1u);
  EXPECT_EQ(after.review_dockets.size(), 1u);
  EXPECT_EQ(docket_events().size(), 1u);

  // Outside a team: the task, checkpoint and trace only.
  const SubAgentConfig solo = config_for("researcher", false);
  const SubAgentSpawnResult lone = spawn(solo);
  ASSERT_FALSE(lone.collab_member_id);
  ASSERT_TRUE(persist_child_execution(*state_, events_, lone, persisted_route(), solo, persisted_output(true), "b")
                  .has_value());
  after = store();
  // Two checkpoints are one from each child. Reports, dockets and events stay at one, since the
  // lone child must add none.
  EXPECT_EQ(after.session_checkpoints.size(), 2u);
  EXPECT_EQ(persisted_record(after.runtime_tasks, lone.child_task_id)->artifacts.size(), 1u);
  EXPECT_EQ(after.collab_progress_reports.size(), 1u);
  EXPECT_EQ(after.review_dockets.size(), 1u);
  EXPECT_EQ(docket_events().size(), 1u);
}

// Two children of one group finishing within one millisecond: each keeps its own
// records whole, ids included, and each docket names its own team task.
TEST_F(ChildPersistenceTest, ChildrenFinishingInOneMillisecondKeepDistinctRecords) {
  // Pinned before the first spawn and held to the end of the test, so creation and completion of
  // both children read the same time and an id made from the time alone would clash.
  ScopedClockPin pin(1'800'000'000'000);
  const SubAgentConfig first_config = config_for("researcher");
  const SubAgentConfig second_config = config_for("image-director");
  // Both children exist before either one finishes, so a lookup that mixed them up would put an
  // outcome on the wrong records.
  const SubAgentSpawnResult first = spawn(first_config);
  const SubAgentSpawnResult second = spawn(second_config);
  ASSERT_TRUE(persist_child_execution(*state_, events_, first, persisted_route(), first_config, persisted_output(true),
                                      "1")
                  .has_value());
  ASSERT_TRUE(persist_child_execution(*state_, events_, second, persisted_route(), second_config,
                                      persisted_output(true), "2")
                  .has_value());
  const store::AppStore after = store();
  ASSERT_EQ(after.session_checkpoints.size(), 2u);
  EXPECT_NE(after.session_checkpoints[0].id, after.session_checkpoints[1].id);
  for (const auto* child : {&first, &second}) {
    const auto* task = persisted_record(after.runtime_tasks, child->child_task_id);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->status, "completed");
    // A set drops duplicates, so equal sizes mean that no two checkpoints of this task share an
    // id.
    std::set<std::string> checkpoint_ids;
    for (const auto& checkpoint : task->checkpoints) checkpoint_ids.insert(checkpoint.id);
    EXPECT_EQ(checkpoint_ids.size(), task->checkpoints.size());
  }
  ASSERT_EQ(after.review_dockets.size(), 2u);
  EXPECT_EQ(after.review_dockets[0].task_id, first.collab_task_id);
  EXPECT_EQ(after.review_dockets[1].task_id, second.collab_task_id);
  // Without this, the two checks above could both pass with one shared team task.
  EXPECT_NE(first.collab_task_id, second.collab_task_id);
}

}  // namespace
}  // namespace vantor::runtime::subagents::spawner
