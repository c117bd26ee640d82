#pragma once

// Where a local path named by a channel's caller may lead. The user names any file of
// the machine through the app; the agent and programs on this machine (the local
// listener) act on what someone else may have written, so the files they name must lie
// inside the workspace once every link is followed.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "commands/channel_call.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

namespace vantor::commands {

// Whether the caller is held to the workspace: the agent and the local listener.
bool caller_is_confined_to_workspace(ChannelCaller caller);

// The path with its links followed (a relative path taken inside the workspace folder)
// when it lies inside the real workspace folder, else `outside_error`.
Result<std::filesystem::path> workspace_local_path(const WorkspaceHost& host, const std::filesystem::path& path,
                                                   std::string_view outside_error);

// The path to use for a file the caller names. For a confined caller: the path with its
// links followed (a relative path taken inside the workspace folder) when it lies inside
// the real workspace folder, else `outside_error`. Any other caller: the path as given.
Result<std::filesystem::path> caller_local_path(const WorkspaceHost& host, ChannelCaller caller,
                                                const std::filesystem::path& path, std::string_view outside_error);

}  // namespace vantor::commands
