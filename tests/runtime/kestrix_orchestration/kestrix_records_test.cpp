/*
 * Checks the JSON written for the orchestration records, from single enum values up to a whole
 * plan with its nested graph. Small records are filled in part, so the expected output also fixes
 * the defaults and shows that unset fields are still written. Key lists are compared in order,
 * which pins both the names and their sorting.
 */
#include "runtime/kestrix_orchestration/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::runtime::kestrix_orchestration {
namespace {

// Returns keys in the order in which the object iterates. Comparing the result with a list
// therefore catches a missing key, an extra one and a change of order in one step.
std::vector<std::string> kestrix_record_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : object.items()) keys.push_back(key);
  return keys;
}

// Leaves the status and the required artifacts unset on purpose, so tests that use this node can
// see the defaults "pending" and an empty array.
KestrixTaskNode kestrix_record_node() {
  KestrixTaskNode node;
  node.id = "review";
  node.title = "质检";
  node.agent_id = KestrixAgentId::review_agent;
  node.skill_ids = {"review.run_quality_review"};
  node.output_schema = "ReviewAgentOutput";
  return node;
}

TEST(KestrixRecords, EnumerationsWriteTheirSnakeCaseTexts) {
  // The text is the same as the enumerator's name, so renaming an enumerator without keeping its
  // text would change the written JSON.
  EXPECT_EQ(to_json(KestrixAgentId::note_architect_agent), "note_architect_agent");
  EXPECT_EQ(to_json(KestrixAgentId::visual_director_agent), "visual_director_agent");
  EXPECT_EQ(to_json(KestrixAgentId::research_agent), "research_agent");
  EXPECT_EQ(to_json(KestrixAgentId::review_agent), "review_agent");
  EXPECT_EQ(to_json(KestrixTaskNodeStatus::succeeded), "succeeded");
  EXPECT_EQ(to_json(KestrixTaskNodeStatus::skipped), "skipped");
  EXPECT_EQ(to_json(KestrixTaskDependencyType::optional_context), "optional_context");
  EXPECT_EQ(to_json(KestrixTaskDependencyType::requires_review), "requires_review");
}

TEST(KestrixRecords, NodeAndEdgeWriteEveryFieldWithSortedKeys) {
  Json node = to_json(kestrix_record_node());
  EXPECT_EQ(kestrix_record_keys(node),
            (std::vector<std::string>{"agentId", "id", "outputSchema", "requiredArtifacts", "skillIds",
                                      "status", "title"}));
  EXPECT_EQ(node["requiredArtifacts"], Json::array());
  EXPECT_EQ(node["agentId"], "review_agent");
  EXPECT_EQ(node["status"], "pending");
  EXPECT_EQ(node["skillIds"], Json::array({"review.run_quality_review"}));

  // The members are given as from, to and type, but the output starts with dependencyType because
  // keys are sorted.
  Json edge = to_json(KestrixTaskEdge{"editor", "review", KestrixTaskDependencyType::requires_review});
  EXPECT_EQ(edge.dump(), R"({"dependencyType":"requires_review","from":"editor","to":"review"})");
}

TEST(KestrixRecords, PlanWritesNestedGraphWithNullPlatformAndFormat) {
  // Sets only some of the fields. The checks below rely on the rest: success starts as true,
  // agentSpecs is an empty array and releasePolicy an empty string.
  KestrixOrchestrationPlan plan;
  plan.run_id = "kestrix-run-1";
  plan.mode = "plan";
  plan.graph.id = "kestrix-graph-1";
  plan.graph.goal = "写长文";
  plan.graph.nodes = {kestrix_record_node()};
  plan.graph.created_at = "1";
  plan.memory_scopes = {"creator"};
  Json value = to_json(plan);
  EXPECT_EQ(kestrix_record_keys(value),
            (std::vector<std::string>{"agentSpecs", "graph", "memoryScopes", "mode", "releasePolicy", "runId",
                                      "skillProfiles", "success"}));
  EXPECT_EQ(value["success"], true);
  EXPECT_EQ(value["agentSpecs"], Json::array());
  EXPECT_EQ(value["releasePolicy"], "");
  // Refers into value without copying, so value has to stay alive and unchanged while graph is
  // used.
  const Json& graph = value["graph"];
  EXPECT_EQ(kestrix_record_keys(graph),
            (std::vector<std::string>{"contentFormat", "createdAt", "edges", "goal", "id", "nodes", "platform"}));
  // An unset platform or format is written as null and its key stays, so readers find the same
  // seven graph keys either way.
  EXPECT_TRUE(graph["platform"].is_null());
  EXPECT_TRUE(graph["contentFormat"].is_null());
  EXPECT_EQ(graph["edges"], Json::array());
  EXPECT_EQ(graph["nodes"][0]["id"], "review");

  plan.graph.platform = "douyin";
  plan.graph.content_format = "short_video";
  // The graph can also be written by itself. Once set, the two values appear as plain strings in
  // place of null.
  Json with_platform = to_json(plan.graph);
  EXPECT_EQ(with_platform["platform"], "douyin");
  EXPECT_EQ(with_platform["contentFormat"], "short_video");
}

TEST(KestrixRecords, AgentAndProfileKeysAndContractsUnchanged) {
  KestrixAgentSpec agent;
  agent.id = KestrixAgentId::note_architect_agent;
  agent.mission = "拆结构";
  agent.allowed_tools = {"workflow"};
  Json agent_value = to_json(agent);
  EXPECT_EQ(kestrix_record_keys(agent_value),
            (std::vector<std::string>{"allowedSkills", "allowedTools", "id", "mission", "outputSchema",
                                      "readableMemoryScopes", "responsibilities"}));
  EXPECT_EQ(agent_value["id"], "note_architect_agent");
  EXPECT_EQ(agent_value["responsibilities"], Json::array());

  KestrixSkillProfile profile;
  profile.id = "xhs.topic_brief";
  // A contract is free-form JSON that has to pass through unchanged, with no defaults added. The
  // output contract below is null, and that null must survive too.
  profile.input_contract = Json{{"type", "object"}, {"required", Json::array({"title"})}};
  profile.output_contract = nullptr;
  Json profile_value = to_json(profile);
  EXPECT_EQ(kestrix_record_keys(profile_value),
            (std::vector<std::string>{"domain", "evaluationDimensions", "id", "inputContract", "inputSchema",
                                      "instruction", "outputContract", "outputSchema", "version"}));
  EXPECT_EQ(profile_value["inputContract"], profile.input_contract);
  EXPECT_TRUE(profile_value["outputContract"].is_null());

  // The overloads for lists write one element per entry: the same agent given twice gives two
  // elements, and an empty list gives [] and not null.
  EXPECT_EQ(to_json(std::vector<KestrixAgentSpec>{agent, agent}).size(), 2u);
  EXPECT_EQ(to_json(std::vector<KestrixSkillProfile>{}), Json::array());
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
