#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "mcp/tool_info.h"
#include "store/app_store.h"
#include "tools/registry_plan.h"

namespace vantor::tools {

// The compact record of a plan for the "tool_plan" session checkpoint: names and
// counts only ("runtimeMode", "sessionId" or null, "fingerprint", "internalTools",
// "visibleTools", "directAppCliActions", "deferredActionNamespaces",
// "deferredActionCount", and "mcp" with "inventoryFingerprint" or null,
// "exposureMode", "namespaces", "resourceTools", "directTools", "deferredToolCount").
Json tool_plan_snapshot(const ToolRegistryPlan& plan, std::optional<std::string_view> session_id);

// The snapshot of the session's plan, built from the store (the caller holds its lock).
Json tool_plan_snapshot_for_session(const store::AppStore& store, std::string_view runtime_mode,
                                    std::optional<std::string_view> session_id);
Json tool_plan_snapshot_for_session_with_mcp(const store::AppStore& store, std::string_view runtime_mode,
                                             std::optional<std::string_view> session_id,
                                             const mcp::McpToolInventorySnapshot* inventory);

}  // namespace vantor::tools
