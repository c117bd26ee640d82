#pragma once

// The bundle folders of a skill ("references", "scripts", "rules") read by skill name.
// Nothing is executed: script files are read as text. Nothing reports an error; what
// cannot be read is left out.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::skills::loader {

struct SkillBundleSections {
  std::string skill_name;      // as asked for
  std::string skill_markdown;  // the SKILL.md text, line endings normalised; empty when not found
  std::string references;      // "## <file>" sections of the references folder
  std::string scripts;         // the same for the scripts folder
  std::map<std::string, std::string> rules;  // file name to text of the rules folder
};

// One "## <file name>" section per file among the first 8 listed entries of the folder
// (sub-folders count towards the 8), joined by a blank line. Empty for a missing folder.
std::string load_section_folder(const std::filesystem::path& folder);

// The sections of one skill folder; empty sections when it holds no SKILL.md file.
SkillBundleSections load_skill_bundle_sections_from_root(std::string_view skill_name,
                                                         const std::filesystem::path& skill_folder);

// The first skill folder named exactly like the skill, in the built-in skill folders,
// then the workspace's and the user's skill folders, whose SKILL.md is not blank.
// Retired built-in names and names that are no single folder name give empty sections.
SkillBundleSections load_skill_bundle_sections_from_sources(std::string_view skill_name,
                                                            const std::optional<std::filesystem::path>& workspace);

}  // namespace vantor::skills::loader
