#pragma once

// Keeps the store's skill list in step with the skill folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::skills::store_sync {

// The lower-case hexadecimal SHA-256 of a skill's text, which the user's "on" is bound to.
std::string skill_text_hash(std::string_view text);

// The user skill folder "~/.agents/skills" ("." standing for a missing home folder); it
// need not exist.
std::filesystem::path preferred_user_skill_root();

// "<root>/<slug of the name>/SKILL.md".
std::filesystem::path skill_file_path_for_root(const std::filesystem::path& root, std::string_view name);

// Where a record's SKILL.md lives. The root by its scope (compared exactly): the first
// built-in folder for "builtin", the workspace's "skills" folder for "workspace"
// (nothing without a workspace), the user skill folder for anything else. In it, the
// folder the record was read from when that folder lies directly in the root, else the
// folder named by the slug of the record's name. The file need not exist.
std::optional<std::filesystem::path> resolve_skill_file_path(const vantor::runtime_records::SkillRecord& record,
                                                             const std::optional<std::filesystem::path>& workspace);

// Notes that the app wrote this text of the named skill into a skill folder for the
// user (a skill the user created, saved or installed, or one the app makes for the
// user's space): the next refresh lists it enabled with that text, whether it is new
// to the store or replaces the text the user had enabled. Any other text found there
// is a change made without the user.
void note_skill_written_for_the_user(std::string_view name, std::string_view text);
// The same for the text the SKILL.md file holds now (nothing when it cannot be read).
void note_skill_file_written_for_the_user(std::string_view name, const std::filesystem::path& file);

// Writes the record's body as the whole file, creating its parent folders, and notes it
// as written for the user.
Result<void> write_skill_record_to_path(const vantor::runtime_records::SkillRecord& record,
                                        const std::filesystem::path& path);

// Template records of new skills: a user skill (scope "user"), the same in the
// workspace (scope "workspace"), a market placeholder (scope "user", location
// "skills://market/<name>") and its file-backed form (scope "market").
vantor::runtime_records::SkillRecord build_user_skill_record(std::string_view name);
vantor::runtime_records::SkillRecord build_workspace_skill_record(std::string_view name);
vantor::runtime_records::SkillRecord build_market_skill_record(std::string_view name);
vantor::runtime_records::SkillRecord build_market_file_skill_record(std::string_view name);

// Rebuilds the store's skill list from the workspace "skills" folder, the user skill
// folder and the built-in skills, in that precedence for names new to the store (one
// record per lower-cased name, sorted by it); a stored skill stays the one of its own
// folder while that folder holds it. Built-in skills come back enabled. A skill new to
// the store comes in disabled, until the user enables it, unless the app wrote it for
// the user (noted above, or the member skill of one of the user's advisors). An enabled
// skill stays enabled only for the text and folder the user enabled: one whose text or
// folder changed, unless the app just wrote that text for the user, comes out disabled
// with `change` set. Records that no folder walk finds (market, plugin or unscoped records,
// not built-in) are kept. True when the list changed and was written; false (nothing
// written) when it is the same. Fails only with the store lock's error.
Result<bool> refresh_skill_store_catalog(AppState& state);

}  // namespace vantor::skills::store_sync
