#include "workspace/workspace.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "platform/dirs.h"
#include "workspace/local_paths.h"

namespace vantor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheLockDamaged = "workspace root cache lock 已损坏";
constexpr std::string_view kDefaultSpaceId = "default";

fs::path legacy_workspace_base() {
  const fs::path home = platform::dirs::home_dir();
  if (home.empty()) return {};
  return home / ".quellmarch";
}

Result<fs::path> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  return folder;
}

Result<fs::path> named_workspace_folder(const WorkspaceHost& host, const fs::path& relative) {
  auto root = workspace_root(host);
  if (!root) return root;
  return create_folder(*root / relative);
}

// A space id names one folder inside "spaces": anything that is not a plain folder name
// would put the workspace somewhere else.
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

Result<fs::path> workspace_root(const WorkspaceHost& host) {
  // Copy the cached folder and let go of the lock before any file work.
  auto cached = host.workspace_root_cache_lock().with([](const fs::path& path) { return path; },
                                                 std::string(kCacheLockDamaged));
  if (!cached) return cached;
  if (!cached->empty()) {
    if (auto made = ensure_workspace_dirs(*cached); !made) return fail(made.error());
    return cached;
  }
  Json settings;
  std::string active_space_id;
  if (auto read = host.read_workspace_snapshot(settings, active_space_id); !read) {
    return fail(read.error());
  }
  return update_workspace_root_cache(host, settings, active_space_id);
}

Result<fs::path> update_workspace_root_cache(const WorkspaceHost& host, const Json& settings,
                                             std::string_view space_id) {
  auto root = workspace_root_from_snapshot(settings, space_id);
  if (!root) return root;
  auto stored = host.workspace_root_cache_lock().with([&](fs::path& path) { path = *root; },
                                                 std::string(kCacheLockDamaged));
  if (!stored) return fail(stored.error());
  return root;
}

Result<fs::path> workspace_root_from_snapshot(const Json& settings, std::string_view space_id) {
  const fs::path base = compatible_workspace_base_dir(settings);
  fs::path workspace;
  if (space_id == kDefaultSpaceId) {
    workspace = is_legacy_workspace_base(base) ? base / "spaces" / "default" : base;
  } else {
    if (!is_plain_folder_name(space_id)) return fail(fmt::format("Invalid space id: {}", space_id));
    workspace = base / "spaces" / fs::path(std::string(space_id));
  }
  if (auto made = ensure_workspace_dirs(workspace); !made) return fail(made.error());
  return workspace;
}

fs::path compatible_workspace_base_dir(const Json& settings) {
  if (settings.is_object()) {
    const auto setting = settings.find("workspace_dir");
    if (setting != settings.end() && setting->is_string()) {
      const std::string_view trimmed = trim_text(setting->get_ref<const std::string&>());
      if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
  }
  const fs::path legacy = legacy_workspace_base();
  if (!legacy.empty()) {
    std::error_code error;
    if (fs::exists(legacy / "spaces" / "default", error)) return legacy;
  }
  return preferred_workspace_dir();
}

fs::path preferred_workspace_dir() {
  const fs::path home = platform::dirs::home_dir();
  if (!home.empty()) return home / ".vantor";
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (!error && !current.empty()) return current / ".vantor";
  return fs::path(".") / ".vantor";
}

bool is_legacy_workspace_base(const fs::path& base) {
  const fs::path legacy = legacy_workspace_base();
  return !legacy.empty() && is_same_path(base, legacy);
}

Result<void> ensure_workspace_dirs(const fs::path& workspace) {
  static const std::array<fs::path, 10> kFolders = {
      "manuscripts", "knowledge", "media",  "cover",     fs::path("kestrix"),
      fs::path("kestrix") / "profile",     "memory",    "assets", "chatrooms",
      "remotion-elements"};
  for (const fs::path& folder : kFolders) {
    if (auto made = create_folder(workspace / folder); !made) return fail(made.error());
  }
  return {};
}

Result<fs::path> manuscripts_root(const WorkspaceHost& host) {
  return named_workspace_folder(host, "manuscripts");
}
Result<fs::path> knowledge_root(const WorkspaceHost& host) {
  return named_workspace_folder(host, "knowledge");
}
Result<fs::path> media_root(const WorkspaceHost& host) { return named_workspace_folder(host, "media"); }
Result<fs::path> cover_root(const WorkspaceHost& host) { return named_workspace_folder(host, "cover"); }
Result<fs::path> kestrix_root(const WorkspaceHost& host) {
  return named_workspace_folder(host, "kestrix");
}
Result<fs::path> remotion_elements_root(const WorkspaceHost& host) {
  return named_workspace_folder(host, "remotion-elements");
}
Result<fs::path> advisors_root(const WorkspaceHost& host) {
  return named_workspace_folder(host, "advisors");
}
Result<fs::path> advisor_avatar_dir(const WorkspaceHost& host) {
  auto advisors = advisors_root(host);
  if (!advisors) return advisors;
  return create_folder(*advisors / "avatars");
}
Result<fs::path> wechat_drafts_dir(const WorkspaceHost& host) {
  return named_workspace_folder(host, fs::path("wechat-official") / "drafts");
}

Result<fs::path> store_root(const WorkspaceHost& host) {
  const fs::path parent = host.store_file_path().parent_path();
  if (parent.empty()) return fail("Vantor store root is unavailable");
  return create_folder(parent);
}

}  // namespace vantor
