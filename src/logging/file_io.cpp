#include "logging/file_io.h"
#include "platform/fd_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantor::logging::file_io {

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

Result<void> write_with_flags(const std::filesystem::path& path, std::string_view bytes, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  auto written = platform::write_all_to_fd(fd, bytes);
  if (::close(fd) != 0 && written) return fail(errno_text(errno));
  return written;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail(errno_text(code));
    }
    if (count == 0) break;
    data.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return data;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_TRUNC);
}

Result<void> append_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_flags(path, bytes, O_APPEND);
}

}  // namespace vantor::logging::file_io
