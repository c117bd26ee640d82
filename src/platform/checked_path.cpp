/*
 * Resolves a path in user space, keeping a descriptor (`current`) and its textual place (`place`)
 * in step as names are taken off a queue. A link puts its own names at the front of that queue, so
 * links and plain names go through the same loop. After the last name two checks decide the
 * answer: where a walk through links in untrusted folders ended, and whether the kernel reports
 * the same place for the descriptor.
 */
#include "platform/checked_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string_view>

namespace vantor::platform::checked_path {
namespace {

constexpr int kMaxLinks = 40;

// Empty names are dropped: "//a/b/" gives "a" and "b", and "/" gives none, so the walk then
// answers the root itself.
std::deque<std::string> split_names(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool inside_any(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return is_same_or_inside(path, folder); });
}

// The place the kernel gives an open descriptor; nothing when /proc cannot tell.
std::optional<std::string> descriptor_place(int fd) {
  // For a name since removed the kernel adds " (deleted)" to this text, so it no longer equals the
  // walked place.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (length <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool is_same_or_inside(const std::string& path, const std::string& folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  // "/a/bc" starts with "/a/b", but its next character is 'c', so it is not inside; a folder of
  // "/" already ends with the slash.
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

std::optional<CheckedPath> open_checked(const std::string& path, const std::vector<std::string>& untrusted_folders) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto open_root = [] { return process::SharedFd::adopt(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
  process::SharedFd current = open_root();
  if (!current) return std::nullopt;
  std::string place = "/";
  bool is_directory = true;
  std::deque<std::string> pending = split_names(path);
  int links = 0;
  bool redirected_from_untrusted = false;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (!is_directory) return std::nullopt;
    if (name == "..") {
      if (place == "/") continue;
      auto parent = process::SharedFd::adopt(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent) return std::nullopt;
      current = std::move(parent);
      place = parent_of(place);
      continue;
    }
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, which lets the fstat below
    // tell links apart.
    auto next = process::SharedFd::adopt(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    struct stat status{};
    if (::fstat(next.get(), &status) != 0) return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
      // The link read is the one opened, so its text cannot change behind this look.
      if (++links > kMaxLinks) return std::nullopt;
      // `place` is still the folder holding the link here; the mark stays set for the rest of the
      // walk.
      if (inside_any(place, untrusted_folders)) redirected_from_untrusted = true;
      char target[PATH_MAX + 1];
      const ssize_t length = ::readlinkat(next.get(), "", target, PATH_MAX);
      if (length <= 0) return std::nullopt;
      const std::string_view text(target, static_cast<std::size_t>(length));
      auto names = split_names(text);
      // A link "../b" met with "x" pending leaves "..", "b", "x", resolved from the folder that
      // holds the link, since `current` has not moved.
      pending.insert(pending.begin(), names.begin(), names.end());
      if (text.front() == '/') {
        current = open_root();
        if (!current) return std::nullopt;
        place = "/";
      }
      continue;
    }
    current = std::move(next);
    place = joined(place, name);
    is_directory = S_ISDIR(status.st_mode);
  }
  if (redirected_from_untrusted && !inside_any(place, untrusted_folders)) return std::nullopt;
  // A folder on the way renamed meanwhile would leave the name walked behind; what the
  // descriptor holds is then not where this walk thinks it is.
  if (const auto actual = descriptor_place(current.get()); actual && *actual != place) return std::nullopt;
  return CheckedPath{std::move(current), std::move(place), is_directory};
}

}  // namespace vantor::platform::checked_path
