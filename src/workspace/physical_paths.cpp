#include "workspace/physical_paths.h"

#include <algorithm>
#include <mutex>
#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "state/app_state.h"

namespace vantor::workspace {

namespace {

namespace fs = std::filesystem;

// More links than this on one path is taken for a loop.
constexpr int kMaxSymbolicLinks = 40;

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    std::string text = part.string();
    if (!text.empty()) parts.push_back(std::move(text));
  }
  return parts;
}

fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

std::optional<fs::path> resolve_path_physically(const fs::path& candidate) {
  std::error_code error;
  const fs::path absolute = candidate.is_absolute() ? candidate : fs::absolute(candidate, error);
  if (error) return std::nullopt;

  std::deque<std::string> pending;
  for (const fs::path& part : absolute.relative_path()) pending.push_back(part.string());
  fs::path resolved = absolute.root_path();
  bool past_existing = false;
  int links_left = kMaxSymbolicLinks;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved != resolved.root_path()) resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    if (past_existing) {
      resolved = std::move(next);
      continue;
    }
    const fs::file_status status = fs::symlink_status(next, error);
    if (error || !fs::exists(status)) {
      past_existing = true;
      resolved = std::move(next);
      continue;
    }
    if (fs::is_symlink(status)) {
      if (--links_left < 0) return std::nullopt;
      const fs::path target = fs::read_symlink(next, error);
      if (error) return std::nullopt;
      const fs::path target_parts = target.relative_path();
      pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
      if (target.is_absolute()) resolved = target.root_path();
      continue;
    }
    resolved = std::move(next);
  }
  return resolved;
}

bool path_is_within(const fs::path& candidate, const fs::path& root) {
  const std::vector<std::string> candidate_parts = path_components(candidate);
  const std::vector<std::string> root_parts = path_components(root);
  if (root_parts.size() > candidate_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), candidate_parts.begin());
}

bool path_is_within_any(const fs::path& candidate, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return path_is_within(candidate, root); });
}

std::optional<fs::path> private_app_folder_inside(const AppState& state, const fs::path& root) {
  if (!state.store_path.has_parent_path()) return std::nullopt;
  const fs::path folder = canonical_or_given(state.store_path.parent_path());
  const fs::path place = canonical_or_given(root);
  if (path_is_within(place, folder) || !path_is_within(folder, place)) return std::nullopt;
  return folder;
}

bool in_folder(const fs::path& folder, const fs::path& path) { return path_is_within(canonical_or_given(path), folder); }

namespace {

std::mutex& user_folders_mutex() {
  static std::mutex mutex;
  return mutex;
}

UserFolders& user_folders_source() {
  static UserFolders source;
  return source;
}

}  // namespace

void set_user_folders(UserFolders folders) {
  std::lock_guard lock(user_folders_mutex());
  user_folders_source() = std::move(folders);
}

std::vector<fs::path> user_folders() {
  UserFolders source;
  {
    std::lock_guard lock(user_folders_mutex());
    source = user_folders_source();
  }
  return source ? source() : std::vector<fs::path>{};
}

}  // namespace vantor::workspace
