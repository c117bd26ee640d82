#include "workspace/loaders/subject_files.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "workspace/loaders/folder_records.h"
#include "workspace/workspace.h"

namespace vantor {

std::vector<SubjectCategory> load_subject_categories_from_fs(const std::filesystem::path& subjects_folder) {
  return workspace_loaders::records_from_list<SubjectCategory>(subjects_folder / "categories.json", "categories");
}

std::vector<SubjectRecord> load_subjects_from_fs(const std::filesystem::path& subjects_folder) {
  return workspace_loaders::records_from_list<SubjectRecord>(subjects_folder / "catalog.json", "subjects");
}

Result<std::filesystem::path> subjects_root(const WorkspaceHost& host) {
  namespace fs = std::filesystem;
  auto workspace = workspace_root(host);
  if (!workspace) return workspace;
  const fs::path assets = *workspace / "assets";
  const fs::path legacy = *workspace / "subjects";
  std::error_code error;
  if (!fs::exists(assets / "catalog.json", error) && fs::exists(legacy / "catalog.json", error)) {
    if (fs::is_directory(assets, error) && fs::is_empty(assets, error)) fs::remove(assets, error);
    if (!fs::exists(assets, error)) {
      fs::rename(legacy, assets, error);
      if (error) return fail(error.message());
    }
  }
  fs::create_directories(assets, error);
  if (error) return fail(error.message());
  return assets;
}

std::optional<std::string> safe_subject_relative_path(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string normal;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view segment = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find(':') != std::string_view::npos) return std::nullopt;
    if (!normal.empty()) normal += '/';
    normal += segment;
  }
  if (normal.empty()) return std::nullopt;
  return normal;
}

}  // namespace vantor
