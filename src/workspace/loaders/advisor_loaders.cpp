#include "workspace/loaders/advisor_loaders.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "workspace/loaders/folder_records.h"
#include "workspace/workspace.h"

namespace vantor {

std::vector<AdvisorRecord> load_advisors_from_fs(const std::filesystem::path& advisors_folder) {
  std::vector<AdvisorRecord> advisors;
  for (const auto& folder : workspace_loaders::sub_folders(advisors_folder)) {
    auto config = workspace_loaders::read_json_file(folder / "config.json");
    if (!config || !config->is_object()) continue;
    Json value = workspace_loaders::with_camel_case_keys(std::move(*config));
    if (!value.contains("id") || !value["id"].is_string()) value["id"] = folder.filename().string();
    if (auto advisor = record_io::from_value<AdvisorRecord>(std::move(value))) advisors.push_back(std::move(*advisor));
  }
  std::stable_sort(advisors.begin(), advisors.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return advisors;
}

Result<std::filesystem::path> advisor_knowledge_dir(const WorkspaceHost& host, std::string_view advisor_id) {
  auto advisors = advisors_root(host);
  if (!advisors) return fail(advisors.error());
  // The slug keeps the id to one plain folder name, so no id leads out of the advisors folder.
  const std::filesystem::path folder = *advisors / helpers::slug_from_relative_path(advisor_id) / "knowledge";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  return folder;
}

std::string build_excerpt_around(std::string_view text, std::size_t max_chars) {
  std::string without_nul;
  without_nul.reserve(text.size());
  for (char c : text) {
    if (c != '\0') without_nul.push_back(c);
  }
  std::string cleaned;
  cleaned.reserve(without_nul.size());
  for (std::size_t i = 0; i < without_nul.size(); ++i) {
    if (without_nul[i] == '\r' && i + 1 < without_nul.size() && without_nul[i + 1] == '\n') continue;
    cleaned.push_back(without_nul[i]);
  }
  return truncate_chars(trim_text(cleaned), max_chars);
}

}  // namespace vantor
