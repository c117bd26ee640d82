#include "persistence/builtin_skills_seam.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app_shared.h"
#include "helpers/markdown.h"
#include "helpers/prompt_library.h"
#include "payload.h"
#include "text_helpers.h"

namespace vantor::persistence::builtin_skills_seam {

namespace fs = std::filesystem;

std::vector<runtime::types::SkillRecord> discover_builtin_skill_records() {
  std::vector<runtime::types::SkillRecord> records;
  std::unordered_set<std::string> names;
  for (const auto& root : helpers::vantor_builtin_skill_roots()) {
    std::error_code error;
    std::vector<fs::path> folders;
    for (fs::directory_iterator entries(root, error), end; !error && entries != end;
         entries.increment(error)) {
      std::error_code kind_error;
      if (entries->is_directory(kind_error)) folders.push_back(entries->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
      const fs::path skill_file = folder / "SKILL.md";
      const std::string text = app_shared::read_text_file_or_empty(skill_file);
      if (text.empty()) continue;
      Json fields = Json::object();
      std::string body = text;
      if (auto split = helpers::split_markdown_frontmatter(text)) {
        fields = helpers::read_markdown_frontmatter_fields(split->first);
        body = split->second;
      }
      runtime::types::SkillRecord record;
      record.name = payload_string(fields, "name").value_or(folder.filename().string());
      if (!names.insert(ascii_lower(record.name)).second) continue;
      record.description = payload_string(fields, "description").value_or("");
      record.location = skill_file.string();
      record.body = std::string(trim_text(body));
      record.source_scope = "builtin";
      record.is_builtin = true;
      record.disabled = false;
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace vantor::persistence::builtin_skills_seam
