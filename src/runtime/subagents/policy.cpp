/*
 * Turns a request's metadata, the settings and the route into the list of sub-agent configs that a
 * run executes. build_subagent_configs drives the work: it reads the overrides once, settles the
 * role list, then gives each role a parallel group, a model configuration and its slice of the
 * task graph. real_subagents_enabled stands apart and answers whether real child agents are wanted
 * at all. No state outlives a call; the one running value is the counter that spreads unlisted
 * roles over groups.
 */
#include "runtime/subagents/policy.h"

#include <algorithm>
#include <utility>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "runtime/task_runtime.h"
#include "tool_names/tool_names.h"
#include "tool_names/tool_packs.h"

namespace vantor::runtime::subagents::policy {

namespace {

using types::ForkOverrides;
using types::SubAgentConfig;

constexpr std::string_view kKestrixMode = "kestrix";

bool contains_text(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The array under `key` of an object, or nothing.
const Json* array_member(const Json* value, std::string_view key) {
  const Json* found = json_member(value, key);
  return found && found->is_array() ? found : nullptr;
}

std::optional<Json> metadata_field(const std::optional<Json>& metadata, std::string_view key) {
  if (!metadata) return std::nullopt;
  return payload_field(*metadata, key);
}

std::optional<std::string> metadata_string(const std::optional<Json>& metadata, std::string_view key) {
  if (!metadata) return std::nullopt;
  return payload_string(*metadata, key);
}

// Keeps a key present with a null value where the text is absent, so the task context has the same
// keys for every role.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

ForkOverrides read_fork_overrides(std::string_view runtime_mode, const std::optional<Json>& metadata) {
  ForkOverrides overrides;
  const auto pack_tools = tool_names::internal_tool_names(tool_names::pack_for_runtime_mode(runtime_mode));
  // The names have already been mapped to internal tools here, which is why they can be compared
  // with the pack directly. A missing field, a non-array, an empty array and an array of blanks
  // all count as no request and give the whole pack.
  const std::vector<std::string> requested = string_list(metadata_field(metadata, "allowedTools"));
  if (requested.empty()) {
    overrides.allowed_tools.assign(pack_tools.begin(), pack_tools.end());
  } else {
    // A request that names tools gets only those of the pack, even none: widening a
    // narrowed request back to the whole pack would hand a child tools it was denied.
    for (const std::string& name : requested) {
      if (std::find(pack_tools.begin(), pack_tools.end(), name) != pack_tools.end()) {
        overrides.allowed_tools.push_back(name);
      }
    }
  }
  if (metadata && metadata->is_object()) {
    overrides.model = first_payload_string(*metadata, {"subagentModel", "modelOverride"});
    overrides.reasoning_effort = first_payload_string(*metadata, {"reasoningEffort", "reasoningEffortOverride"});
    overrides.system_prompt_patch = payload_string(*metadata, "systemPromptPatch");
    overrides.subagent_metadata = payload_field(*metadata, "subagentMetadata");
  }
  return overrides;
}

// Without a base configuration the overrides are put into an empty object, so the result is never
// absent. A base that is not an object is returned unchanged and the overrides are not applied to
// it.
Json role_model_config(const std::optional<Json>& model_config, const ForkOverrides& overrides) {
  Json config = model_config ? *model_config : Json::object();
  if (config.is_object()) {
    if (overrides.model) config["modelName"] = *overrides.model;
    if (overrides.reasoning_effort) config["reasoningEffort"] = *overrides.reasoning_effort;
  }
  return config;
}

}  // namespace

// The request's boolean wins in both directions: false there turns real sub-agents off even when
// the settings turn them on.
bool real_subagents_enabled(const Json& settings, const std::optional<Json>& metadata) {
  if (metadata && metadata->is_object()) {
    const Json* wanted = json_member(&*metadata, "useRealSubagents");
    if (wanted && wanted->is_boolean()) return wanted->get<bool>();
  }
  const Json* switch_value = json_member(json_member(&settings, "experimental"), "realSubagentsEnabled");
  return switch_value && switch_value->is_boolean() && switch_value->get<bool>();
}

// Duplicates are looked for after trimming and mapping, so " x " and "x" give one entry, as do two
// names of the same tool, at the place of the first. Role names from "subagentRoles" pass through
// here as well and follow the same rules.
std::vector<std::string> string_list(const std::optional<Json>& value) {
  std::vector<std::string> list;
  if (!value || !value->is_array()) return list;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    const std::string_view trimmed = trim_text(element.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    std::string name(tool_names::canonical_tool_name(trimmed));
    if (!contains_text(list, name)) list.push_back(std::move(name));
  }
  return list;
}

std::uint64_t parallel_group_for_role(std::string_view role, std::uint64_t counter) {
  if (role == "planner" || role == "research_agent") return 0;
  if (role == "insight_agent") return 1;
  if (role == "script_agent") return 2;
  if (role == "storyboard_agent") return 3;
  if (role == "media_agent") return 4;
  if (role == "editor_agent") return 5;
  if (role == "publish_agent") return 6;
  if (role == "reviewer" || role == "review_agent") return types::kLastParallelGroup;
  // Integer division puts counters 0 to 3 in group 1 and 4 to 7 in group 2. These numbers overlap
  // the fixed ones above: an unlisted role with counter 0 runs together with "insight_agent".
  return counter / 4 + 1;
}

std::optional<Json> subagent_task_context(std::string_view role, std::string_view runtime_mode,
                                          std::string_view parent_task_id, const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const Json* graph = json_member(&*metadata, "kestrixTaskGraph");
  if (!graph) return std::nullopt;

  const Json* node = nullptr;
  // The first node whose "agentId" equals the role is used; later nodes for the same agent are
  // ignored.
  if (const Json* nodes = array_member(graph, "nodes")) {
    for (const Json& candidate : *nodes) {
      if (payload_string(candidate, "agentId") == role) {
        node = &candidate;
        break;
      }
    }
  }
  if (!node && runtime_mode != kKestrixMode) return std::nullopt;

  // Edges name node ids, not roles, so the node's own id is needed to find its neighbours. The
  // role serves as the id when there is no node or the node has none.
  std::string node_id(role);
  if (node) node_id = payload_string(*node, "id").value_or(std::string(role));

  std::vector<std::string> skill_ids;
  if (const Json* ids = array_member(node, "skillIds")) {
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      const std::string_view trimmed = trim_text(id.get_ref<const std::string&>());
      if (!trimmed.empty()) skill_ids.emplace_back(trimmed);
    }
  }

