#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime/types/mcp_skill_hook.h"

namespace vantor::skills::runtime {

// A store skill as activation and prompt building use it. Only what the tool plan and
// the session context read so far; loading the rest of a skill comes with skill
// activation.
struct LoadedSkillRecord {
  std::string name;
  std::string description;
};

// The skills of one session in one turn.
struct SkillRuntimeState {
  std::vector<LoadedSkillRecord> catalog_skills;
  std::vector<LoadedSkillRecord> active_skills;
  // The tools the session may still use after the active skills' tool permissions.
  std::vector<std::string> allowed_tools;
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string context_note;
  std::string skill_prompt;
};

// The session's skill state for a turn, from the store's skills, the runtime mode, the
// session's effective metadata and the turn's tool names: the resolved skill set
// (skills::activation::resolve_skill_set) with its prompt texts
// (skills::prompt::build_skill_prompt_bundle). Never fails.
SkillRuntimeState build_skill_runtime_state(
    const std::vector<vantor::runtime::types::SkillRecord>& skills, std::string_view runtime_mode,
    const Json* metadata, const std::vector<std::string>& tools);

}  // namespace vantor::skills::runtime
