#include "store/spilled_texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vantor::store {

namespace {

// Texts are written in batches of about this many bytes, so an append is mostly a copy.
constexpr std::size_t kBatch = 64 * 1024;

struct SpillFile {
  std::mutex lock;
  int fd = -1;
  std::uint64_t written = 0;  // bytes [0, written) are in the file
  std::string pending;        // the bytes after them, not yet written
  // The pending size at which writing is tried next: after a failed write, not again
  // before twice as much is pending, so a full disk costs no write per append.
  std::size_t next_try = kBatch;
};

// Never destroyed: records holding places in the file may be read or freed by threads
// that end after the exit's teardown has begun.
SpillFile& spill_file() {
  static auto* file = new SpillFile;
  return *file;
}

int open_unnamed(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // A file system without unnamed files: a named one, removed at once.
  std::string name = (folder / ".vantor-texts-XXXXXX").string();
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int named = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(buffer.data());
  return named;
}

// Writes as much of the pending bytes as the file takes; what it does not take stays
// pending. Called with the lock held.
void write_pending(SpillFile& file) {
  std::size_t done = 0;
  while (done < file.pending.size()) {
    const ssize_t wrote = ::pwrite(file.fd, file.pending.data() + done, file.pending.size() - done,
                                   static_cast<off_t>(file.written + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  file.written += done;
  file.pending.erase(0, done);
  file.next_try = file.pending.empty() ? kBatch : file.pending.size() * 2;
}

}  // namespace

void set_spilled_texts_folder(const std::filesystem::path& folder) {
  SpillFile& file = spill_file();
  std::lock_guard guard(file.lock);
  if (file.fd >= 0) return;
  file.fd = open_unnamed(folder);
}

std::optional<std::uint64_t> spill_text(std::string_view text) {
  SpillFile& file = spill_file();
  std::lock_guard guard(file.lock);
  if (file.fd < 0) return std::nullopt;
  const std::uint64_t at = file.written + file.pending.size();
  file.pending.append(text);
  if (file.pending.size() >= file.next_try) write_pending(file);
  return at;
}

namespace {

// Reads `length` bytes at `offset` of the file into `out` from `at` on.
bool read_file(int fd, std::uint64_t offset, std::size_t length, std::string& out, std::size_t at) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out.data() + at + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool read_spilled_text(std::uint64_t offset, std::size_t length, std::string& out) {
  SpillFile& file = spill_file();
  const std::size_t start = out.size();
  std::unique_lock guard(file.lock);
  if (file.fd < 0 || offset + length > file.written + file.pending.size()) return false;
  const int fd = file.fd;
  const std::uint64_t end = offset + length;
  if (end <= file.written) {
    // Bytes in the file stay as they are: they are read without holding up the appends.
    guard.unlock();
    out.resize(start + length);
    if (read_file(fd, offset, length, out, start)) return true;
    out.resize(start);
    return false;
  }
  // The part already in the file, then the part still pending.
  if (offset < file.written) {
    const auto from_file = static_cast<std::size_t>(file.written - offset);
    out.resize(start + from_file);
    if (!read_file(fd, offset, from_file, out, start)) {
      out.resize(start);
      return false;
    }
  }
  const std::uint64_t from = std::max(offset, file.written) - file.written;
  out.append(file.pending, static_cast<std::size_t>(from), static_cast<std::size_t>(end - file.written - from));
  return true;
}

}  // namespace vantor::store
