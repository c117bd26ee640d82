#pragma once

// Whether a multi-agent task runs its roles as real child agents, and the one config per
// role that such a run executes: its parallel group, model configuration, the request's
// overrides and, for Kestrix content runs, the slice of the task graph that concerns it.
// Pure functions of their inputs: nothing is stored, logged or failed; every missing or
// ill-typed input takes a fixed fallback.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the configs hold JSON values by value

#include "base/json.h"
#include "runtime_records/runtime_task.h"

namespace vantor::runtime::subagents::types {

// The overrides of one request, read once per run and copied into every config.
struct ForkOverrides {
  // The request's "allowedTools" kept where they name a tool of the mode's pack; the
  // pack's whole list when the request names none. May be empty.
  std::vector<std::string> allowed_tools;
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> system_prompt_patch;
  // "subagentMetadata" copied unchanged, of any JSON type (null included).
  std::optional<Json> subagent_metadata;

  bool operator==(const ForkOverrides&) const = default;
};

// The group of the roles that always run last, after every other group.
inline constexpr std::uint64_t kLastParallelGroup = std::numeric_limits<std::uint64_t>::max();

// One sub-agent to run. Configs with equal `parallel_group` run together; groups run in
// ascending order.
struct SubAgentConfig {
  std::string role_id;
  std::string runtime_mode;
  std::string parent_task_id;
  std::optional<std::string> owner_session_id;
  ForkOverrides fork_overrides;
  std::optional<std::string> collab_session_id;
  std::optional<Json> model_config;
  // A JSON object when present.
  std::optional<Json> task_context;
  std::uint64_t parallel_group = 0;

  bool operator==(const SubAgentConfig&) const = default;
};

}  // namespace vantor::runtime::subagents::types

namespace vantor::runtime::subagents::policy {

// Whether roles run as real sub-agents (one agent turn each) instead of prompt calls:
// the metadata's boolean "useRealSubagents", else the settings' boolean
// "experimental"."realSubagentsEnabled", else false. A value of another type counts as
// missing.
bool real_subagents_enabled(const Json& settings, const std::optional<Json>& metadata);

// The texts of a JSON array, trimmed, blanks and non-strings dropped, each mapped to the
// internal tool that runs it (other names pass unchanged) and kept once, in order. Any
// other value gives the empty list.
std::vector<std::string> string_list(const std::optional<Json>& value);

// The group of a role: 0 for "planner" and "research_agent", 1-6 for the Kestrix
// pipeline agents, kLastParallelGroup for the reviewers, and counter / 4 + 1 for any
// other role, so up to four consecutive unlisted roles share a group.
std::uint64_t parallel_group_for_role(std::string_view role, std::uint64_t counter);

// The role's slice of the Kestrix task graph found at the metadata's "kestrixTaskGraph":
// its node, skill profiles, up- and downstream node ids and the run's ids. Absent without
// a graph, and outside the "kestrix" runtime mode when the graph has no node for the role.
std::optional<Json> subagent_task_context(std::string_view role, std::string_view runtime_mode,
                                          std::string_view parent_task_id, const std::optional<Json>& metadata);

// One config per role, in role order: the roles of the metadata's "subagentRoles", else
// those of the route. The route is only read.
std::vector<types::SubAgentConfig> build_subagent_configs(const runtime_records::IntentRoute& route,
                                                          std::string_view runtime_mode,
                                                          std::string_view parent_task_id,
                                                          const std::optional<std::string>& owner_session_id,
                                                          const std::optional<Json>& metadata,
                                                          const std::optional<Json>& model_config);

}  // namespace vantor::runtime::subagents::policy
