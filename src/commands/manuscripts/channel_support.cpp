#include "commands/manuscripts/channel_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <string>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "platform/atomic_file.h"
#include "workspace/chat_helpers.h"

namespace vantor::commands::manuscripts {

namespace {

// A fresh hidden sibling of `target` created exclusively with `mode` (the file-creation
// mask applies), or -1 with errno set.
int create_temporary_sibling(const std::filesystem::path& target, mode_t mode, std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own: the manuscript's name may already take all the room a
    // file name has.
    name = (target.parent_path() / fmt::format("{}{}.{}", kTemporarySiblingPrefix, ::getpid(), counter.fetch_add(1))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Result<Json> channel_not_available(std::string_view channel) {
  return fail(fmt::format("{} is not available", channel));
}

std::unique_lock<std::mutex> lock_manuscript_package(const std::filesystem::path& package_folder) {
  static KeyedMutexes locks;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(package_folder, error);
  if (error) key = package_folder;
  key = key.lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return locks.lock(text);
}

Result<void> replace_manuscript_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = path;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) target = resolved;
  }
  if (auto made = chat_helpers::ensure_parent_dir(target); !made) return made;
  struct stat existing {};
  const bool keeps_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::string temporary;
  const int fd = create_temporary_sibling(target, 0666, temporary);
  if (fd < 0) return fail(last_io_error_text());
  const auto abandon = [&](std::string message) -> Result<void> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  };
  if (keeps_mode && ::fchmod(fd, existing.st_mode & 07777) != 0) return abandon(last_io_error_text());
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return abandon(last_io_error_text());
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) {
    std::string message = last_io_error_text();
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  }
  if (persistence::rename_over(temporary, target) != 0) {
    std::string message = last_io_error_text();
    ::unlink(temporary.c_str());
    return fail(std::move(message));
  }
  return {};
}

}  // namespace vantor::commands::manuscripts
