/*
 * Creates a new file named after a millisecond stamp, without ever opening one that already
 * exists, and returns its path with the stamp that was used. Both public calls share one helper
 * that claims the name; one then closes the empty file, the other fills it and removes it again if
 * that fails.
 */
#include "platform/stamped_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/clock.h"
#include "base/io_error.h"
#include "platform/fd_write.h"

namespace vantor::platform {

namespace {

// Another writer would have to take this many names in a row for a call to give up.
constexpr int kStampedNameAttempts = 64;

}  // namespace

namespace {

// The new file, open for writing, with its name and stamp.
struct OpenStampedFile {
  StampedFile file;
  // Nothing closes this on destruction, so whoever receives the struct must.
  int fd = -1;
};

Result<OpenStampedFile> open_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                          const std::function<std::string(std::int64_t)>& name_for) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error(error));
  std::int64_t stamp = first_stamp_ms;
  for (int attempt = 0; attempt < kStampedNameAttempts; ++attempt) {
    // After a clash the caller's stamp is dropped, so the returned stamp can differ from
    // `first_stamp_ms`. `name_for` must turn different stamps into different names, or the retries
    // clash too.
    if (attempt > 0) stamp = unique_ms();
    const std::filesystem::path candidate = folder / name_for(stamp);
    // O_EXCL makes the check and the creation one step: of two writers wanting the same name, one
    // gets EEXIST.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return OpenStampedFile{StampedFile{candidate, stamp}, fd};
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

}  // namespace

Result<StampedFile> create_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                        const std::function<std::string(std::int64_t)>& name_for) {
  auto opened = open_stamped_file(folder, first_stamp_ms, name_for);
  if (!opened) return fail(std::move(opened.error()));
  ::close(opened->fd);
  return opened->file;
}

Result<StampedFile> write_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                       const std::function<std::string(std::int64_t)>& name_for,
                                       std::string_view bytes) {
  auto opened = open_stamped_file(folder, first_stamp_ms, name_for);
  if (!opened) return fail(std::move(opened.error()));
  Result<void> written = write_all_to_fd(opened->fd, bytes);
  // The close runs even after a failed write, and its own error counts only when the write
  // succeeded, so the first failure is reported.
  if (::close(opened->fd) != 0 && written) written = fail(last_os_error());
  if (!written) {
    // A half-written file is of no use to anyone.
    std::error_code ignored;
    std::filesystem::remove(opened->file.path, ignored);
    return fail(written.error());
  }
  return opened->file;
}

}  // namespace vantor::platform
