#include "manuscripts/channel_support.h"

#include <sys/stat.h>

#include <string>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "platform/atomic_file.h"
#include "workspace/chat_helpers.h"

namespace vantor::manuscripts {

Result<Json> channel_not_available(std::string_view channel) {
  return fail(fmt::format("{} is not available", channel));
}

std::unique_lock<std::mutex> lock_manuscript_package(const std::filesystem::path& package_folder) {
  static KeyedMutexes locks;
  std::error_code error;
  std::filesystem::path key = std::filesystem::absolute(package_folder, error);
  if (error) key = package_folder;
  key = key.lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return locks.lock(text);
}

Result<void> replace_manuscript_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = path;
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) target = resolved;
  }
  if (auto made = workspace::ensure_parent_dir(target); !made) return made;
  struct stat existing {};
  const bool keeps_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // Synced, file and folder, before the save is answered: a power cut right after it
  // must not bring back the old text or an empty file.
  auto writer = platform::AtomicFileWriter::open_with_prefix(target, kTemporarySiblingPrefix,
                                                                platform::Durability::synced, 0666);
  if (!writer) return fail(writer.error());
  if (keeps_mode) {
    if (auto kept = writer->set_permissions(existing.st_mode & 07777); !kept) return kept;
  }
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

}  // namespace vantor::manuscripts
