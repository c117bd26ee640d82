#include "manuscripts/pages_folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "manuscripts/channel_support.h"

namespace vantor::manuscripts {

namespace {

// What happens to a folder's entries: made, written, closed after writing, changed in
// their status, removed, moved in or out; and to the folder itself.
constexpr std::uint32_t kWatchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool folder_identity(const std::filesystem::path& folder, dev_t& device, ino_t& inode) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  device = info.st_dev;
  inode = info.st_ino;
  return true;
}

}  // namespace

PagesFolderWatch::~PagesFolderWatch() { close_watch(); }

void PagesFolderWatch::close_watch() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  wd_ = -1;
  trusted_ = false;
}

template <typename Accept>
bool PagesFolderWatch::drain(Accept&& accept) {
  if (fd_ < 0 || wd_ < 0) return false;
  bool clean = true;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (count == 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0 ||
          event->wd != wd_) {
        clean = false;
        continue;
      }
      const std::string_view name = event->len > 0 ? std::string_view(event->name, ::strnlen(event->name, event->len))
                                                   : std::string_view();
      if (!accept(event->mask, name)) clean = false;
    }
  }
  return clean;
}

bool PagesFolderWatch::untouched(const std::filesystem::path& folder) {
  const bool quiet = drain([](std::uint32_t, std::string_view) { return false; });
  dev_t device = 0;
  ino_t inode = 0;
  const bool same = folder_identity(folder, device, inode) && device == device_ && inode == inode_;
  const bool answer = trusted_ && quiet && same;
  trusted_ = answer;
  return answer;
}

void PagesFolderWatch::begin(const std::filesystem::path& folder) {
  trusted_ = false;
  dev_t device = 0;
  ino_t inode = 0;
  if (!folder_identity(folder, device, inode)) {
    close_watch();
    return;
  }
  if (fd_ >= 0 && wd_ >= 0 && device == device_ && inode == inode_) {
    drain([](std::uint32_t, std::string_view) { return true; });
    return;
  }
  close_watch();
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  wd_ = ::inotify_add_watch(fd_, folder.c_str(), kWatchedEvents);
  dev_t watched_device = 0;
  ino_t watched_inode = 0;
  // The folder must still be the one looked at: a swap between the look and the watch
  // would leave another folder watched.
  if (wd_ < 0 || !folder_identity(folder, watched_device, watched_inode) || watched_device != device ||
      watched_inode != inode) {
    close_watch();
    return;
  }
  device_ = device;
  inode_ = inode;
}

void PagesFolderWatch::settle(const std::set<std::string>& replaced, const std::set<std::string>& removed,
                              bool trusted) {
  std::map<std::string_view, int> moved_in;
  std::map<std::string_view, int> deleted;
  const bool ours = drain([&](std::uint32_t mask, std::string_view name) {
    // The sync's own temporary files are made, written, given their mode, renamed away
    // or, after a failure, removed.
    if (name.starts_with(kTemporarySiblingPrefix)) return (mask & IN_ISDIR) == 0;
    std::string key(name);
    if ((mask & IN_MOVED_TO) != 0 && (mask & IN_ISDIR) == 0 && replaced.contains(key)) {
      return ++moved_in[*replaced.find(key)] == 1;
    }
    if ((mask & IN_DELETE) != 0 && (mask & IN_ISDIR) == 0 && removed.contains(key)) {
      return ++deleted[*removed.find(key)] == 1;
    }
    return false;
  });
  trusted_ = trusted && ours;
}

}  // namespace vantor::manuscripts
