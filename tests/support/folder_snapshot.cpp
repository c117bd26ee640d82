/*
 * Compares the files below a folder at two moments: walk_folder lists the entries, folder_snapshot
 * turns them into a map from relative path to bytes, and changed_paths sets two such maps against
 * each other. program_background_write fits the snapshot's skip option, where a true answer prunes
 * a folder with all it holds.
 */
#include "support/folder_snapshot.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vantor::testing {

namespace fs = std::filesystem;

bool program_background_write(std::string_view relative) {
  // The added slash lets a top-level entry match too: "logs/a.txt" becomes "/logs/a.txt", which
  // holds "/logs".
  const std::string path = "/" + std::string(relative);
  for (std::string_view background : {"/.vantor/index", "/.vantor/media-runtime", "/kestrix", "/logs",
                                      "/diagnostic-reports", "/vantor.lock", "/tmp/etilqs_"}) {
    if (path.find(background) != std::string::npos) return true;
  }
  return false;
}

void walk_folder(const fs::path& root, const std::function<bool(const fs::directory_entry& entry, bool folder)>& visit) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    // Taken out by value, since a push_back below may move the vector's storage.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      std::error_code gone;
      const bool is_folder = it->is_directory(gone);
      if (gone) continue;
      // A link to a folder is shown as a folder but not walked into, as it may lead out.
      if (visit(*it, is_folder) && is_folder && !it->is_symlink(gone)) folders.push_back(it->path());
    }
  }
}

FolderSnapshot folder_snapshot(const fs::path& root, const FolderSnapshotOptions& options) {
  FolderSnapshot entries;
  walk_folder(root, [&](const fs::directory_entry& entry, bool folder) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (options.skip && options.skip(relative)) return false;
    if (folder) {
      // The slash keeps a folder apart from a file of the same name, so one replaced by the other
      // shows as two changes.
      if (options.folders) entries[relative + "/"] = "";
      return true;
    }
    std::error_code gone;
    if (!entry.is_regular_file(gone)) return false;
    std::ifstream in(entry.path(), std::ios::binary);
    if (in) entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    return false;
  });
  return entries;
}

std::vector<std::string> changed_paths(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) changed.push_back(path);
  }
  // Only paths new in `after` are added here, so none is listed twice: {a:1, b:2} against {b:3,
  // c:4} gives a, b, c.
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) changed.push_back(path);
  }
  return changed;
}

}  // namespace vantor::testing
