// src/tools/catalog/action_tool_schemas.h
#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "tools/catalog/action_descriptor.h"

namespace vantor::tools::catalog {

// The provider function schema of a structured-action tool:
// {"type": "function", "function": {"name", "description", "parameters"}} whose
// parameters take a required "action" (an enum of the actions' names, with a catalogue
// of "name: description" entries in its description) and an open "payload" object.
// The name and description are used exactly as given; an empty list gives an empty enum.
Json build_action_tool_schema(std::string_view tool_name, std::string_view tool_description,
                              std::span<const ActionDescriptor> actions);

// The function schema of "Operate": "resource" and "operation" required, "id" and
// "input" optional. With no actions it offers every resource family and the 16 generic
// verbs; with actions both lists are narrowed to what those actions need.
Json vantor_tool_schema(std::span<const ActionDescriptor> actions = {});

// The function schema of "tool_search"; every argument is optional.
Json tool_search_schema();

}  // namespace vantor::tools::catalog
