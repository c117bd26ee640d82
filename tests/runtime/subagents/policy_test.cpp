/*
 * Checks how a route, a mode, settings and free-form metadata turn into sub-agent configurations.
 * The small rules come first: the on/off switch, the cleaning of string lists and the parallel
 * group of a role. build_subagent_configs is then tested for the roles, groups, tools, overrides
 * and task context it combines from them. The last tests call subagent_task_context directly on
 * one shared metadata fixture and finally confirm that the built configurations carry the same
 * context.
 */
#include "runtime/subagents/policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantor::runtime::subagents::policy {
namespace {

using runtime_records::IntentRoute;
using types::kLastParallelGroup;
using types::SubAgentConfig;

// Sets only the two fields these tests vary; the rest of the route keeps its defaults. An empty
// recommended role means that the route recommends none.
IntentRoute policy_route(std::string intent, std::string recommended_role = {}) {
  IntentRoute route;
  route.intent = std::move(intent);
  route.recommended_role = std::move(recommended_role);
  return route;
}

// Keeps the order of the configurations, so comparing the result checks the order of the roles as
// well as which ones there are.
std::vector<std::string> policy_roles(const std::vector<SubAgentConfig>& configs) {
  std::vector<std::string> roles;
  for (const auto& config : configs) roles.push_back(config.role_id);
  return roles;
}

// Runs parallel to policy_roles: the group at an index belongs to the role at that index.
std::vector<std::uint64_t> policy_groups(const std::vector<SubAgentConfig>& configs) {
  std::vector<std::uint64_t> groups;
  for (const auto& config : configs) groups.push_back(config.parallel_group);
  return groups;
}

TEST(SubagentPolicySwitch, MetadataBooleanWinsAndOtherTypesCountAsMissing) {
  const Json settings_on = {{"experimental", {{"realSubagentsEnabled", true}}}};
  const Json settings_off = {{"experimental", {{"realSubagentsEnabled", false}}}};
  struct Case {
    Json settings;
    std::optional<Json> metadata;
    bool expected;
  };
  // A boolean in the metadata beats the settings in both directions. The text "true" or the number
  // 1 is no boolean, so the settings decide: on in case 2, off in case 3. The settings value is
  // held to the same rule, so there the text "true" counts as off, as do a non-object
  // "experimental" and null settings.
  const std::vector<Case> cases = {
      {settings_on, Json{{"useRealSubagents", false}}, false},
      {settings_off, Json{{"useRealSubagents", true}}, true},
      {settings_on, Json{{"useRealSubagents", "true"}}, true},
      {settings_off, Json{{"useRealSubagents", 1}}, false},
      {Json::object(), Json{{"useRealSubagents", "true"}}, false},
      {settings_on, std::nullopt, true},
      {settings_on, Json::array({true}), true},
      {Json{{"experimental", {{"realSubagentsEnabled", "true"}}}}, std::nullopt, false},
      {Json{{"experimental", true}}, std::nullopt, false},
      {Json(nullptr), std::nullopt, false},
  };
  // Several rows expect the same result, so the index is what identifies a failing one.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(real_subagents_enabled(cases[i].settings, cases[i].metadata), cases[i].expected) << "case " << i;
  }
}

TEST(SubagentPolicyStringList, TrimsCanonicalisesAndDropsRepeats) {
  // A missing value, a bare string and an object all give an empty list and no error. A lone
  // "Read" is not taken as a list of one.
  EXPECT_TRUE(string_list(std::nullopt).empty());
  EXPECT_TRUE(string_list(Json("Read")).empty());
  EXPECT_TRUE(string_list(Json{{"a", "Read"}}).empty());
  // Repeats are dropped after trimming and renaming, not before. "Read" and "Search" both become
  // "resource", and "bash" becomes the "shell" that follows it, so ten entries shrink to three in
  // order of first appearance. Blank strings, the number and the null are skipped without spoiling
  // the rest.
  const Json list = Json::array({" Read ", "Search", "", "  ", 7, nullptr, "bash", "shell", " copywriter ", "copywriter"});
  EXPECT_EQ(string_list(list), (std::vector<std::string>{"resource", "shell", "copywriter"}));
}

