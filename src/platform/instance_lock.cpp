#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/io_error.h"

namespace vantor::platform {

namespace {

// The id the holder wrote, if the file holds a plain positive number.
std::optional<pid_t> read_holder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  std::string_view digits(text, static_cast<std::size_t>(got));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

std::expected<InstanceLock, InstanceLock::Refusal> InstanceLock::acquire(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Refusal{false, std::nullopt, last_io_error_text()});
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    Refusal refusal;
    refusal.held_elsewhere = error == EWOULDBLOCK;
    if (refusal.held_elsewhere) refusal.holder = read_holder(fd);
    errno = error;
    refusal.error = last_io_error_text();
    ::close(fd);
    return std::unexpected(std::move(refusal));
  }
  // Only a note for the message a second copy shows: a file that cannot take it (a
  // full disk) still holds the lock.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return InstanceLock(lock_file, fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock::~InstanceLock() {
  // The file stays: removing it would let a starting copy lock a new file while a
  // third still waits on the old one.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantor::platform
