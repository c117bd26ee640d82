#pragma once

// Which skills a turn can see and which of them are active for the session.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime/types/mcp_skill_hook.h"
#include "skills/runtime.h"

namespace vantor::skills::activation {

// What the active skills add to the prompt: their prompt prefixes, suffixes and context
// notes, and one block per skill body.
struct SkillHookOutput {
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string context_note;
  std::string activated_skills_text;
};

// One resolution of the skills of a session in a runtime mode.
struct ResolvedSkillSet {
  std::vector<skills::runtime::LoadedSkillRecord> catalog_skills;    // every skill, catalog order
  std::vector<skills::runtime::LoadedSkillRecord> available_skills;  // visible in the mode
  std::vector<skills::runtime::LoadedSkillRecord> active_skills;     // activated, catalog order
  std::vector<std::string> allowed_tools;  // the turn's tools after the active skills' rules
  SkillHookOutput hook_output;
  bool manual_invocation_available = false;  // the tools hold exactly "workflow" or "skill"
};

// Resolves the session's skills from the store's skill list, the runtime mode, the
// session's effective metadata (null without one) and the turn's tool names. Reads
// nothing else and never fails.
//
// Skills are not loaded from their SKILL.md front matter yet, so nothing tells which
// skill a mode may see or a session has activated: every store skill is in the catalog,
// none is offered or active, and every given tool stays allowed.
ResolvedSkillSet resolve_skill_set(const std::vector<vantor::runtime::types::SkillRecord>& skills,
                                   std::string_view runtime_mode, const Json* metadata,
                                   const std::vector<std::string>& tools);

}  // namespace vantor::skills::activation
