#pragma once

// Which skills a turn can see, which requested skills are active, and which tools the
// active skills leave allowed.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "helpers/skill_loader.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::skills::activation {

using helpers::skill_loader::LoadedSkillRecord;

// What the active skills add to the prompt.
struct SkillHookOutput {
  std::string prompt_prefix;          // trimmed non-blank prefixes, one per line
  std::string prompt_suffix;
  std::string context_note;
  // "### <name> [<hook mode>]\n", the cut body and "\n" per skill with a body, the
  // sections separated by "\n\n".
  std::string hook_sections;
  std::vector<std::string> skill_names;  // every skill given, in order
};

// One resolution of the skills of a session in a runtime mode.
struct ResolvedSkillSet {
  std::vector<LoadedSkillRecord> catalog_skills;    // every skill, catalog order
  std::vector<LoadedSkillRecord> available_skills;  // not hidden and allowed in the mode
  std::vector<LoadedSkillRecord> active_skills;     // activated, catalog order
  std::vector<std::string> allowed_tools;           // the turn's tools after the active skills' rules
  SkillHookOutput hook_output;
  bool manual_invocation_available = false;  // the tools hold exactly "workflow" or "skill"
};

SkillHookOutput build_skill_hook_output(const std::vector<LoadedSkillRecord>& active_skills);

// Trimmed and ASCII lower-cased; "", "chat", "default", "chatroom" are "team"; "image",
// "image-gen", "image_generate" are "image-generation"; "background" is
// "background-maintenance"; anything else is itself.
std::string normalized_runtime_mode_name(std::string_view mode);

// Entries trimmed, blanks dropped, lower-cased, tool aliases made canonical and
// duplicates dropped, in first-occurrence order.
std::vector<std::string> normalized_set(const std::vector<std::string>& names);

// False for a disabled skill; true for an empty mode list; otherwise whether an entry
// names the mode (both normalised) or is "*" or "all".
bool skill_allows_runtime_mode(const LoadedSkillRecord& skill, std::string_view mode);

// The normalised tools each active skill allows (its tool pack, its allowed tools,
// minus its blocked tools), cumulatively.
std::vector<std::string> apply_skill_tool_permissions(const std::vector<std::string>& tools,
                                                      const std::vector<LoadedSkillRecord>& active_skills);

// Resolves the session's skills from the store's skill list, the runtime mode, the
// session's effective metadata (null without one) and the turn's tool names. A
// requested skill is active when the mode allows it, its name matches exactly, and it
// is session-scoped or named by the turn's "taskHints". Never fails.
ResolvedSkillSet resolve_skill_set(const std::vector<vantor::runtime_records::SkillRecord>& skills,
                                   std::string_view runtime_mode, const Json* metadata,
                                   const std::vector<std::string>& tools);

}  // namespace vantor::skills::activation
