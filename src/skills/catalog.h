#pragma once

// The store's skills as loaded records, rebuilt on demand.

#include <optional>
#include <string_view>
#include <vector>

#include "helpers/skill_loader.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::skills::catalog {

// One loaded record per store record, in store order (disabled and hidden included).
struct SkillCatalogSnapshot {
  std::vector<helpers::skill_loader::LoadedSkillRecord> skills;
};

SkillCatalogSnapshot build_skill_catalog_snapshot(const std::vector<vantor::runtime_records::SkillRecord>& skills);

// The first entry whose name equals the trimmed name ignoring ASCII case; nothing for a
// blank name.
std::optional<helpers::skill_loader::LoadedSkillRecord> find_skill_catalog_entry_by_name(const SkillCatalogSnapshot& snapshot,
                                                                          std::string_view name);

}  // namespace vantor::skills::catalog
