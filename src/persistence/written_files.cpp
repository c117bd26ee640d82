#include "persistence/written_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/io_error.h"
#include "platform/regular_file.h"

namespace vantor::persistence {

namespace {

struct WrittenFile {
  std::size_t digest = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

// Never destroyed: a debounced background save may still be writing while the process
// exits, after the static destructors ran.
std::mutex written_files_lock;
std::unordered_map<std::string, WrittenFile>& written_files() {
  static auto* files = new std::unordered_map<std::string, WrittenFile>;
  return *files;
}

bool same_instant(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::size_t text_digest(std::string_view text) { return std::hash<std::string_view>{}(text); }

bool file_still_as_written(const std::filesystem::path& path, std::size_t digest, std::size_t size) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  std::lock_guard lock(written_files_lock);
  auto found = written_files().find(path.string());
  if (found == written_files().end()) return false;
  const WrittenFile& then = found->second;
  return then.digest == digest && then.size == static_cast<off_t>(size) && now.st_size == then.size &&
         now.st_ino == then.inode && same_instant(now.st_mtim, then.modified) &&
         same_instant(now.st_ctim, then.changed);
}

void remember_written_file(const std::filesystem::path& path, std::size_t digest,
                           std::optional<std::uint64_t> inode) {
  struct stat now {};
  std::lock_guard lock(written_files_lock);
  if (::stat(path.c_str(), &now) != 0 || (inode && now.st_ino != *inode)) {
    written_files().erase(path.string());
    return;
  }
  written_files()[path.string()] = WrittenFile{digest, now.st_ino, now.st_size, now.st_mtim, now.st_ctim};
}

void forget_written_file(const std::filesystem::path& path) {
  std::lock_guard lock(written_files_lock);
  written_files().erase(path.string());
}

// Such files are remembered with a digest no text is compared against.
bool file_untouched_since_written(const std::filesystem::path& path, std::size_t size) {
  return file_still_as_written(path, 0, size);
}

void remember_file_identity(const std::filesystem::path& path, std::optional<std::uint64_t> inode) {
  remember_written_file(path, 0, inode);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t* inode) {
  return platform::read_regular_file(path, platform::kMaxWholeFileBytes, inode);
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uintmax_t>(status.st_size);
}

}  // namespace vantor::persistence
