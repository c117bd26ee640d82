#include "skills/runtime.h"

#include "skills/activation.h"
#include "skills/prompt.h"

namespace vantor::skills::runtime {

SkillRuntimeState build_skill_runtime_state(
    const std::vector<vantor::runtime::types::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata, const std::vector<std::string>& tools) {
  skills::activation::ResolvedSkillSet resolved =
      skills::activation::resolve_skill_set(skills, runtime_mode, metadata, tools);
  skills::prompt::SkillPromptBundle bundle = skills::prompt::build_skill_prompt_bundle(resolved);
  SkillRuntimeState state;
  state.catalog_skills = std::move(resolved.catalog_skills);
  state.active_skills = std::move(resolved.active_skills);
  state.allowed_tools = std::move(resolved.allowed_tools);
  state.prompt_prefix = std::move(bundle.prompt_prefix);
  state.prompt_suffix = std::move(bundle.prompt_suffix);
  state.context_note = std::move(bundle.context_note);
  state.skill_prompt = std::move(bundle.skill_prompt);
  return state;
}

}  // namespace vantor::skills::runtime
