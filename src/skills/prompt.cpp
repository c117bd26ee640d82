#include "skills/prompt.h"

namespace vantor::skills::prompt {

SkillPromptBundle build_skill_prompt_bundle(const skills::activation::ResolvedSkillSet& resolved) {
  SkillPromptBundle bundle;
  bundle.prompt_prefix = resolved.hook_output.prompt_prefix;
  bundle.prompt_suffix = resolved.hook_output.prompt_suffix;
  bundle.context_note = resolved.hook_output.context_note;
  return bundle;
}

}  // namespace vantor::skills::prompt
