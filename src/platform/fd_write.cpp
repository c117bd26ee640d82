/*
 * Calls write(2) until the view is empty, dropping accepted bytes from its front, so a retry after
 * EINTR resumes where the last success ended.
 */
#include "platform/fd_write.h"

#include <unistd.h>

#include <cerrno>

#include "base/io_error.h"

namespace vantor::platform {

Result<void> write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vantor::platform
