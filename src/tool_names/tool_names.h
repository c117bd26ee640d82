#pragma once

#include <string_view>

namespace vantor::tool_names {

// The internal tool that runs a tool name in any of its forms: "Read", "List" and
// "Search" run on "resource", "Write" and "Operate" on "workflow", "bash" on "shell",
// and the older names on the tool that replaced them. The name is trimmed of Unicode
// white space and matched exactly; an unknown name comes back trimmed. The result is
// one of the constant texts "workflow", "resource", "editor", "shell" or a view into
// `name`, so it lives as long as the caller's text. Allocates nothing.
std::string_view canonical_tool_name(std::string_view name);

// True for the older tool names that sessions may no longer call ("Vantor",
// "vantor_fs", "knowledge_glob", ...), after trimming; the router refuses them before
// anything else.
bool is_legacy_tool_alias(std::string_view name);

}  // namespace vantor::tool_names
