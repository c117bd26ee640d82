#include "skills/activation.h"

#include <algorithm>

namespace vantor::skills::activation {

ResolvedSkillSet resolve_skill_set(const std::vector<vantor::runtime::types::SkillRecord>& skills,
                                   std::string_view runtime_mode, const Json* metadata,
                                   const std::vector<std::string>& tools) {
  (void)runtime_mode;
  (void)metadata;
  ResolvedSkillSet resolved;
  for (const auto& skill : skills) {
    resolved.catalog_skills.push_back(skills::runtime::LoadedSkillRecord{skill.name, skill.description});
  }
  resolved.allowed_tools = tools;
  resolved.manual_invocation_available = std::any_of(tools.begin(), tools.end(), [](const std::string& tool) {
    return tool == "workflow" || tool == "skill";
  });
  return resolved;
}

}  // namespace vantor::skills::activation
