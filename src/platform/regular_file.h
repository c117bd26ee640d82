#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vantor::platform {

// The most a whole-file read loads into memory. Paths come from users, payloads and the
// model: a huge file must end in an error, not in the memory of the whole program.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1} << 30;

// A regular file opened for reading; closes its descriptor when destroyed.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // Size and inode when it was opened.
  std::uint64_t size() const { return size_; }
  std::uint64_t inode() const { return inode_; }

 private:
  friend Result<RegularFile> open_regular_file(const std::filesystem::path& path);
  RegularFile(int fd, std::uint64_t size, std::uint64_t inode) : fd_(fd), size_(size), inode_(inode) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t inode_ = 0;
};

// Opens the file (links followed) only when it is a regular file. A FIFO, device, socket
// or folder fails with "not a regular file: <path>" at once: the open never waits for a
// FIFO's writer, and nothing is read from a device that never ends. Other failures are
// the system's message.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file, refused when it holds (or grows to) more than
// `max_bytes`. `inode`, when given, receives the inode of the file read.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::uint64_t max_bytes = kMaxWholeFileBytes,
                                      std::uint64_t* inode = nullptr);

}  // namespace vantor::platform
