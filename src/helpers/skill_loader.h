#pragma once

// Reads skill folders: a skill is a direct sub-folder of a root holding a "SKILL.md",
// whose optional front-matter block ("---" LF ... LF "---" LF) names and describes it.
// Nothing here writes or reports an error: unreadable roots, folders and files simply
// give fewer records.
//
// This holds what the store load and the catalog refresh need; the settings record of
// a skill's front matter and the loaded-record view come with the skill activation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/types/mcp_skill_hook.h"

namespace vantor::skills::loader {

// The first non-empty value in the front-matter block for any of `keys` (compared
// trimmed and ASCII lower-cased), in line order. ">" and "|" values take the following
// more deeply indented lines, joined by a blank or a line feed; other values lose their
// surrounding double and then single quotes. Nothing without a block or a value.
std::optional<std::string> parse_frontmatter_string(std::string_view text,
                                                     const std::vector<std::string_view>& keys);

// One record per direct sub-folder of `root` with a readable "SKILL.md": name from the
// front matter (else the folder name), description from the front matter (else the
// body's first paragraph, else "Skill"), location "skills://<slug of name>", the whole
// text as body, the given scope and built-in flag, enabled. Sorted by lower-cased name
// (stable); names are not de-duplicated.
std::vector<vantor::runtime::types::SkillRecord> discover_skill_records_from_root(const std::filesystem::path& root,
                                                                          std::string_view scope,
                                                                          bool builtin);

// True for the retired built-in skill names, compared trimmed and lower-cased.
bool is_deprecated_builtin_skill_name(std::string_view name);

// The skills shipped with the program, scope "builtin": retired names left out, each
// lower-cased name once (the earlier root wins), sorted by lower-cased name.
std::vector<vantor::runtime::types::SkillRecord> discover_builtin_skill_records();

// The existing skill folders of the workspace ("skills") and of the user
// ("~/.agents/skills"), workspace first.
std::vector<std::filesystem::path> skill_source_roots(const std::optional<std::filesystem::path>& workspace);

}  // namespace vantor::skills::loader
