#include "support/folder_snapshot.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vantor::testing {

namespace fs = std::filesystem;

bool program_background_write(std::string_view relative) {
  const std::string path = "/" + std::string(relative);
  for (std::string_view background : {"/.vantor/index", "/.vantor/media-runtime", "/kestrix", "/logs",
                                      "/diagnostic-reports", "/vantor.lock", "/tmp/etilqs_"}) {
    if (path.find(background) != std::string::npos) return true;
  }
  return false;
}

FolderSnapshot folder_snapshot(const fs::path& root, const FolderSnapshotOptions& options) {
  FolderSnapshot entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    // Worked out from the names alone: a file the program removes while it is walked
    // (SQLite's passing temporary files) must not end the walk.
    const std::string relative = it->path().lexically_relative(root).generic_string();
    std::error_code gone;
    const bool folder = it->is_directory(gone);
    if (options.skip && options.skip(relative)) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (folder) {
      if (options.folders) entries[relative + "/"] = "";
      continue;
    }
    if (!it->is_regular_file(gone)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return entries;
}

std::vector<std::string> changed_paths(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) changed.push_back(path);
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  return changed;
}

}  // namespace vantor::testing
