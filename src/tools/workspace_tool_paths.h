#pragma once

// Where the model's file paths may lead. The file tools, the shell tool's working
// folder and the workspace search turn a path from the model into one absolute path
// inside the root the session may use: the session's working directory when it has
// one ("currentPackageRoot"), the built-in skills folders for "builtin-skills/…", and
// otherwise the current space's workspace folder ("currentSpaceRoot"). Symbolic links
// are followed before the check, so a link cannot lead out of its root. Nothing is
// created on disk.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::tools {

// The roots one resolution may use. The workspace folder is asked for only when the
// path falls through to it.
struct WorkspaceToolPathRoots {
  std::optional<std::filesystem::path> working_directory;
  std::vector<std::filesystem::path> builtin_skill_roots;
  std::function<Result<std::filesystem::path>()> workspace_root;
  // Folders no path may lead into when a root holds them: this program's own store
  // folder (keys, settings, chats) inside a workspace chosen as the home folder.
  std::vector<std::filesystem::path> private_folders;
};

// The absolute, resolved path for `path` inside the roots. Fails with "path is
// required", "path is outside currentPackageRoot", "path is outside builtin-skills",
// "path is outside currentSpaceRoot" (also for a path into a private folder), or the
// workspace folder's own error.
Result<std::filesystem::path> resolve_workspace_tool_path(const WorkspaceToolPathRoots& roots, std::string_view path);

// The session's trimmed "workingDirectory" when it names a path that exists; nothing
// for a missing session, a blank or absent value, or a path that is gone. Runs while
// the caller holds the store lock (inside `persistence::with_store`).
std::optional<std::string> session_working_directory(const store::AppStore& store, std::string_view session_id);

// The same with the session's working directory (when it names an existing folder),
// the built-in skills folders and the current workspace folder. A store that cannot be
// read counts as a session without a working directory.
Result<std::filesystem::path> resolve_workspace_tool_path_for_session(AppState& state,
                                                                      std::optional<std::string_view> session_id,
                                                                      std::string_view path);

}  // namespace vantor::tools