  // Profiles are copied in the order of the metadata, not in that of "skillIds", and ids without a
  // profile are passed over. This order is also the one in which applicable_output_contracts later
  // lists the contracts.
  Json skill_profiles = Json::array();
  if (!skill_ids.empty()) {
    if (const Json* profiles = array_member(&*metadata, "kestrixSkillProfiles")) {
      for (const Json& profile : *profiles) {
        const std::optional<std::string> id = payload_string(profile, "id");
        if (id && contains_text(skill_ids, *id)) skill_profiles.push_back(profile);
      }
    }
  }

  Json upstream = Json::array();
  Json downstream = Json::array();
  // Only direct neighbours are collected. With edges a to b and b to c, node b gets upstream [a]
  // and downstream [c]. An edge lacking either end is skipped, and repeated edges give repeated
  // ids.
  if (const Json* edges = array_member(graph, "edges")) {
    for (const Json& edge : *edges) {
      const std::optional<std::string> from = payload_string(edge, "from");
      const std::optional<std::string> to = payload_string(edge, "to");
      if (!from || !to) continue;
      if (*to == node_id) upstream.push_back(*from);
      if (*from == node_id) downstream.push_back(*to);
    }
  }

  Json context = Json::object();
  context["contentFormat"] = payload_field(*graph, "contentFormat").value_or(Json(nullptr));
  context["downstreamNodeIds"] = std::move(downstream);
  context["graph"] = *graph;
  context["graphId"] = text_or_null(payload_string(*metadata, "graphId"));
  context["node"] = node ? *node : Json{{"agentId", std::string(role)}, {"id", node_id}};
  context["parentTaskId"] = std::string(parent_task_id);
  context["platform"] = payload_field(*graph, "platform").value_or(Json(nullptr));
  context["projectId"] = text_or_null(payload_string(*metadata, "projectId"));
  context["runId"] = text_or_null(payload_string(*metadata, "runId"));
  context["skillProfiles"] = std::move(skill_profiles);
  context["source"] = "kestrix-orchestrator";
  context["upstreamNodeIds"] = std::move(upstream);
  return context;
}

std::vector<SubAgentConfig> build_subagent_configs(const runtime_records::IntentRoute& route,
                                                   std::string_view runtime_mode, std::string_view parent_task_id,
                                                   const std::optional<std::string>& owner_session_id,
                                                   const std::optional<Json>& metadata,
                                                   const std::optional<Json>& model_config) {
  const ForkOverrides overrides = read_fork_overrides(runtime_mode, metadata);
  std::vector<std::string> roles = string_list(metadata_field(metadata, "subagentRoles"));
  // The route decides the roles only when the metadata yields none, so a single usable entry in
  // "subagentRoles" replaces the route's whole sequence.
  if (roles.empty()) roles = runtime::task_runtime::role_sequence_for_route(route.into_value());
  const std::optional<std::string> collab_session_id = metadata_string(metadata, "collabSessionId");
  const bool kestrix_mode = runtime_mode == kKestrixMode;

  // Configs stay in role order, which need not be the order of their groups: a reviewer named
  // first is still first here, though its group runs last.
  std::vector<SubAgentConfig> configs;
  configs.reserve(roles.size());
  std::uint64_t counter = 0;
  for (std::size_t position = 0; position < roles.size(); ++position) {
    const std::string& role = roles[position];
    std::uint64_t group = 0;
    // Reviewers are tested before the mode, so they run last in the "kestrix" mode too. There the
    // roles script_agent, reviewer, editor_agent get the groups 0, kLastParallelGroup and 2; the
    // gap does no harm because only the ascending order counts.
    if (role == "reviewer" || role == "review_agent") {
      group = types::kLastParallelGroup;
    } else if (kestrix_mode) {
      // Each Kestrix agent runs alone, in the graph's order.
      group = position;
    } else {
      group = parallel_group_for_role(role, counter);
      // Roles with a fixed group also advance the counter, except the planner and the reviewers.
      // After "planner", five unlisted roles get groups 1, 1, 1, 1, 2; after "research_agent" the
      // counter already stands at 1, so only three of them fit into group 1.
      if (role != "planner") ++counter;
    }
    SubAgentConfig config;
    config.role_id = role;
    config.runtime_mode = std::string(runtime_mode);
    config.parent_task_id = std::string(parent_task_id);
    config.owner_session_id = owner_session_id;
    config.fork_overrides = overrides;
    config.collab_session_id = collab_session_id;
    config.model_config = role_model_config(model_config, overrides);
    // The context stays absent for a role that the graph does not concern, while the remaining
    // fields are filled in regardless.
    config.task_context = subagent_task_context(role, runtime_mode, parent_task_id, metadata);
    config.parallel_group = group;
    configs.push_back(std::move(config));
  }
  return configs;
}

}  // namespace vantor::runtime::subagents::policy
