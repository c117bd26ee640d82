#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mcp/tool_info.h"
#include "store/app_store.h"
#include "tools/catalog/action_descriptor.h"
#include "tools/catalog/tool_descriptors.h"

namespace vantor {
class AppState;
}

namespace vantor::tools {

// An action the session may use but that is not exposed in this turn: the model finds
// it through "tool_search", and calling it is refused as deferred. Its values are views
// of the descriptor's, which live in the program's action tables: a plan names well
// over a hundred such actions, and the plan is built more than once a round.
struct DeferredActionEntry {
  std::string_view name;
  std::string_view namespace_;
  std::string_view description;
  std::span<const std::string_view> runtime_modes;
  bool mutating = false;
  bool concurrency_safe = false;

  bool operator==(const DeferredActionEntry& other) const {
    return name == other.name && namespace_ == other.namespace_ && description == other.description &&
           std::ranges::equal(runtime_modes, other.runtime_modes) && mutating == other.mutating &&
           concurrency_safe == other.concurrency_safe;
  }
};

// What one chat session may call in the current turn. Rebuilt from the session record
// whenever it is needed; two builds from unchanged inputs are equal, fingerprint
// included. Only the choice of actions, a function of the mode, the internal tools and a
// few metadata keys over the program's own tables, is kept for inputs seen lately.
struct ToolRegistryPlan {
  std::string runtime_mode;  // normalised: "", "chat", "default", "chatroom" are "team"
  std::vector<std::string> internal_tools;
  std::vector<catalog::ToolDescriptor> visible_tools;  // pack order, "tool_search" last
  std::vector<catalog::ActionDescriptor> direct_app_cli_actions;  // in the order chosen
  std::vector<DeferredActionEntry> deferred_actions;              // action-table order
  std::vector<std::string> deferred_action_namespaces;            // sorted, distinct
  std::vector<mcp::McpToolInfo> direct_mcp_tools;
  std::vector<mcp::McpToolInfo> deferred_mcp_tools;
  std::vector<std::string> mcp_namespaces;  // server ids of all MCP tools, sorted
  std::vector<std::string> allowed_write_targets;
  std::string mcp_exposure_mode;  // "direct", "deferred" or empty without MCP tools
  std::string fingerprint;        // 16 lower-case hexadecimal digits
  std::optional<std::string> mcp_inventory_fingerprint;

  // The first direct (deferred) MCP tool whose qualified name equals `name` exactly.
  const mcp::McpToolInfo* direct_mcp_tool(std::string_view name) const;
  const mcp::McpToolInfo* deferred_mcp_tool(std::string_view name) const;
  // Whether an action of exactly that name is exposed directly.
  bool has_direct_app_cli_action(std::string_view name) const;
};

// The borrowed input of the plan builder.
struct ToolRegistryPlanInput {
  std::optional<std::size_t> max_direct_actions;  // overrides the session's cap
  std::string_view runtime_mode;
  std::span<const std::string> active_skill_names;
  std::optional<std::string_view> session_id;
  const Json* metadata = nullptr;  // the session's effective metadata
  // The internal tool names; derived from the runtime mode's pack when absent.
  const std::vector<std::string>* base_tool_names = nullptr;
  std::optional<std::string_view> task_intent;
  const mcp::McpToolInventorySnapshot* mcp_inventory = nullptr;
};

// The plan for the input. Wrong JSON types in the metadata count as absent keys,
// unknown names are skipped, an unknown mode takes the default pack. Never fails.
ToolRegistryPlan build_tool_registry_plan(const ToolRegistryPlanInput& input);

// The plan of a chat session (found by exact id, deleted and archived ones included;
// none means no metadata), with its member-skill and skill rules applied. Callers hold
// the store lock.
ToolRegistryPlan build_tool_registry_plan_for_session(const store::AppStore& store,
                                                      std::string_view runtime_mode,
                                                      std::optional<std::string_view> session_id);
ToolRegistryPlan build_tool_registry_plan_for_session_with_mcp(
    const store::AppStore& store, std::string_view runtime_mode,
    std::optional<std::string_view> session_id, const mcp::McpToolInventorySnapshot* inventory);

// The session's plan built under the store lock, for the tool executor. Fails only
// with "状态锁已损坏" when the lock is damaged.
Result<ToolRegistryPlan> build_tool_registry_plan_under_store_lock(
    const AppState& state, std::string_view runtime_mode,
    std::optional<std::string_view> session_id, const mcp::McpToolInventorySnapshot* inventory);

// The internal tool names of a runtime mode narrowed by the session's "allowedTools":
// its names, folded to their canonical tools, that the pack holds, in the session's
// order. Absent or without names: the whole pack. Names that the pack does not hold
// at all: no tool, so a restricted session never gains the whole pack by a typo.
std::vector<std::string> base_tool_names_for_metadata(std::string_view runtime_mode,
                                                      const Json* metadata);

// The session's explicit list of direct actions: "allowedOperateActions" as written when
// it names any; else "allowedAppCliActions" without "manuscripts.writeCurrent" for an
// artifact-authoring manuscript session, and with "image.generate" appended when it
// names a manuscript write or project creation in any other session.
std::vector<std::string> normalized_allowed_app_cli_actions(const Json* metadata);

// True when "executionProfile" is "artifact-authoring" and "artifactType" is
// "manuscript" (both trimmed, case-sensitive).
bool metadata_is_artifact_authoring_manuscript(const Json* metadata);

DeferredActionEntry deferred_action_entry(const catalog::ActionDescriptor& action);

}  // namespace vantor::tools
