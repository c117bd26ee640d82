#pragma once

// The skills part of a turn's system prompt.

#include <string>

#include "skills/activation.h"

namespace vantor::skills::prompt {

// The six skill texts a system prompt may place.
struct SkillPromptBundle {
  std::string skills_section;  // the overview of the skills the turn can see
  std::string activated_text;  // the active skills' bodies
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string context_note;    // shown on the runtime line as "skill_context"
  std::string skill_prompt;    // the skills section and the activated text together
};

// The prompt texts of a resolved skill set: the overview of the available skills (how
// to invoke the inactive ones when invocation is possible) and the activated skills.
SkillPromptBundle build_skill_prompt_bundle(const skills::activation::ResolvedSkillSet& resolved);

}  // namespace vantor::skills::prompt
