// src/tools/catalog/action_tables.h
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/catalog/action_descriptor.h"

namespace vantor::tools::catalog {

// The nine actions of the "editor" tool (three of them hidden legacy timeline actions).
std::span<const ActionDescriptor> editor_action_table();

// The nine workspace and knowledge actions of the "resource" tool.
std::span<const ActionDescriptor> resource_action_table();

// The 113 actions of the "workflow" tool (16 of them hidden).
std::span<const ActionDescriptor> workflow_action_table();

// The actions of `table` whose `hidden` flag equals `hidden` and that the runtime mode
// offers, in table order. The requested mode is trimmed; absent, empty, "chat",
// "default" and "chatroom" all mean "team". An action's stored "default" and
// "chatroom" also count as "team". Any other text is compared exactly, case included.
std::vector<ActionDescriptor> offered_actions(std::span<const ActionDescriptor> table,
                                              std::optional<std::string_view> mode,
                                              bool hidden);

// One line describing actions grouped by namespace (namespaces in byte order), e.g.
// "knowledge [4 actions: list, read, attach]; workspace [5 actions, 2 mutating: list,
// read, createDirectory]". Empty for no actions.
std::string action_family_summary(std::span<const ActionDescriptor> actions);

// The family summary of the actions that the tool "workflow", "resource" or "editor"
// offers in the mode; nothing for another tool name or when nothing is offered.
std::optional<std::string> tool_action_family_summary(std::string_view tool_name,
                                                      std::optional<std::string_view> mode);

}  // namespace vantor::tools::catalog
