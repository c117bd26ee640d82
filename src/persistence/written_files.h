#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::persistence {

// What this process last wrote to the files of the store folder: a digest of the bytes
// and the file's identity (inode, size, modification and change time) right after the
// write. A save leaves a file alone when its new bytes match that digest and the file
// on disk is still the very file written then. Any outside edit, replacement or
// removal changes the identity, so such a file is always written again. The memory
// describes the files themselves, not whether the save that wrote them succeeded.

std::size_t text_digest(std::string_view text);

// `text_digest` of bytes handed over in pieces: the digest of a text does not depend on
// how it is cut, so a file written from pieces is known by the digest of its bytes.
class TextDigest {
 public:
  TextDigest();
  TextDigest& add(std::string_view bytes);
  std::size_t value() const;

 private:
  void add_block(const unsigned char* block);

  std::uint64_t lanes_[4];
  unsigned char tail_[32];
  std::size_t tail_size_ = 0;
  std::uint64_t total_ = 0;
};

// True when `path` holds, as far as this process knows, exactly `size` bytes with
// `digest` and nobody touched it since.
bool file_still_as_written(const std::filesystem::path& path, std::size_t digest, std::size_t size);

// Ranges of one open file read through a window of it: ranges read in the order they
// lie in the file cost a few large reads. Owns the descriptor.
class FileWindow {
 public:
  explicit FileWindow(int fd) : fd_(fd) {}
  FileWindow(FileWindow&& other) noexcept;
  FileWindow& operator=(FileWindow&& other) noexcept;
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;
  ~FileWindow();

  // The `length` bytes at `offset`; none when the file ends before or cannot be read.
  // The view lasts until the next call.
  std::optional<std::string_view> read(std::uint64_t offset, std::size_t length);
  // Appends the `length` bytes at `offset` to `out`, read straight into it; false
  // (with `out` as it was) when the file ends before or cannot be read.
  bool append_to(std::string& out, std::uint64_t offset, std::size_t length);
  // True while the file is as it was when opened: a writer that edits it in place (not
  // through a rename) while its ranges are read makes what was read unusable.
  bool unchanged_since_open() const;

 private:
  friend std::optional<FileWindow> open_still_as_written(const std::filesystem::path&, std::size_t, std::size_t);
  static constexpr std::size_t kWindow = 1 << 20;
  int fd_ = -1;
  std::string window_;
  std::uint64_t window_start_ = 0;
  struct stat opened_ {};
};

// `path` opened for reading while it is still the file `file_still_as_written` asks
// for, checked on the opened file itself, so a file put in its place between the look
// and the open is never read. None otherwise.
std::optional<FileWindow> open_still_as_written(const std::filesystem::path& path, std::size_t digest,
                                                std::size_t size);

// Notes the file as holding the bytes of `digest`. `inode`, when given, is the inode of
// the file found holding them: a file found with another inode was replaced by someone
// else meanwhile, and nothing is remembered.
void remember_written_file(const std::filesystem::path& path, std::size_t digest,
                           std::optional<std::uint64_t> inode = std::nullopt);

// The same for a file this process has just put in place by a rename: `written` is its
// status as the writer left it before the rename, so an edit in place by another writer
// between the rename and this call is not taken for the writer's bytes.
void remember_renamed_file(const std::filesystem::path& path, std::size_t digest, const struct stat& written);

// The same for a file this process has read whole rather than written: `read` is its
// status as the read found it, before and after. Remembered only while the file still
// stands with that status (false otherwise, and nothing changes), so a change after the
// read is never taken for its bytes.
bool remember_read_file(const std::filesystem::path& path, std::size_t digest, const struct stat& read);

void forget_written_file(const std::filesystem::path& path);

// The same for a file whose content the caller keeps itself (the sessions index): only
// its identity and size are remembered and checked.
bool file_untouched_since_written(const std::filesystem::path& path, std::size_t size);
void remember_file_identity(const std::filesystem::path& path, std::optional<std::uint64_t> inode = std::nullopt);

// The whole file at once (one read of its known size rather than a character stream).
// `inode`, when given, receives the inode of the file read. Only a regular file of at
// most platform::kMaxWholeFileBytes is read (platform::read_regular_file); otherwise the
// error is the system's.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t* inode = nullptr);

// The size of a regular file, or 0 when there is none.
std::uintmax_t file_size_or_zero(const std::filesystem::path& path);

}  // namespace vantor::persistence
