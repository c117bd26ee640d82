#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/io_error.h"

namespace vantor::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferLimit = 1 << 16;

std::atomic<std::uint64_t> temporary_counter{0};

fs::path temporary_sibling(const fs::path& target, std::string_view prefix) {
  const std::uint64_t n = temporary_counter.fetch_add(1) + 1;
  if (!prefix.empty()) return target.parent_path() / fmt::format("{}{}.{}", prefix, ::getpid(), n);
  return target.parent_path() /
         fmt::format("{}.tmp.{}.{}", target.filename().string(), ::getpid(), n);
}

// The writer's pid of a name "<name>.tmp.<pid>.<n>", when the name is one.
std::optional<pid_t> temporary_sibling_writer(std::string_view name) {
  const std::size_t marker = name.rfind(".tmp.");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view rest = name.substr(marker + 5);
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  const auto all_digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!all_digits(rest.substr(0, dot)) || !all_digits(rest.substr(dot + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + dot, pid);
  if (parsed.ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// The folder a relative target without a folder lies in.
fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The file a rename replaces is freed when its last link and descriptor go: the file
// system giving back its blocks (about 2 ms for 3 MB here), and on a file system that
// discards freed blocks at once 0.3-0.5 ms whatever the size, paid inside the rename by
// whoever waits for the write (a chat round's save among them). A descriptor held over
// the rename moves that cost to its close, which a background thread makes.

class DeferredCloser {
 public:
  void close_later(int fd) {
    bool running = false;
    {
      std::lock_guard guard(lock_);
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
        }
      }
      running = started_;
      if (running) fds_.push_back(fd);
    }
    if (!running) {
      ::close(fd);
      return;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock guard(lock_);
    while (true) {
      wake_.wait(guard, [this] { return !fds_.empty(); });
      std::deque<int> taken;
      taken.swap(fds_);
      guard.unlock();
      for (int fd : taken) ::close(fd);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<int> fds_;
  bool started_ = false;
};

// Made once and never destroyed: its thread may still be closing at exit.
DeferredCloser& deferred_closer() {
  static auto* closer = new DeferredCloser();
  return *closer;
}

// A descriptor of the file at `target` that is about to be replaced, or -1.
int hold_replaced_file(const fs::path& target) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int rename_over(const fs::path& temporary, const fs::path& target) {
  const int replaced = hold_replaced_file(target);
  const int renamed = ::rename(temporary.c_str(), target.c_str());
  if (replaced >= 0) {
    if (renamed == 0) {
      deferred_closer().close_later(replaced);
    } else {
      const int error = errno;
      ::close(replaced);
      errno = error;
    }
  }
  return renamed;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::path temporary, int fd, Durability durability)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), durability_(durability) {
  buffer_.reserve(kBufferLimit);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      durability_(other.durability_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_) {
  other.fd_ = -1;
  other.temporary_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

Result<void> reserve_file_bytes(int fd, std::uint64_t size) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(last_os_error());
  const auto current = static_cast<std::uint64_t>(status.st_size);
  if (size <= current) return {};
  int reserved = 0;
  do {
    reserved = ::fallocate(fd, 0, static_cast<off_t>(current), static_cast<off_t>(size - current));
  } while (reserved != 0 && errno == EINTR);
  if (reserved == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return {};
  return fail(last_os_error());
}

Result<void> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  Result<void> outcome;
  // Some file systems cannot sync a folder and say so; there is nothing more to wait for.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) outcome = fail(last_os_error());
  ::close(fd);
  return outcome;
}

Result<AtomicFileWriter> AtomicFileWriter::open(const fs::path& target, Durability durability,
                                                unsigned creation_mode) {
  return open_with_prefix(target, {}, durability, creation_mode);
}

Result<AtomicFileWriter> AtomicFileWriter::open_with_prefix(const fs::path& target, std::string_view temporary_prefix,
                                                            Durability durability, unsigned creation_mode) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temporary = temporary_sibling(target, temporary_prefix);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(creation_mode));
    if (fd >= 0) return AtomicFileWriter(target, std::move(temporary), fd, durability);
    // A leftover of an earlier process with the same pid: take the next number.
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(os_error(std::make_error_code(std::errc::file_exists)));
}

namespace {

Result<void> write_all_to(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Every byte of the pieces, in order, gathered by the system at most IOV_MAX pieces a
// call; a short write goes on from the byte it stopped at.
Result<void> write_pieces_to(int fd, std::span<const std::string_view> pieces) {
  std::array<iovec, IOV_MAX> gathered{};
  std::size_t at = 0;      // the first piece not yet written whole
  std::size_t offset = 0;  // the bytes of it already written
  while (at < pieces.size()) {
    int count = 0;
    for (std::size_t index = at; index < pieces.size() && count < IOV_MAX; ++index) {
      const std::size_t skip = index == at ? offset : 0;
      if (pieces[index].size() == skip) continue;
      gathered[static_cast<std::size_t>(count++)] = {const_cast<char*>(pieces[index].data() + skip),
                                                     pieces[index].size() - skip};
    }
    if (count == 0) break;
    const ssize_t n = ::writev(fd, gathered.data(), count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail(os_error(std::make_error_code(std::errc::io_error)));
    auto left = static_cast<std::size_t>(n);
    while (at < pieces.size()) {
      const std::size_t rest = pieces[at].size() - offset;
      if (rest > left) {
        offset += left;
        break;
      }
      left -= rest;
      ++at;
      offset = 0;
    }
  }
  return {};
}

}  // namespace

Result<void> AtomicFileWriter::flush_buffer() {
  if (auto written = write_all_to(fd_, buffer_); !written) return written;
  buffer_.clear();
  return {};
}

Result<void> AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error(std::make_error_code(std::errc::bad_file_descriptor)));
  if (buffer_.size() + bytes.size() > kBufferLimit) {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
    // Written as they are: a copy into the buffer first would cost as much again.
    if (bytes.size() > kBufferLimit) return write_all_to(fd_, bytes);
  }
  buffer_.append(bytes);
  return {};
}

Result<void> AtomicFileWriter::write_pieces(std::span<const std::string_view> pieces) {
  if (fd_ < 0) return fail(os_error(std::make_error_code(std::errc::bad_file_descriptor)));
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  if (buffer_.size() + total <= kBufferLimit) {
    for (const std::string_view piece : pieces) buffer_.append(piece);
    return {};
  }
  if (auto flushed = flush_buffer(); !flushed) return flushed;
  return write_pieces_to(fd_, pieces);
}

Result<void> AtomicFileWriter::commit() {
  if (fd_ < 0) return fail(os_error(std::make_error_code(std::errc::bad_file_descriptor)));
  Result<void> outcome = flush_buffer();
  if (outcome && durability_ == Durability::synced && ::fdatasync(fd_) != 0) {
    outcome = fail(last_os_error());
  }
  struct stat written {};
  const bool stated = outcome && ::fstat(fd_, &written) == 0;
  if (::close(fd_) != 0 && outcome) outcome = fail(last_os_error());
  fd_ = -1;
  if (outcome && rename_over(temporary_, target_) != 0) outcome = fail(last_os_error());
  if (outcome) {
    temporary_.clear();
    if (stated) written_ = written;
    // The rename is what makes the new bytes the file's; until the folder is on the
    // disk a power cut can still bring back the old file or none.
    if (durability_ == Durability::synced) outcome = sync_folder(folder_of(target_));
  } else {
    abandon();
  }
  return outcome;
}

Result<void> AtomicFileWriter::set_permissions(unsigned mode) {
  if (fd_ < 0) return fail(os_error(std::make_error_code(std::errc::bad_file_descriptor)));
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return fail(last_os_error());
  return {};
}

void AtomicFileWriter::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

Result<KeptFileVersions> KeptFileVersions::keep(std::span<const fs::path> files) {
  KeptFileVersions versions;
  for (const fs::path& file : files) {
    struct stat found {};
    if (::lstat(file.c_str(), &found) != 0) {
      if (errno != ENOENT) return fail(last_os_error());
      versions.files_.push_back({file, {}});
      continue;
    }
    fs::path kept = temporary_sibling(file, "");
    if (::link(file.c_str(), kept.c_str()) != 0) return fail(last_os_error());
    versions.files_.push_back({file, std::move(kept)});
  }
  return versions;
}

Result<void> KeptFileVersions::put_back() {
  Result<void> outcome;
  std::vector<fs::path> folders;
  for (Kept& entry : files_) {
    const bool done = entry.kept.empty() ? ::unlink(entry.file.c_str()) == 0 || errno == ENOENT
                                         : ::rename(entry.kept.c_str(), entry.file.c_str()) == 0;
    if (!done) {
      if (outcome) outcome = fail(last_os_error());
      continue;
    }
    // A file the change never replaced is the kept file itself, and rename(2) leaves
    // both names of one file as they are.
    if (!entry.kept.empty()) ::unlink(entry.kept.c_str());
    entry.kept.clear();
    if (std::find(folders.begin(), folders.end(), folder_of(entry.file)) == folders.end()) {
      folders.push_back(folder_of(entry.file));
    }
  }
  for (const fs::path& folder : folders) {
    if (auto synced = sync_folder(folder); !synced && outcome) outcome = std::move(synced);
  }
  return outcome;
}

KeptFileVersions::~KeptFileVersions() {
  for (const Kept& entry : files_) {
    if (!entry.kept.empty()) ::unlink(entry.kept.c_str());
  }
}

void remove_abandoned_temporaries(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::optional<pid_t> writer = temporary_sibling_writer(it->path().filename().string());
    if (!writer || *writer == ::getpid()) continue;
    // Only a writer known to be gone: a process that exists, or one we may not signal,
    // may still be writing.
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view content, Durability durability,
                                     std::optional<struct stat>* written) {
  auto writer = AtomicFileWriter::open(target, durability);
  if (!writer) return fail(writer.error());
  if (auto wrote = writer->write(content); !wrote) return wrote;
  auto committed = writer->commit();
  if (written) *written = writer->written();
  return committed;
}

}  // namespace vantor::platform
