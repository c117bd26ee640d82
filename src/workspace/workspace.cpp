#include "workspace/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "platform/dirs.h"
#include "workspace/local_paths.h"

namespace vantor::workspace {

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
  if (error) return fail(os_error(error));
  return folder;
}

Result<fs::path> named_workspace_folder(const WorkspaceHost& host, const fs::path& relative) {
  auto root = workspace_root(host);
  if (!root) return root;
  return create_folder(*root / relative);
}

// The standard folders as ensure_workspace_dirs makes them, relative to the workspace.
constexpr std::array<const char*, 10> kStandardFolders = {
    "manuscripts", "knowledge", "media",  "cover",     "kestrix",
    "kestrix/profile", "memory", "assets", "chatrooms", "remotion-elements"};

// What a stat says about a folder that changes whenever an entry in it is added, removed
// or renamed, or its own permissions change.
struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
};

FolderStamp stamp_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_stamp(const FolderStamp& a, const FolderStamp& b) {
  return a.device == b.device && a.inode == b.inode && same_time(a.modified, b.modified) &&
         same_time(a.changed, b.changed);
}

// Changed this long before it was looked at: a later change shows in its times even on
// file systems that keep them to the nearest two seconds.
bool quiet_since(const FolderStamp& stamp, const timespec& now) {
  constexpr time_t kQuietSeconds = 3;
  return now.tv_sec - stamp.modified.tv_sec >= kQuietSeconds && now.tv_sec - stamp.changed.tv_sec >= kQuietSeconds;
}

// The workspace folder whose standard folders were last all found or made. The folder is
// asked for on nearly every file operation: it is held open, so that its folders are
// looked up by their short names, and while neither it nor its "kestrix" folder has
// changed since a quiet moment, none of its entries can have gone.
class CheckedWorkspace {
 public:
  // True when every standard folder is still there.
  bool still_whole(const fs::path& workspace) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || path_ != workspace.native()) return false;
    struct stat root {};
    if (::stat(path_.c_str(), &root) != 0 || root.st_dev != root_.device || root.st_ino != root_.inode) return false;
    struct stat kestrix {};
    if (quiet_ && same_stamp(stamp_of(root), root_) && ::fstatat(fd_, "kestrix", &kestrix, 0) == 0 &&
        same_stamp(stamp_of(kestrix), kestrix_)) {
      return true;
    }
    for (const char* name : kStandardFolders) {
      struct stat folder {};
      if (::fstatat(fd_, name, &folder, 0) != 0 || !S_ISDIR(folder.st_mode)) return false;
      if (std::string_view(name) == "kestrix") kestrix = folder;
    }
    note(root, kestrix);
    return true;
  }

  // After a full check found or made every standard folder of the workspace.
  void remember(const fs::path& workspace) {
    std::lock_guard lock(mutex_);
    forget();
    const int fd = ::open(workspace.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat root {};
    struct stat kestrix {};
    if (::fstat(fd, &root) != 0 || ::fstatat(fd, "kestrix", &kestrix, 0) != 0) {
      ::close(fd);
      return;
    }
    fd_ = fd;
    path_ = workspace.native();
    note(root, kestrix);
  }

 private:
  void note(const struct stat& root, const struct stat& kestrix) {
    root_ = stamp_of(root);
    kestrix_ = stamp_of(kestrix);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    quiet_ = quiet_since(root_, now) && quiet_since(kestrix_, now);
  }
  void forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    quiet_ = false;
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  FolderStamp root_;
  FolderStamp kestrix_;
  bool quiet_ = false;
};

// Never destroyed: any thread may ask for the workspace while the process exits.
CheckedWorkspace& checked_workspace() {
  static auto* checked = new CheckedWorkspace;
  return *checked;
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
    if (checked_workspace().still_whole(*cached)) return cached;
    if (auto made = ensure_workspace_dirs(*cached); !made) return fail(made.error());
    checked_workspace().remember(*cached);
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
  // A folder the user can see and find, "Vantor"; a user of an earlier version whose
  // workspace is the hidden ".vantor" keeps it, so every path stored in it still holds.
  const auto in = [](const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder / ".vantor", error)) return folder / ".vantor";
    return folder / "Vantor";
  };
  const fs::path home = platform::dirs::home_dir();
  if (!home.empty()) return in(home);
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (!error && !current.empty()) return in(current);
  return in(fs::path("."));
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

}  // namespace vantor::workspace
