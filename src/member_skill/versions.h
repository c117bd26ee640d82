#pragma once

// Saved versions and distillation candidates of an advisor's member skill: listing,
// rollback, promotion, discarding and the package copy they share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "member_skill/publish_result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::member_skill {

// Puts the source package's seven files and its "references", "examples" and "scripts"
// folders (their top-level files) in place of the destination's; every other entry of
// the destination stays. The package is first copied complete into a fresh folder
// inside the destination and only then moved into place, so a copy that fails (a
// source missing one of the files) leaves the destination's package as it was.
Result<void> copy_member_skill_dir(const std::filesystem::path& source, const std::filesystem::path& destination);

// Creates destination/name (also when the source has no such folder) and copies the
// regular files at the top of source/name into it; an unlistable source folder copies
// nothing and is no error.
Result<void> copy_member_skill_subdir(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      std::string_view name);

// {"path", "skillPreview", "updatedAt", "version"} of one package folder: "version" and
// "updatedAt" from its member.json, else the fallbacks, else null; the first 1,800
// characters of its SKILL.md.
Json read_member_skill_version_summary(const std::filesystem::path& package_folder,
                                       const std::optional<std::string>& fallback_version,
                                       const std::optional<std::string>& fallback_time);

// {"added", "addedCount", "removed", "removedCount"}: the trimmed, non-blank SKILL.md
// lines one package has and the other lacks (at most 12 listed each way).
Json diff_member_skill_dirs(const std::filesystem::path& base, const std::filesystem::path& other);

// {"candidate", "current", "packagePath", "skillName", "success", "versions"}: the
// current package, the recorded candidate with its differences, and the saved versions
// newest first.
Result<Json> inspect_member_skill_versions(const AppState& state, std::string_view advisor_id);

// Copies the saved version over the current package and records it as current.
Result<MemberSkillPublishResult> rollback_member_skill_version(AppState& state, std::string_view advisor_id,
                                                               std::string_view version);

// Validates the candidate (the given version, else the recorded one), makes it the
// current package and a saved version, and clears the candidate record. The candidate
// folder stays.
Result<MemberSkillPublishResult> promote_member_skill_candidate(AppState& state, std::string_view advisor_id,
                                                                const std::optional<std::string>& candidate_version);

// Discarding a candidate is two steps, the record first: the caller saves the cleared
// record, and only then deletes the folder, so a save that fails leaves both as they were.
// Clears the candidate record and answers the recorded candidate folder, when there is
// one; deletes nothing. A recorded folder that is not one entry of the advisor's
// "distillation_candidates" is refused and the record is left.
Result<std::optional<std::filesystem::path>> clear_member_skill_candidate_record(AppState& state,
                                                                                std::string_view advisor_id);
// Deletes a candidate folder the cleared record named.
void remove_member_skill_candidate_folder(const std::filesystem::path& folder);

}  // namespace vantor::member_skill
