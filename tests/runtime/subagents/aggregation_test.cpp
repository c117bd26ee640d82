/*
 * Tests how subagent outputs become one orchestration value and which summary each output ends up
 * with. An output may name a child task; if the store holds a usable summary for it, that text
 * replaces the output's own, otherwise the own one stays. Checkpoints are consulted before
 * artifacts, and the last matching item in a list counts as the newest. The expected dumps have
 * sorted keys, since the value is a plain Json object.
 */
#include "runtime/subagents/aggregation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "store/app_store.h"

namespace vantor::runtime::subagents::aggregation {
namespace {

using runtime_records::RuntimeArtifact;
using runtime_records::RuntimeCheckpoint;
using runtime_records::RuntimeTask;
using types::SubAgentOutput;

RuntimeCheckpoint aggregation_checkpoint(std::string type, std::string summary) {
  RuntimeCheckpoint checkpoint;
  checkpoint.type = std::move(type);
  checkpoint.summary = std::move(summary);
  return checkpoint;
}

RuntimeArtifact aggregation_artifact(std::string type, std::optional<Json> payload) {
  RuntimeArtifact artifact;
  artifact.type = std::move(type);
  artifact.payload = std::move(payload);
  return artifact;
}

// The fixed "own summary" is what a case shows when the store had nothing to offer.
SubAgentOutput aggregation_output(std::string role, std::optional<std::string> child_task_id) {
  SubAgentOutput output;
  output.role_id = std::move(role);
  output.summary = "own summary";
  output.status = "completed";
  output.child_task_id = std::move(child_task_id);
  return output;
}

TEST(SubagentAggregation, EmptyRunGivesTheFixedFrame) {
  const store::AppStore store;
  EXPECT_EQ(build_orchestration_value(store, {}).dump(),
            R"({"outputs":[],"promptSection":"subagent orchestration completed","runtimeMode":"real-child-runtime"})");
}

TEST(SubagentAggregation, WritesEveryKeyWithAbsentTextsAsNull) {
  const store::AppStore store;
  SubAgentOutput full = aggregation_output("reviewer", std::nullopt);
  // The artifact is text that happens to hold JSON. It comes out as an escaped string, not as a
  // nested object.
  full.artifact = "{\"a\":1}";
  full.handoff = "next";
  full.child_session_id = "session-2";
  full.risks = {Json("r")};
  full.issues = {Json{{"message", "m"}}};
  full.learning_candidates = {Json{{"k", 1}}};
  full.approved = true;
  // The outputs keep their input order, and the sparse one shows the defaults: approved is false,
  // lists are empty arrays, and absent texts are null instead of missing keys.
  const Json value = build_orchestration_value(store, {aggregation_output("planner", std::nullopt), full});
  ASSERT_EQ(value["outputs"].size(), 2U);
  EXPECT_EQ(value["outputs"][0].dump(),
            R"({"approved":false,"artifact":null,"childSessionId":null,"childTaskId":null,"handoff":null,)"
            R"("issues":[],"learningCandidates":[],"risks":[],"roleId":"planner","status":"completed",)"
            R"("summary":"own summary"})");
  EXPECT_EQ(value["outputs"][1].dump(),
            R"({"approved":true,"artifact":"{\"a\":1}","childSessionId":"session-2","childTaskId":null,)"
            R"("handoff":"next","issues":[{"message":"m"}],"learningCandidates":[{"k":1}],"risks":["r"],)"
            R"("roleId":"reviewer","status":"completed","summary":"own summary"})");
}

TEST(SubagentAggregation, StoredSummaryRules) {
  store::AppStore store;
  // Lists are given oldest first. The kinds differ by one character: checkpoints match
  // "subagent.output" with a dot, artifacts "subagent-output" with a hyphen, and the wrong-kind
  // items below must be passed over. For task-cp the search skips the later "route" checkpoint and
  // stops at the empty summary before it.
  const auto add_task = [&](std::string id, std::vector<RuntimeCheckpoint> checkpoints,
                            std::vector<RuntimeArtifact> artifacts) {
    RuntimeTask task;
    task.id = std::move(id);
    task.checkpoints = std::move(checkpoints);
    task.artifacts = std::move(artifacts);
    store.runtime_tasks.push_back(std::move(task));
  };
  // The newest checkpoint wins over an older one and over any artifact, even when empty.
  add_task("task-cp",
           {aggregation_checkpoint("subagent.output", "old"), aggregation_checkpoint("subagent.output", ""),
            aggregation_checkpoint("route", "not this")},
           {aggregation_artifact("subagent-output", Json{{"summary", "artifact"}})});
  // Without a checkpoint, the newest artifact decides, trimmed; a blank one gives nothing.
  add_task("task-art", {aggregation_checkpoint("subagent-output", "wrong kind")},
           {aggregation_artifact("subagent-output", Json{{"summary", "older"}}),
            aggregation_artifact("subagent-output", Json{{"summary", "  newer  "}}),
            aggregation_artifact("subagent.output", Json{{"summary", "wrong kind"}})});
  // The blank newest artifact ends the search, so the older "good" is not used and the output
  // keeps its own summary.
  add_task("task-blank", {},
           {aggregation_artifact("subagent-output", Json{{"summary", "good"}}),
            aggregation_artifact("subagent-output", Json{{"summary", "  "}})});
  // A newest artifact without a payload ends the search in the same way.
  add_task("task-nopayload", {},
           {aggregation_artifact("subagent-output", Json{{"summary", "good"}}),
            aggregation_artifact("subagent-output", std::nullopt)});
  add_task("task-bare", {}, {});
  // Only the first task with an id counts.
  add_task("task-cp", {aggregation_checkpoint("subagent.output", "second copy")}, {});

  struct Case {
    std::optional<std::string> child_task_id;
    std::string summary;
  };
  // An empty checkpoint summary replaces the own one, whereas a blank artifact summary does not.
  // An id unknown to the store and no id at all both leave the own summary in place.
  const std::vector<Case> cases = {{"task-cp", ""},          {"task-art", "newer"},    {"task-blank", "own summary"},
                                   {"task-nopayload", "own summary"}, {"task-bare", "own summary"},
                                   {"task-missing", "own summary"},   {std::nullopt, "own summary"}};
  std::vector<SubAgentOutput> outputs;
  for (const Case& c : cases) outputs.push_back(aggregation_output("role", c.child_task_id));
  const Json value = build_orchestration_value(store, outputs);
  ASSERT_EQ(value["outputs"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(value["outputs"][i]["summary"], cases[i].summary) << cases[i].child_task_id.value_or("(none)");
  }
  // An empty optional means that nothing was found, which differs from a found but empty text;
  // that difference is what lets the empty task-cp summary win above.
  EXPECT_EQ(fallback_summary(store, "task-missing"), std::nullopt);
  EXPECT_EQ(fallback_summary(store, "task-art"), "newer");
}

}  // namespace
}  // namespace vantor::runtime::subagents::aggregation