TEST(SubagentPolicyGroups, TableAndCounter) {
  // Roles in the table ignore the counter: planner stays in group 0 even when 9 is passed, and the
  // publishing role gets 6 even with 0.
  EXPECT_EQ(parallel_group_for_role("planner", 9), 0u);
  EXPECT_EQ(parallel_group_for_role("research_agent", 9), 0u);
  EXPECT_EQ(parallel_group_for_role("insight_agent", 0), 1u);
  EXPECT_EQ(parallel_group_for_role("publish_agent", 0), 6u);
  EXPECT_EQ(parallel_group_for_role("review_agent", 0), kLastParallelGroup);
  EXPECT_EQ(parallel_group_for_role("Reviewer", 0), 1u);  // names compare exactly
  // A role outside the table takes its group from the counter, four to a group starting at 1:
  // counter 3 still gives 1, while 4 gives 2.
  EXPECT_EQ(parallel_group_for_role("someone", 3), 1u);
  EXPECT_EQ(parallel_group_for_role("someone", 4), 2u);
}

TEST(SubagentPolicyConfigs, RouteRolesWithDefaults) {
  // No metadata and no model configuration are passed, so what follows shows the pure defaults for
  // an intent that has its own role list.
  const auto configs = build_subagent_configs(policy_route("knowledge_retrieval"), "default", "task-1",
                                              std::string("session-1"), std::nullopt, std::nullopt);
  ASSERT_EQ(policy_roles(configs), (std::vector<std::string>{"planner", "researcher", "reviewer"}));
  EXPECT_EQ(policy_groups(configs), (std::vector<std::uint64_t>{0, 1, kLastParallelGroup}));
  for (const auto& config : configs) {
    EXPECT_EQ(config.fork_overrides.allowed_tools, (std::vector<std::string>{"shell", "resource", "workflow"}));
    // With neither overrides nor a given configuration the result is an empty object, not null,
    // whereas the optional fields below stay unset.
    EXPECT_EQ(config.model_config, Json::object());
    EXPECT_FALSE(config.task_context);
    EXPECT_FALSE(config.collab_session_id);
    EXPECT_FALSE(config.fork_overrides.model);
    EXPECT_FALSE(config.fork_overrides.subagent_metadata);
    EXPECT_EQ(config.runtime_mode, "default");
    EXPECT_EQ(config.parent_task_id, "task-1");
    EXPECT_EQ(config.owner_session_id, std::optional<std::string>("session-1"));
  }
}

