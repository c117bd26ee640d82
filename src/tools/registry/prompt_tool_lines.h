// src/tools/registry/prompt_tool_lines.h
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/app_store.h"
#include "tools/catalog/tool_descriptors.h"
#include "tools/registry_plan.h"

namespace vantor::tools::registry {

// One line of the system prompt's tool list:
// "- {name} | kind={kind} | requiresApproval={true|false} | concurrencySafe={true|false}
//  | outputBudget={chars} chars", followed by " | capabilities={summary}" when there is
// a summary. The descriptor's description is not shown.
std::string prompt_tool_line(const catalog::ToolDescriptor& tool,
                             const std::optional<std::string>& capabilities);

// The lines of the session's visible tools in plan order, joined by single line feeds
// (none after the last; empty for no tools). The plan is built without MCP tools, so
// MCP tools never get lines. The caller holds the store lock.
std::string prompt_tool_lines_for_session(const store::AppStore& store, std::string_view runtime_mode,
                                          std::optional<std::string_view> session_id);

// The same for an already built plan. The last lines made are kept with what they were
// made of, and given again for a plan that shows the same.
std::string prompt_tool_lines_for_plan(const ToolRegistryPlan& plan);

// The lines of the internal tools of the runtime mode's pack, in pack order, for when no
// session can be read; tools the catalogue does not describe get no line.
std::string prompt_tool_lines_for_runtime_mode(std::string_view runtime_mode);

// The action families a visible tool of the plan reaches. "Operate" with direct actions
// summarises those, then names the deferred namespaces and how to discover them; the
// tools that own an action table summarise what the plan's mode offers of it; any
// other tool has none.
std::optional<std::string> capability_summary_for_plan_tool(std::string_view tool_name,
                                                            const ToolRegistryPlan& plan);

}  // namespace vantor::tools::registry
