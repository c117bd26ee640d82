#include "platform/stamped_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/clock.h"
#include "base/io_error.h"

namespace vantor::platform {

namespace {

// Another writer would have to take this many names in a row for a call to give up.
constexpr int kStampedNameAttempts = 64;

}  // namespace

Result<StampedFile> create_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                        const std::function<std::string(std::int64_t)>& name_for) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  std::int64_t stamp = first_stamp_ms;
  for (int attempt = 0; attempt < kStampedNameAttempts; ++attempt) {
    if (attempt > 0) stamp = unique_ms();
    const std::filesystem::path candidate = folder / name_for(stamp);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return StampedFile{candidate, stamp};
    }
    if (errno != EEXIST) return fail(last_io_error_text());
  }
  return fail(io_error_text(std::make_error_code(std::errc::file_exists)));
}

}  // namespace vantor::platform
