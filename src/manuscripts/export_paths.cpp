#include "manuscripts/export_paths.h"

#include <mutex>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "platform/dirs.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

fs::path ensure_export_extension(const fs::path& path, std::string_view extension) {
  const std::string wanted(extension.substr(std::min(extension.find_first_not_of('.'), extension.size())));
  const std::string current = path.extension().string();
  if (!current.empty() && equals_ignore_ascii_case(std::string_view(current).substr(1), wanted)) return path;
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    const fs::path base = name == "." ? path.parent_path() : path;
    return base / ("export." + wanted);
  }
  if (name.find('.') != std::string::npos) return path;
  fs::path result = path;
  result.replace_filename(name + "." + wanted);
  return result;
}

namespace {

std::mutex picked_folders_lock;
std::set<fs::path>& picked_folders() {
  static std::set<fs::path> folders;
  return folders;
}

// The folder with its links resolved; empty when it does not exist.
fs::path resolved_folder(const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  if (error || !fs::is_directory(canonical, error)) return {};
  return canonical;
}

// An absolute folder with the links of its existing part resolved and the missing rest
// appended as written; empty for a relative path or when nothing of it exists.
fs::path resolved_future_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return {};
  fs::path existing = folder;
  std::vector<fs::path> missing;
  std::error_code error;
  while (!fs::exists(fs::symlink_status(existing, error))) {
    if (!existing.has_relative_path()) return {};
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = resolved_folder(existing);
  if (resolved.empty()) return {};
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) resolved /= *part;
  return resolved;
}

bool is_inside(const fs::path& folder, const fs::path& root) {
  if (root.empty()) return false;
  return std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end();
}

}  // namespace

void remember_picked_export_path(const fs::path& path) {
  const fs::path folder = resolved_folder(path.parent_path());
  if (folder.empty()) return;
  std::lock_guard guard(picked_folders_lock);
  picked_folders().insert(folder);
}

namespace {

// Which roots a write may land below besides the picked folders.
enum class ExportRoots { downloads_and_package_exports, package_exports_only };

Result<fs::path> checked_target(const fs::path& package_folder, std::string_view output_path, ExportRoots roots) {
  const fs::path target(output_path);
  auto refused = [&] { return fail(fmt::format("Export path is not allowed: {}", output_path)); };
  if (!target.is_absolute() || !target.has_filename()) return refused();
  for (const fs::path& part : target) {
    if (part == "..") return refused();
  }
  const fs::path folder = resolved_future_folder(target.parent_path().lexically_normal());
  if (folder.empty()) return refused();
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(target, error))) return refused();
  // Files the user did not pick go only below the package's exports folder or the
  // download folder; a picked folder allows files beside the picked one.
  bool allowed = false;
  if (roots == ExportRoots::downloads_and_package_exports) {
    allowed = is_inside(folder, resolved_future_folder(platform::dirs::downloads_dir()));
    if (!allowed && !package_folder.empty()) {
      allowed = is_inside(folder, resolved_future_folder(package_folder / "exports"));
    }
  } else if (!package_folder.empty()) {
    // An exports folder that is a link out of its package opens nothing.
    const fs::path exports = resolved_future_folder(package_folder / "exports");
    allowed = is_inside(exports, resolved_folder(package_folder)) && is_inside(folder, exports);
  }
  if (!allowed) {
    std::lock_guard guard(picked_folders_lock);
    allowed = picked_folders().contains(folder);
  }
  if (!allowed) return refused();
  return folder / target.filename();
}

}  // namespace

Result<fs::path> checked_export_output_path(const fs::path& package_folder, std::string_view output_path) {
  return checked_target(package_folder, output_path, ExportRoots::downloads_and_package_exports);
}

Result<fs::path> checked_package_export_output_path(const fs::path& package_folder, std::string_view output_path) {
  return checked_target(package_folder, output_path, ExportRoots::package_exports_only);
}

}  // namespace vantor::manuscripts
