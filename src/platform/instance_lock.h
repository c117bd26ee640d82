#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantor::platform {

// One running copy of the program per data folder. The lock is the operating system's
// lock on a file in that folder (flock), so it goes with the process that holds it,
// however it ends: a crash or a kill never leaves it held, and nothing is cleaned up
// at the next start. The descriptor is not inherited by the programs this one starts.
class InstanceLock {
 public:
  // Why a lock could not be taken.
  struct Refusal {
    // True when another process holds the lock; false when the lock file could not
    // be opened or locked at all (`error` holds the system's text).
    bool held_elsewhere = false;
    // The process id the holder wrote into the file, when it could be read.
    std::optional<pid_t> holder;
    std::string error;
  };

  // Opens (creating it, mode 0600) `lock_file` and locks it without waiting. On success
  // the file holds this process's id, for the message of a refused second copy.
  static std::expected<InstanceLock, Refusal> acquire(const std::filesystem::path& lock_file);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();  // releases the lock

  const std::filesystem::path& path() const { return path_; }

 private:
  InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vantor::platform
