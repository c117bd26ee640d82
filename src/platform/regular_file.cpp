#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/io_error.h"

namespace vantor::platform {

namespace {

constexpr std::size_t kReadBlock = 65'536;

std::string too_large_text(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return fmt::format("file is larger than the {} byte read limit: {}", max_bytes, path.string());
}

}  // namespace

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), inode_(other.inode_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    inode_ = other.inode_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits until some process opens its other end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(last_os_error());
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    std::string error = last_io_error_text();
    ::close(fd);
    return fail(std::move(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail("not a regular file: " + path.string());
  }
  // Regular files ignore the flag; clear it anyway so no later read can see EAGAIN.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile(fd, static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                     static_cast<std::uint64_t>(status.st_ino));
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::uint64_t* inode) {
  auto file = open_regular_file(path);
  if (!file) return fail(std::move(file.error()));
  if (file->size() > max_bytes) return fail(too_large_text(path, max_bytes));
  if (inode) *inode = file->inode();
  std::string text;
  text.resize(static_cast<std::size_t>(file->size()));
  std::size_t done = 0;
  bool grew = false;
  while (true) {
    // The file may have grown since: read on until its end, within the limit. The end is
    // looked for in a small buffer of its own: a text grown by a whole block only to find
    // it kept that spare room as long as it lived, 64 KB for every small file read.
    if (done == text.size()) {
      char probe[4096];
      const std::size_t room = done >= max_bytes ? 1 : std::min<std::uint64_t>(sizeof probe, max_bytes - done);
      ssize_t n = 0;
      do {
        n = ::read(file->fd(), probe, room);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(last_os_error());
      if (n == 0) break;
      if (done >= max_bytes) return fail(too_large_text(path, max_bytes));
      text.append(probe, static_cast<std::size_t>(n));
      done += static_cast<std::size_t>(n);
      grew = true;
      text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(done + kReadBlock, max_bytes)));
      if (done == text.size()) continue;
    }
    const ssize_t n = ::read(file->fd(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  if (grew) text.shrink_to_fit();
  return text;
}

}  // namespace vantor::platform
