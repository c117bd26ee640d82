#pragma once

// The configs a sub-agent run executes. (Placeholder until the policy module lands: the
// config records only.)

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the configs hold JSON values by value

#include "base/json.h"

namespace vantor::subagents::types {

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

}  // namespace vantor::subagents::types
