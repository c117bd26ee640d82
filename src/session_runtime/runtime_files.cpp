#include "session_runtime/runtime_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/fd_write.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return io_error_text(std::error_code(code, std::system_category())); }

// The old bytes of a file whose bytes before `from` are those of the new text: only the
// rest is held, positions stay those of the whole file.
struct OldTail {
  std::size_t from = 0;
  std::string_view bytes;
  std::size_t size() const { return from + bytes.size(); }
  char operator[](std::size_t at) const { return bytes[at - from]; }
  const char* at(std::size_t position) const { return bytes.data() + (position - from); }
};

// The first position from `at` (not before `old.from`) on where `old` and `text` differ
// (`old.size()` when none does before its end; `text` is at least as long). Equal
// stretches are passed over a block at a time, as most of a saved file is what it was.
std::size_t first_difference(const OldTail& old, std::string_view text, std::size_t at) {
  constexpr std::size_t kBlock = 256;
  while (at + kBlock <= old.size() && std::memcmp(old.at(at), text.data() + at, kBlock) == 0) at += kBlock;
  while (at < old.size() && old[at] == text[at]) ++at;
  return at;
}

bool write_changed_pages_of(const fs::path& file, const OldTail& old, std::string_view text, std::size_t max_writes,
                            bool synced);


}  // namespace

Result<std::optional<std::string>> read_file_or_missing(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(last_os_error());
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(errno_text(code));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>> read_utf8_file(const fs::path& file) {
  auto bytes = read_file_or_missing(file);
  if (bytes && bytes->has_value() && !is_valid_utf8(**bytes)) return fail(kInvalidUtf8Text);
  return bytes;
}

Result<void> replace_file_text(const fs::path& file, std::string_view text, bool synced) {
  return platform::replace_file_atomically(
      file, text, synced ? platform::Durability::synced : platform::Durability::flushed);
}

Result<void> append_file_line(const fs::path& file, std::string_view line) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error());
  bool line_feed_first = false;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0;
  if (sized && info.st_size > 0) {
    char last = '\n';
    line_feed_first = ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
  }
  // One gathered write of the parts, so a long line is not copied to be joined with its
  // line feeds; what a short write leaves goes after it in order.
  char line_feed = '\n';
  std::string_view parts[3] = {line_feed_first ? std::string_view(&line_feed, 1) : std::string_view(), line,
                               std::string_view(&line_feed, 1)};
  iovec vectors[3];
  for (std::size_t i = 0; i < 3; ++i) {
    vectors[i].iov_base = const_cast<char*>(parts[i].data());
    vectors[i].iov_len = parts[i].size();
  }
  ssize_t done = -1;
  do {
    done = ::writev(fd, vectors, 3);
  } while (done < 0 && errno == EINTR);
  Result<void> written;
  if (done < 0) {
    written = fail(last_os_error());
  } else {
    auto left = static_cast<std::size_t>(done);
    for (std::size_t i = 0; written && i < 3; ++i) {
      const std::size_t skip = std::min(left, parts[i].size());
      left -= skip;
      if (skip < parts[i].size()) written = platform::write_all_to_fd(fd, parts[i].substr(skip));
    }
  }
  // A line that did not go in whole (a full disk) is taken out again, so the file keeps
  // only whole lines and the next append does not run on from a cut-off one.
  // Only when what follows the old end can be this line alone.
  if (struct stat now {}; !written && sized && ::fstat(fd, &now) == 0 && now.st_size >= info.st_size &&
                          static_cast<std::size_t>(now.st_size - info.st_size) <= line.size() + 2) {
    (void)::ftruncate(fd, info.st_size);
  }
  if (::close(fd) != 0 && written) written = fail(last_os_error());
  return written;
}

bool write_changed_pages(const fs::path& file, std::string_view old, std::string_view text,
                         std::size_t max_writes, bool synced) {
  return write_changed_pages_of(file, OldTail{0, old}, text, max_writes, synced);
}

namespace {

bool write_changed_pages_of(const fs::path& file, const OldTail& old, std::string_view text, std::size_t max_writes,
                            bool synced) {
  constexpr std::size_t kPage = 4096;
  struct Stretch {
    std::size_t begin;
    std::size_t end;
  };
  if (text.size() < old.size() || text.size() < old.from) return false;
  std::vector<Stretch> stretches;
  std::size_t at = old.from;
  while (at < old.size()) {
    const std::size_t first = first_difference(old, text, at);
    if (first >= old.size()) break;
    const std::size_t page_end = std::min(old.size(), (first / kPage + 1) * kPage);
    std::size_t last = first;
    for (std::size_t i = first; i < page_end; ++i) {
      if (old[i] != text[i]) last = i;
    }
    stretches.push_back({first, last + 1});
    at = page_end;
  }
  if (text.size() > old.size()) {
    std::size_t begin = old.size();
    if (!stretches.empty() && stretches.back().begin / kPage == begin / kPage) {
      begin = stretches.back().begin;
      stretches.pop_back();
    }
    stretches.push_back({begin, text.size()});
  }
  if (stretches.size() > max_writes) return false;
  for (const Stretch& stretch : stretches) {
    if (stretch.begin / kPage != (stretch.end - 1) / kPage) return false;
  }
  if (stretches.empty()) return true;

  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool done = ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == old.size();
  for (auto stretch = stretches.rbegin(); done && stretch != stretches.rend(); ++stretch) {
    const std::size_t size = stretch->end - stretch->begin;
    ssize_t written = -1;
    do {
      written = ::pwrite(fd, text.data() + stretch->begin, size, static_cast<off_t>(stretch->begin));
    } while (written < 0 && errno == EINTR);
    done = written == static_cast<ssize_t>(size);
  }
  if (done && synced) done = ::fdatasync(fd) == 0;
  if (::close(fd) != 0) done = false;
  return done;
}

}  // namespace

Result<fs::path> ensure_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

Result<void> delete_file(const fs::path& file, bool missing_ok) {
  if (::unlink(file.c_str()) == 0) return {};
  if (errno == ENOENT && missing_ok) return {};
  return fail(last_os_error());
}

Result<void> write_kept_text_file(const fs::path& file, const std::string* kept, std::string_view text, bool synced) {
  const bool patched = kept && persistence::file_untouched_since_written(file, kept->size()) &&
                       write_changed_pages(file, *kept, text, 1, synced);
  if (!patched) {
    if (auto written = replace_file_text(file, text, synced); !written) return written;
  }
  persistence::remember_file_identity(file);
  return {};
}

Result<void> write_kept_text_tail(const fs::path& file, std::size_t from, std::string_view kept_tail,
                                  std::string_view text, bool synced) {
  const OldTail old{from, kept_tail};
  const bool patched = persistence::file_untouched_since_written(file, old.size()) &&
                       write_changed_pages_of(file, old, text, 1, synced);
  if (!patched) {
    if (auto written = replace_file_text(file, text, synced); !written) return written;
  }
  persistence::remember_file_identity(file);
  return {};
}

}  // namespace vantor::session_runtime
