#include "workspace/chat_helpers.h"

#include <sys/stat.h>

#include "base/io_error.h"
#include "platform/atomic_file.h"

namespace vantor::workspace {

Result<void> ensure_parent_dir(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(os_error(error));
  return {};
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = path;
  std::error_code error;
  // A link is written through to the file it names, as an in-place write would.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) target = resolved;
  }
  if (auto made = ensure_parent_dir(target); !made) return made;
  struct stat existing {};
  const bool keeps_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // Through a hidden temporary sibling and a rename, synced: a crash or a power cut
  // mid-write leaves the old text, not a cut-off one.
  auto writer = platform::AtomicFileWriter::open_with_prefix(target, kTemporarySiblingPrefix,
                                                                platform::Durability::synced, 0666);
  if (!writer) return fail(writer.error());
  if (keeps_mode) {
    if (auto kept = writer->set_permissions(existing.st_mode & 07777); !kept) return kept;
  }
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

}  // namespace vantor::workspace
