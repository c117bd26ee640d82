#pragma once

// Stand-in for the skills loader's `discover_builtin_skill_records`, holding the least
// the store load needs: one record per skill folder (a folder with "SKILL.md") under
// the built-in skill roots. When the skills subsystem brings the real loader (with its
// front-matter rules and deprecated names), the store load calls that and this goes.

#include <vector>

#include "runtime/types/mcp_skill_hook.h"

namespace vantor::persistence::builtin_skills_seam {

// The built-in skills, each name once (the first root wins), folders in name order
// within a root: name and description from the front matter (the folder name when the
// name is missing), the body after it, the location of "SKILL.md", scope "builtin",
// built-in and enabled. Unreadable roots or files give fewer records; never fails.
std::vector<runtime::types::SkillRecord> discover_builtin_skill_records();

}  // namespace vantor::persistence::builtin_skills_seam
