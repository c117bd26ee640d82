#include "workspace/chat_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/io_error.h"

namespace vantor::chat_helpers {

Result<void> ensure_parent_dir(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(io_error_text(error));
  return {};
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
  if (auto made = ensure_parent_dir(path); !made) return made;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return fail(last_io_error_text());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      std::string message = last_io_error_text();
      ::close(descriptor);
      return fail(std::move(message));
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(descriptor) != 0) return fail(last_io_error_text());
  return {};
}

}  // namespace vantor::chat_helpers
