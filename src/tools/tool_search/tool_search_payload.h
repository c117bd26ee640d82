#pragma once

#include "base/json.h"
#include "tools/registry_plan.h"

namespace vantor::tools::tool_search {

// The result of a "tool_search" call: the actions and MCP tools of the session's plan
// that match {"query" (or "q"), "namespace", "limit" (default 12, 1..50), "includeDirect"
// (or "include_direct")}, split into "directActions" and "deferredActions", with
// "mcpTools", the deferred namespaces, the plan's mode and its fingerprint as
// "routerPlan". When nothing deferred matches, direct actions are searched as well.
// Arguments of the wrong type fall back to the defaults; never fails.
Json tool_search_payload(const ToolRegistryPlan& plan, const Json& arguments);

}  // namespace vantor::tools::tool_search