TEST(SubagentPolicyConfigs, RoleListsAndGroups) {
  struct Case {
    IntentRoute route;
    std::string mode;
    std::optional<Json> metadata;
    std::vector<std::string> roles;
    // One group for each entry of roles, by index. Outside Kestrix mode unknown roles fill groups
    // by fours: of "a" to "f", the first four get 1 and the last two get 2. In Kestrix mode the
    // position in the list is the group, so "topic_agent" and "copy_agent" get 0 and 1 instead of
    // sharing 1.
    std::vector<std::uint64_t> groups;
  };
  // Reviewing roles get this group wherever they stand in the list, even when named first.
  const std::uint64_t last = kLastParallelGroup;
  // A usable subagentRoles list replaces the roles of the intent, after the usual trimming and
  // removal of repeats; a list of nothing but blanks counts as absent. Without a list, an intent
  // such as "chat" runs the recommended role alone, and a blank recommendation leaves just the
  // planner. In the last row "d" still gets group 1 as the fourth counted role, which shows that
  // the leading "reviewer" took no place in the count.
  const std::vector<Case> cases = {
      {policy_route("image_creation"), "default", std::nullopt,
       {"planner", "researcher", "image-director", "reviewer"}, {0, 1, 1, last}},
      {policy_route("advisor_persona"), "default", std::nullopt,
       {"planner", "researcher", "copywriter", "reviewer"}, {0, 1, 1, last}},
      {policy_route(""), "default", std::nullopt, {"planner"}, {0}},
      {policy_route("chat", "  "), "default", std::nullopt, {"planner"}, {0}},
      {policy_route("chat", "analyst"), "default", std::nullopt, {"analyst"}, {1}},
      {policy_route("chat", "analyst"), "kestrix", std::nullopt, {"analyst"}, {0}},
      {policy_route("image_creation"), "default",
       Json{{"subagentRoles", Json::array({"alpha", " alpha ", "", 3, "beta"})}}, {"alpha", "beta"}, {1, 1}},
      {policy_route("knowledge_retrieval"), "default", Json{{"subagentRoles", Json::array({"  ", ""})}},
       {"planner", "researcher", "reviewer"}, {0, 1, last}},
      {policy_route("x"), "default", Json{{"subagentRoles", Json::array({"a", "b", "c", "d", "e", "f"})}},
       {"a", "b", "c", "d", "e", "f"}, {1, 1, 1, 1, 2, 2}},
      {policy_route("x"), "kestrix", Json{{"subagentRoles", Json::array({"topic_agent", "copy_agent"})}},
       {"topic_agent", "copy_agent"}, {0, 1}},
      {policy_route("x"), "default", Json{{"subagentRoles", Json::array({"topic_agent", "copy_agent"})}},
       {"topic_agent", "copy_agent"}, {1, 1}},
      {policy_route("x"), "default", Json{{"subagentRoles", Json::array({"insight_agent", "research_agent"})}},
       {"insight_agent", "research_agent"}, {1, 0}},
      // Only the exact mode name runs Kestrix agents one by one.
      {policy_route("x"), " Kestrix ", Json{{"subagentRoles", Json::array({"topic_agent", "copy_agent"})}},
       {"topic_agent", "copy_agent"}, {1, 1}},
      // Reviewers go last in Kestrix mode too, and do not move the counter elsewhere.
      {policy_route("x"), "kestrix", Json{{"subagentRoles", Json::array({"review_agent", "script_agent"})}},
       {"review_agent", "script_agent"}, {last, 1}},
      {policy_route("x"), "default",
       Json{{"subagentRoles", Json::array({"reviewer", "a", "b", "c", "d", "planner", "e"})}},
       {"reviewer", "a", "b", "c", "d", "planner", "e"}, {last, 1, 1, 1, 1, 0, 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The owner session and the model configuration stay empty, so only the route, the mode and
    // the metadata can account for a difference between rows.
    const auto configs =
        build_subagent_configs(cases[i].route, cases[i].mode, "task-1", std::nullopt, cases[i].metadata, std::nullopt);
    EXPECT_EQ(policy_roles(configs), cases[i].roles) << "case " << i;
    EXPECT_EQ(policy_groups(configs), cases[i].groups) << "case " << i;
  }
}

TEST(SubagentPolicyConfigs, AllowedToolsNarrowToThePack) {
  struct Case {
    std::string mode;
    std::optional<Json> metadata;
    std::vector<std::string> tools;
  };
  // Requested names are made canonical first and then cut down to what the mode offers. In
  // "wander" the request becomes resource and shell, of which only resource is on offer. A valid
  // request with nothing in common gives an empty list, as in "manuscript-editor", and does not
  // fall back to the full set. A request without one usable name, such as a blank and a number,
  // counts as no request and gives the full set of the mode.
  const std::vector<Case> cases = {
      {"wander", Json{{"allowedTools", Json::array({"Read", "bash"})}}, {"resource"}},
      {"manuscript-editor", Json{{"allowedTools", Json::array({"Read"})}}, {}},
      {"video-editor", Json{{"allowedTools", Json::array({"editor", "Write", "Search"})}},
       {"editor", "workflow", "resource"}},
      {" Kestrix ", std::nullopt, {"shell", "resource", "workflow"}},
      {"background-maintenance", Json{{"allowedTools", Json::array({" ", 4})}}, {"shell", "workflow"}},
      {"wander", Json::array(), {"resource"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto configs = build_subagent_configs(policy_route("x"), cases[i].mode, "task-1", std::nullopt,
                                                cases[i].metadata, std::nullopt);
    // Has to stop the test on failure, because the next check reads the first element.
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].fork_overrides.allowed_tools, cases[i].tools) << "case " << i;
  }
}

TEST(SubagentPolicyConfigs, OverridesAndModelConfiguration) {
  // The blank subagentModel counts as missing, so modelOverride is used in its place and trimmed.
  // The null subagentMetadata is different: its key is present, and that presence has to survive.
  const Json metadata = {{"subagentModel", "  "},
                         {"modelOverride", " model-b "},
                         {"reasoningEffortOverride", "high"},
                         {"systemPromptPatch", " be brief "},
                         {"subagentMetadata", nullptr},
                         {"collabSessionId", " collab-7 "},
                         {"subagentRoles", Json::array({"a", "b"})}};
  auto configs = build_subagent_configs(policy_route("x"), "default", "task-1", std::nullopt, metadata, std::nullopt);
  ASSERT_EQ(configs.size(), 2u);
  for (const auto& config : configs) {
    EXPECT_EQ(config.fork_overrides.model, std::optional<std::string>("model-b"));
    EXPECT_EQ(config.fork_overrides.reasoning_effort, std::optional<std::string>("high"));
    EXPECT_EQ(config.fork_overrides.system_prompt_patch, std::optional<std::string>("be brief"));
    // Separates a key that was sent as null from one that was not sent. The optional must hold a
    // value before the next line may look inside it, and that value is a JSON null.
    ASSERT_TRUE(config.fork_overrides.subagent_metadata);
    EXPECT_TRUE(config.fork_overrides.subagent_metadata->is_null());
    EXPECT_EQ(config.collab_session_id, std::optional<std::string>("collab-7"));
    // The model and reasoning overrides are also written into the model configuration, under the
    // key names used there.
    EXPECT_EQ(config.model_config, (Json{{"modelName", "model-b"}, {"reasoningEffort", "high"}}));
  }

  // Overrides are merged into the given configuration: "m1" replaces "old", the effort is added
  // and the provider stays. The effort is sent under "reasoningEffort" this time, a second key
  // that is accepted besides "reasoningEffortOverride".
  const Json given = {{"modelName", "old"}, {"provider", "p"}};
  configs = build_subagent_configs(policy_route("x"), "default", "task-1", std::nullopt,
                                   Json{{"subagentModel", "m1"}, {"reasoningEffort", "low"}}, given);
  EXPECT_EQ(configs.at(0).model_config,
            (Json{{"modelName", "m1"}, {"provider", "p"}, {"reasoningEffort", "low"}}));

  // A configuration that is not an object is passed on untouched.
  configs = build_subagent_configs(policy_route("x"), "default", "task-1", std::nullopt,
                                   Json{{"subagentModel", "m1"}}, Json("model-as-text"));
  EXPECT_EQ(configs.at(0).model_config, Json("model-as-text"));

  // Metadata that is not an object gives no overrides at all.
  configs = build_subagent_configs(policy_route("x"), "default", "task-1", std::nullopt, Json("oops"), given);
  EXPECT_EQ(configs.at(0).model_config, given);
  EXPECT_FALSE(configs.at(0).collab_session_id);
  EXPECT_FALSE(configs.at(0).fork_overrides.subagent_metadata);
}

// Shared by the context tests, which refer to its nodes and skill profiles by index, so inserting
// or reordering entries changes what those tests compare. It mixes valid entries with padded,
// blank, repeated, incomplete and wrongly typed ones. Two nodes name "research_agent", one node
// has a blank id, and one edge starts at a role name instead of a node id.
Json policy_kestrix_metadata() {
  return Json{{"runId", " kestrix-run-1 "},
              {"projectId", "kestrix-project:kestrix-run-1"},
              {"graphId", "  "},
              {"kestrixTaskGraph",
               {{"platform", "xhs"},
                {"contentFormat", "image_text"},
                {"nodes", Json::array({
                              Json{{"id", " n-research "}, {"agentId", " research_agent "},
                                   {"skillIds", Json::array({"s1", " s2 ", "", 5, "s1"})}},
                              Json{{"id", "n-other"}, {"agentId", "research_agent"}},
                              Json{{"id", "   "}, {"agentId", "script_agent"}},
                          })},
                {"edges", Json::array({
                              Json{{"from", "n-topic"}, {"to", "n-research"}},
                              Json{{"from", "n-research"}, {"to", "n-insight"}},
                              Json{{"from", "n-research"}, {"to", "n-insight"}},
                              Json{{"from", "n-research"}},
                              Json{{"from", " "}, {"to", "n-research"}},
                              Json{{"from", "script_agent"}, {"to", "n-end"}},
                          })}}},
              {"kestrixSkillProfiles", Json::array({
                                           Json{{"id", "s2"}, {"name", "two"}},
                                           Json{{"id", "s9"}},
                                           Json{{"id", " s1 "}, {"name", "one"}},
                                           "not-a-profile",
                                       })}};
}

TEST(SubagentPolicyTaskContext, MatchedNodeSlice) {
  const Json metadata = policy_kestrix_metadata();
  // The mode is "default" here: a node whose agentId matches the role after trimming is enough to
  // give a context outside Kestrix mode. Of the two matching nodes the first is used.
  const auto context = subagent_task_context("research_agent", "default", "task-9", metadata);
  ASSERT_TRUE(context);
  // Ids are trimmed for matching, but graph and node are copied as they were, padding included.
  // Two identical edges lead to "n-insight", so it is listed twice; the edge without a target and
  // the one with a blank source add nothing. The profiles keep the order of the profile list, s2
  // before s1, although the node names s1 first. A blank graphId becomes null.
  const Json expected = {
      {"contentFormat", "image_text"},
      {"downstreamNodeIds", Json::array({"n-insight", "n-insight"})},
      {"graph", metadata["kestrixTaskGraph"]},
      {"graphId", nullptr},
      {"node", metadata["kestrixTaskGraph"]["nodes"][0]},
      {"parentTaskId", "task-9"},
      {"platform", "xhs"},
      {"projectId", "kestrix-project:kestrix-run-1"},
      {"runId", "kestrix-run-1"},
      {"skillProfiles", Json::array({metadata["kestrixSkillProfiles"][0], metadata["kestrixSkillProfiles"][2]})},
      {"source", "kestrix-orchestrator"},
      {"upstreamNodeIds", Json::array({"n-topic"})},
  };
  EXPECT_EQ(*context, expected);
  // Written out, the keys come in byte order.
  EXPECT_EQ(dump_compact(*context).rfind("{\"contentFormat\":", 0), 0u);

  // A node with a blank id is identified by the role, yet copied whole.
  const auto script = subagent_task_context("script_agent", "default", "task-9", metadata);
  ASSERT_TRUE(script);
  EXPECT_EQ((*script)["node"], metadata["kestrixTaskGraph"]["nodes"][2]);
  // The edge starts at "script_agent", so it is found only because the role serves as the id when
  // the node's own id is blank.
  EXPECT_EQ((*script)["downstreamNodeIds"], Json::array({"n-end"}));
  // This node has no skillIds, which gives an empty list, not null or every profile.
  EXPECT_EQ((*script)["skillProfiles"], Json::array());
}

TEST(SubagentPolicyTaskContext, AbsentOrSynthesised) {
  const Json metadata = policy_kestrix_metadata();
  // No node names this role. Only the exact mode "kestrix" makes up a node in that case, so both
  // "default" and the padded name give no context.
  EXPECT_FALSE(subagent_task_context("editor_agent", "default", "t", metadata));
  EXPECT_FALSE(subagent_task_context("editor_agent", " kestrix", "t", metadata));
  // Even in Kestrix mode the metadata must be an object with a kestrixTaskGraph key; skill
  // profiles alone are not enough.
  EXPECT_FALSE(subagent_task_context("research_agent", "kestrix", "t", std::nullopt));
  EXPECT_FALSE(subagent_task_context("research_agent", "kestrix", "t", Json::array()));
  EXPECT_FALSE(subagent_task_context("research_agent", "kestrix", "t",
                                     Json{{"kestrixSkillProfiles", metadata["kestrixSkillProfiles"]}}));

  // Role names are matched whole, so "script_agent_2" does not pick up the node of "script_agent".
  // Kestrix mode makes a node with the role as both id and agentId.
  const auto synthesised = subagent_task_context("script_agent_2", "kestrix", "t", metadata);
  ASSERT_TRUE(synthesised);
  EXPECT_EQ((*synthesised)["node"], (Json{{"agentId", "script_agent_2"}, {"id", "script_agent_2"}}));
  EXPECT_EQ((*synthesised)["skillProfiles"], Json::array());
  EXPECT_EQ((*synthesised)["upstreamNodeIds"], Json::array());

  // The made-up node has the id "n-end", and edges are searched with it like with any other id:
  // the edge from "script_agent" to "n-end" gives the upstream entry.
  const auto by_role_edges = subagent_task_context("n-end", "kestrix", "t", metadata);
  ASSERT_TRUE(by_role_edges);
  EXPECT_EQ((*by_role_edges)["upstreamNodeIds"], Json::array({"script_agent"}));

  // The shape stays the same when the graph is empty: all twelve keys are written, with null for
  // missing texts and empty arrays for missing lists.
  const auto empty_graph = subagent_task_context("topic_agent", "kestrix", "t", Json{{"kestrixTaskGraph", Json::object()}});
  ASSERT_TRUE(empty_graph);
  EXPECT_EQ(*empty_graph, (Json{{"contentFormat", nullptr},
                                {"downstreamNodeIds", Json::array()},
                                {"graph", Json::object()},
                                {"graphId", nullptr},
                                {"node", {{"agentId", "topic_agent"}, {"id", "topic_agent"}}},
                                {"parentTaskId", "t"},
                                {"platform", nullptr},
                                {"projectId", nullptr},
                                {"runId", nullptr},
                                {"skillProfiles", Json::array()},
                                {"source", "kestrix-orchestrator"},
                                {"upstreamNodeIds", Json::array()}}));

  // A null graph still counts as present in Kestrix mode.
  EXPECT_TRUE(subagent_task_context("topic_agent", "kestrix", "t", Json{{"kestrixTaskGraph", nullptr}}));
}

TEST(SubagentPolicyTaskContext, ConfigsCarryTheirRolesContext) {
  Json metadata = policy_kestrix_metadata();
  metadata["subagentRoles"] = Json::array({"research_agent", "publish_agent"});
  const auto configs = build_subagent_configs(policy_route("x"), "default", "task-3", std::nullopt, metadata, std::nullopt);
  ASSERT_EQ(configs.size(), 2u);
  // Two empty optionals would compare equal as well, so the next check is needed to show that
  // there is a context at all.
  EXPECT_EQ(configs[0].task_context, subagent_task_context("research_agent", "default", "task-3", metadata));
  EXPECT_TRUE(configs[0].task_context);
  // "publish_agent" has no node in the fixture, and the default mode does not make one up.
  EXPECT_FALSE(configs[1].task_context);
}

}  // namespace
}  // namespace vantor::runtime::subagents::policy
