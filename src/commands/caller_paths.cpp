#include "commands/caller_paths.h"

#include <optional>
#include <string>

#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::commands {

namespace fs = std::filesystem;

bool caller_is_confined_to_workspace(ChannelCaller caller) {
  return caller == ChannelCaller::agent || caller == ChannelCaller::local_listener;
}

Result<fs::path> caller_local_path(const WorkspaceHost& host, ChannelCaller caller, const fs::path& path,
                                   std::string_view outside_error) {
  if (!caller_is_confined_to_workspace(caller)) return path;
  return workspace_local_path(host, path, outside_error);
}

Result<fs::path> workspace_local_path(const WorkspaceHost& host, const fs::path& path, std::string_view outside_error) {
  auto root = workspace::workspace_root(host);
  if (!root) return fail(std::string(outside_error));
  const std::optional<fs::path> real_root = workspace::resolve_path_physically(*root);
  const std::optional<fs::path> real =
      workspace::resolve_path_physically(path.is_absolute() ? path : *root / path);
  if (!real_root || !real || !workspace::path_is_within(*real, *real_root)) return fail(std::string(outside_error));
  return *real;
}

}  // namespace vantor::commands
