/*
 * Remembers, per path, the digest and file status of content this process wrote or read, so that a
 * later call can tell whether the file still stands unchanged. Digests come from a seeded hash
 * that can be fed in pieces. The remember functions store a record after a write, a rename or a
 * read, and the checks compare it with a fresh status, either by path or on an opened descriptor.
 * One mutex guards the table of records. An opened file that passes the check is handed out as a
 * window for reading ranges.
 */
#include "persistence/written_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/io_error.h"
#include "platform/regular_file.h"

namespace vantor::persistence {

namespace {

// The change time is kept besides the modification time because a program can set the latter back
// after an edit, while the system moves the former.
struct WrittenFile {
  std::size_t digest = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

// Never destroyed: a debounced background save may still be writing while the process
// exits, after the static destructors ran.
std::mutex written_files_lock;
// Callers hold `written_files_lock` for as long as they use the map or an entry in it.
std::unordered_map<std::string, WrittenFile>& written_files() {
  static auto* files = new std::unordered_map<std::string, WrittenFile>;
  return *files;
}

bool same_instant(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

namespace {

// All five are odd, so multiplying by one of them modulo 2^64 can be undone and loses no bits of
// the input.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// `bits` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// Copied because `bytes` may not be aligned for a 64-bit load. The value depends on the machine's
// byte order, which is enough for digests compared within one process.
std::uint64_t read64(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::uint64_t mix_lane(std::uint64_t lane, std::uint64_t input) {
  return rotate_left(lane + input * kPrime2, 31) * kPrime1;
}

// Drawn once per process: the digests never leave it, and a text made to share the
// digest of another cannot be made without knowing this.
std::uint64_t digest_seed() {
  static const std::uint64_t seed = [] {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) ^ random();
  }();
  return seed;
}

}  // namespace

// The lanes start from different values, so the same eight bytes mix differently depending on the
// lane they fall into.
TextDigest::TextDigest() {
  const std::uint64_t seed = digest_seed();
  lanes_[0] = seed + kPrime1 + kPrime2;
  lanes_[1] = seed + kPrime2;
  lanes_[2] = seed;
  lanes_[3] = seed - kPrime1;
}

// `block` must hold 32 bytes; each lane takes eight of them.
void TextDigest::add_block(const unsigned char* block) {
  for (int i = 0; i < 4; ++i) lanes_[i] = mix_lane(lanes_[i], read64(block + 8 * i));
}

// Full blocks of 32 bytes go into the lanes and the rest waits in `tail_`. Adding 40 bytes mixes
// one block and keeps 8; adding 30 more takes 24 to fill the tail, mixes it and keeps 6, just as
// 70 bytes at once would.
TextDigest& TextDigest::add(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  total_ += size;
  if (tail_size_ > 0) {
    const std::size_t taken = std::min(size, sizeof tail_ - tail_size_);
    std::memcpy(tail_ + tail_size_, data, taken);
    tail_size_ += taken;
    data += taken;
    size -= taken;
    // The tail is not full yet. Going on would overwrite it from its start and lose the bytes
    // gathered so far.
    if (tail_size_ < sizeof tail_) return *this;
    add_block(tail_);
    tail_size_ = 0;
  }
  for (; size >= sizeof tail_; data += sizeof tail_, size -= sizeof tail_) add_block(data);
  std::memcpy(tail_, data, size);
  tail_size_ = size;
  return *this;
}

// Works on a copy of the state, so more bytes can be added afterwards. A tail of 13 bytes is mixed
// as one eight-byte word and five single bytes.
std::size_t TextDigest::value() const {
  std::uint64_t digest = rotate_left(lanes_[0], 1) + rotate_left(lanes_[1], 7) + rotate_left(lanes_[2], 12) +
                         rotate_left(lanes_[3], 18);
  for (const std::uint64_t lane : lanes_) digest = (digest ^ mix_lane(0, lane)) * kPrime1 + kPrime4;
  digest += total_;
  std::size_t at = 0;
  for (; at + 8 <= tail_size_; at += 8) {
    digest = rotate_left(digest ^ mix_lane(0, read64(tail_ + at)), 27) * kPrime1 + kPrime4;
  }
  for (; at < tail_size_; ++at) digest = rotate_left(digest ^ (tail_[at] * kPrime5), 11) * kPrime1;
  // Multiplication carries only upwards, so these shifts bring the high bits back down into the
  // low ones.
  digest ^= digest >> 33;
  digest *= kPrime2;
  digest ^= digest >> 29;
  digest *= kPrime3;
  digest ^= digest >> 32;
  return static_cast<std::size_t>(digest);
}

std::size_t text_digest(std::string_view text) { return TextDigest().add(text).value(); }

namespace {

// Both the wanted content and the file on disk must match the record. The key is the path as
// spelled, so the same file reached by another spelling is unknown here and gives false.
bool as_written(const std::filesystem::path& path, const struct stat& now, std::size_t digest, std::size_t size) {
  std::lock_guard lock(written_files_lock);
  auto found = written_files().find(path.string());
  if (found == written_files().end()) return false;
  const WrittenFile& then = found->second;
  return then.digest == digest && then.size == static_cast<off_t>(size) && now.st_size == then.size &&
         now.st_ino == then.inode && same_instant(now.st_mtim, then.modified) &&
         same_instant(now.st_ctim, then.changed);
}

}  // namespace

bool file_still_as_written(const std::filesystem::path& path, std::size_t digest, std::size_t size) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  return as_written(path, now, digest, size);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
FileWindow::FileWindow(FileWindow&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      window_(std::move(other.window_)),
      window_start_(other.window_start_),
      opened_(other.opened_) {}

FileWindow& FileWindow::operator=(FileWindow&& other) noexcept {
  // Without this test, assigning a window to itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    window_ = std::move(other.window_);
    window_start_ = other.window_start_;
    opened_ = other.opened_;
  }
  return *this;
}

FileWindow::~FileWindow() {
  if (fd_ >= 0) ::close(fd_);
}

// A range inside the window is served from memory; any other reloads the window from `offset`.
// With the 1048576-byte window filled from 0, bytes 5000 to 5199 need no read, while 200 bytes at
// 1048500 end at 1048700 and load a new window starting at 1048500.
std::optional<std::string_view> FileWindow::read(std::uint64_t offset, std::size_t length) {
  if (fd_ < 0) return std::nullopt;
  if (offset < window_start_ || offset + length > window_start_ + window_.size()) {
    window_.resize(std::max(kWindow, length));
    std::size_t filled = 0;
    while (filled < window_.size()) {
      const ssize_t got =
          ::pread(fd_, window_.data() + filled, window_.size() - filled, static_cast<off_t>(offset + filled));
      // A signal may interrupt the read before it delivers anything, so it is tried again; 0 means
      // the end of the file.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    // Cut to what was really read, since the range test above relies on this size. Near the end of
    // the file the window is short, which is a failure only if `length` itself is not covered.
    window_.resize(filled);
    window_start_ = offset;
    if (filled < length) return std::nullopt;
  }
  return std::string_view(window_).substr(offset - window_start_, length);
}

// Goes past the window and leaves it as it was, so a large range is not copied twice and does not
// push out what the window holds.
bool FileWindow::append_to(std::string& out, std::uint64_t offset, std::size_t length) {
  if (fd_ < 0) return false;
  const std::size_t start = out.size();
  out.resize(start + length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(fd_, out.data() + start + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == length) return true;
  out.resize(start);
  return false;
}

std::optional<FileWindow> open_still_as_written(const std::filesystem::path& path, std::size_t digest,
                                                std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Takes the descriptor before the checks, so each return below closes it.
  FileWindow file(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !as_written(path, now, digest, size)) return std::nullopt;
  file.opened_ = now;
  return file;
}

bool FileWindow::unchanged_since_open() const {
  struct stat now {};
  if (fd_ < 0 || ::fstat(fd_, &now) != 0) return false;
  // Not the change time: the file losing its name to a rename changes that, not its bytes.
  return now.st_size == opened_.st_size && same_instant(now.st_mtim, opened_.st_mtim);
}

// When the file is gone or has another inode, the older record is erased too, so the next check
// gives false.
void remember_written_file(const std::filesystem::path& path, std::size_t digest,
                           std::optional<std::uint64_t> inode) {
  struct stat now {};
  std::lock_guard lock(written_files_lock);
  if (::stat(path.c_str(), &now) != 0 || (inode && now.st_ino != *inode)) {
    written_files().erase(path.string());
    return;
  }
  written_files()[path.string()] = WrittenFile{digest, now.st_ino, now.st_size, now.st_mtim, now.st_ctim};
}

void remember_renamed_file(const std::filesystem::path& path, std::size_t digest, const struct stat& written) {
  struct stat now {};
  std::lock_guard lock(written_files_lock);
  if (::stat(path.c_str(), &now) != 0 || now.st_ino != written.st_ino) {
    written_files().erase(path.string());
    return;
  }
  // The rename changed the change time alone.
  written_files()[path.string()] = WrittenFile{digest, written.st_ino, written.st_size, written.st_mtim, now.st_ctim};
}

// Unlike the two functions above, a mismatch leaves an existing record in place.
bool remember_read_file(const std::filesystem::path& path, std::size_t digest, const struct stat& read) {
  struct stat now {};
  std::lock_guard lock(written_files_lock);
  if (::stat(path.c_str(), &now) != 0 || now.st_dev != read.st_dev || now.st_ino != read.st_ino ||
      now.st_size != read.st_size || !same_instant(now.st_mtim, read.st_mtim) ||
      !same_instant(now.st_ctim, read.st_ctim)) {
    return false;
  }
  written_files()[path.string()] = WrittenFile{digest, read.st_ino, read.st_size, read.st_mtim, read.st_ctim};
  return true;
}

void forget_written_file(const std::filesystem::path& path) {
  std::lock_guard lock(written_files_lock);
  written_files().erase(path.string());
}

// Such files are remembered with a digest no text is compared against.
bool file_untouched_since_written(const std::filesystem::path& path, std::size_t size) {
  // The 0 must be the same as in `remember_file_identity`, or no such file would ever match.
  return file_still_as_written(path, 0, size);
}

void remember_file_identity(const std::filesystem::path& path, std::optional<std::uint64_t> inode) {
  remember_written_file(path, 0, inode);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t* inode) {
  return platform::read_regular_file(path, platform::kMaxWholeFileBytes, inode);
}

// An empty file also gives 0, so the result does not tell whether the file exists.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uintmax_t>(status.st_size);
}

}  // namespace vantor::persistence
