#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "interactive_runtime/tools/tool_outcome.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

// The runtime's file tool "resource": reads, lists, searches and writes files inside
// the folders the session may use, and hands the knowledge operations and the
// workspace text search to the built-in search tools. `arguments` come with a
// "payload" text already unwrapped. Unknown actions, "not a file" and the search
// tools' failures are enveloped errors; missing arguments, refused paths and the
// system's file errors are plain ones.
//
// A write replaces the file as a whole through a temporary sibling renamed over it, so
// a crash never leaves half a file and a hard link into the workspace is detached
// instead of editing the file it shares with a place outside.
InternalToolResult execute_resource_tool(AppState& state, std::optional<std::string_view> session_id,
                                         const Json& arguments);

}  // namespace vantor::interactive_runtime
