#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "interactive_runtime/tools/tool_outcome.h"
#include "manuscripts/manuscripts_channel.h"  // the operations every editor action calls
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

// The runtime's manuscript editor tool "editor": reads the bound package, its script
// and editor project, moves the script through its approval, edits the timeline of a
// package that is not a video, exports, runs a controlled ffmpeg edit and drives the
// editor's selection, panels, playhead and viewport. Each action is one manuscripts
// channel; editing actions need the script confirmed first, and a change made for a
// session is announced as an "editor." checkpoint. Unknown actions and the channel
// errors of actions that only pass the channel's answer on are enveloped errors; path,
// guard and retired-action errors and the channel errors of the actions that announce
// or change state are plain ones.
InternalToolResult execute_editor_tool(const state::AppHandle& app, AppState& state,
                                       std::optional<std::string_view> session_id, const Json& arguments);

// The package the call works on: the non-blank "filePath" argument, else the session's
// bound "associatedFilePath" or "contextId".
Result<std::string> resolve_editor_tool_file_path(AppState& state, std::optional<std::string_view> session_id,
                                                  const Json& arguments);

// Passes only when the package's script approval status is "confirmed"; otherwise the
// guard's message naming `action_name`, or the script-state channel's error.
Result<void> require_confirmed_editor_script(const state::AppHandle& app, AppState& state,
                                             std::string_view file_path, std::string_view action_name);

}  // namespace vantor::interactive_runtime
