#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "state/workspace_host.h"

namespace vantor::workspace {

// The current workspace folder: the cached one, or the one derived from the store's
// settings and active space (then cached). The standard sub-folders exist whenever it
// is handed out. Fails with "workspace root cache lock 已损坏", "状态锁已损坏" or the
// operating system's message for a folder that cannot be created.
Result<std::filesystem::path> workspace_root(const WorkspaceHost& host);

// Derives the workspace folder for the settings and space id and makes it the cached
// folder (left as it was on failure).
Result<std::filesystem::path> update_workspace_root_cache(const WorkspaceHost& host,
                                                          const Json& settings,
                                                          std::string_view space_id);

// The workspace folder for the settings and space id, standard sub-folders ensured; no
// cache involved. The space "default" uses the base folder itself (under the legacy base
// "spaces/default"); any other space the folder named by its id in "spaces". A space id
// that is not one plain folder name is refused, so it cannot lead out of "spaces".
Result<std::filesystem::path> workspace_root_from_snapshot(const Json& settings,
                                                           std::string_view space_id);

// The workspace base folder: the trimmed "workspace_dir" setting when it is a non-blank
// string, else the legacy ".quellmarch" in the home folder when its "spaces/default"
// exists, else preferred_workspace_dir. Creates nothing.
std::filesystem::path compatible_workspace_base_dir(const Json& settings);

// "Vantor" (".vantor" when that exists) in the home folder, else the current folder or ".".
std::filesystem::path preferred_workspace_dir();

// True when the path is, as text, the home folder's ".quellmarch".
bool is_legacy_workspace_base(const std::filesystem::path& base);

// Creates, in order, "manuscripts", "knowledge", "media", "cover", "kestrix",
// "kestrix/profile", "memory", "assets", "chatrooms" and "remotion-elements" inside the
// folder; stops at the first failure and returns its message.
Result<void> ensure_workspace_dirs(const std::filesystem::path& workspace);

// Named folders of the current workspace, created on every call.
Result<std::filesystem::path> manuscripts_root(const WorkspaceHost& host);
Result<std::filesystem::path> knowledge_root(const WorkspaceHost& host);
Result<std::filesystem::path> media_root(const WorkspaceHost& host);
Result<std::filesystem::path> cover_root(const WorkspaceHost& host);
Result<std::filesystem::path> kestrix_root(const WorkspaceHost& host);
Result<std::filesystem::path> remotion_elements_root(const WorkspaceHost& host);
Result<std::filesystem::path> advisors_root(const WorkspaceHost& host);
// "avatars" inside advisors_root.
Result<std::filesystem::path> advisor_avatar_dir(const WorkspaceHost& host);
// "wechat-official/drafts" inside the workspace.
Result<std::filesystem::path> wechat_drafts_dir(const WorkspaceHost& host);

// The application-wide data folder: the parent of the store file. Fails with "Vantor
// store root is unavailable" when the store path has no parent.
Result<std::filesystem::path> store_root(const WorkspaceHost& host);

}  // namespace vantor::workspace
