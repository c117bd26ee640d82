#include "kestrix_profile/profile_lock.h"

#include <map>
#include <string>

#include "platform/atomic_file.h"

namespace vantor::kestrix_profile {

namespace {

// The folder's lock, made on first use and kept for the life of the process (there is
// one per space the user opened).
std::shared_ptr<std::recursive_mutex> folder_mutex(const std::filesystem::path& root) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>> registry;
  std::error_code ignored;
  auto key = std::filesystem::weakly_canonical(root, ignored);
  if (key.empty()) key = root.lexically_normal();
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[key.string()];
  if (!slot) slot = std::make_shared<std::recursive_mutex>();
  return slot;
}

}  // namespace

KestrixProfileLock::KestrixProfileLock(std::shared_ptr<std::recursive_mutex> mutex)
    : mutex_(std::move(mutex)), lock_(*mutex_) {}

KestrixProfileLock lock_kestrix_profile_folder(const std::filesystem::path& root) {
  return KestrixProfileLock(folder_mutex(root));
}

Result<void> replace_profile_file(const std::filesystem::path& path, std::string_view bytes) {
  // Profile documents are ordinary user files (0644 before the creation mask).
  auto writer = platform::AtomicFileWriter::open(path, platform::Durability::synced, 0644);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(bytes); !written) return written;
  return writer->commit();
}

}  // namespace vantor::kestrix_profile
