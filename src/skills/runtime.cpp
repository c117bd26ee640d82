#include "skills/runtime.h"

namespace vantor::skills::runtime {

SkillRuntimeState build_skill_runtime_state(
    const std::vector<vantor::runtime::types::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata, const std::vector<std::string>& tools) {
  (void)runtime_mode;
  (void)metadata;
  SkillRuntimeState state;
  for (const auto& skill : skills) {
    state.catalog_skills.push_back(LoadedSkillRecord{skill.name, skill.description});
  }
  state.allowed_tools = tools;
  return state;
}

}  // namespace vantor::skills::runtime
