/*
 * Takes size and modification time from one stat call, then streams the bytes through a SipHasher;
 * any failing system call ends with an error instead of a partial fingerprint.
 */
#include "knowledge_index/fingerprint.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/siphash.h"

namespace vantor::knowledge_index::fingerprint {

namespace {

constexpr std::size_t kChunkBytes = 16384;
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

std::int64_t modification_ms(const struct stat& info) {
  // Checked before the unsigned cast below, which would turn a negative second count into a huge
  // one.
  if (info.st_mtim.tv_sec < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  const auto millis = static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000u;
  if (seconds > static_cast<std::uint64_t>(kMaxI64 / 1000)) return kMaxI64;
  // 12 s and 345678901 ns give 12345; the rest of the nanoseconds is cut off, not rounded.
  return static_cast<std::int64_t>(seconds * 1000u + millis);
}

}  // namespace

Result<FileFingerprint> fingerprint_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(last_os_error());
  FileFingerprint result;
  result.size_bytes = info.st_size < 0 ? 0 : static_cast<std::int64_t>(info.st_size);
  result.mtime_ms = modification_ms(info);

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  SipHasher hasher = SipHasher::sip13();
  char buffer[kChunkBytes];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      // Taken before the close, which may overwrite errno.
      auto error = last_io_error_text();
      ::close(fd);
      return fail(error);
    }
    if (got == 0) break;
    hasher.write(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::close(fd);
  // Padded with zeros to keep the width fixed: 0x2a becomes 000000000000002a.
  result.content_hash = fmt::format("{:016x}", hasher.finish());
  return result;
}

}  // namespace vantor::knowledge_index::fingerprint
