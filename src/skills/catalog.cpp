#include "skills/catalog.h"

#include "base/text_helpers.h"

namespace vantor::skills::catalog {

SkillCatalogSnapshot build_skill_catalog_snapshot(const std::vector<vantor::runtime::types::SkillRecord>& skills) {
  SkillCatalogSnapshot snapshot;
  snapshot.skills.reserve(skills.size());
  for (const auto& record : skills) snapshot.skills.push_back(loader::load_skill_record(record));
  return snapshot;
}

std::optional<loader::LoadedSkillRecord> find_skill_catalog_entry_by_name(const SkillCatalogSnapshot& snapshot,
                                                                          std::string_view name) {
  const std::string_view wanted = trim_text(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& skill : snapshot.skills) {
    if (equals_ignore_ascii_case(skill.name, wanted)) return skill;
  }
  return std::nullopt;
}

}  // namespace vantor::skills::catalog
