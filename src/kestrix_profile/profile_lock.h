// src/kestrix_profile/profile_lock.h
//
// One lock per profile folder (that is, per space), shared by every flow of the
// process that changes the profile: the interview, the quick onboarding form, the
// style definition and the document edits. A flow holds it across one load, change
// and save so parallel flows cannot lose one another's answers; it is recursive, so
// the profile operations that lock on their own can run inside a held lock. Never hold
// it across an agent turn or any other long wait.
//
// Profile files are replaced whole (temporary sibling, then rename), so a reader or a
// crash never meets a half-written file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"

namespace vantor::kestrix_profile {

class KestrixProfileLock {
 public:
  explicit KestrixProfileLock(std::shared_ptr<std::recursive_mutex> mutex);
  KestrixProfileLock(KestrixProfileLock&&) noexcept = default;
  KestrixProfileLock& operator=(KestrixProfileLock&&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;  // kept alive while locked
  std::unique_lock<std::recursive_mutex> lock_;
};

// Blocks until the lock of the profile folder `root` is held by this thread.
KestrixProfileLock lock_kestrix_profile_folder(const std::filesystem::path& root);

// Replaces the file at `path` with `bytes` as a whole (temporary sibling + rename);
// the parent folder must exist. Errors are the operating system's texts; on failure
// the old file stays as it was.
Result<void> replace_profile_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantor::kestrix_profile
