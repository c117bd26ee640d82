#pragma once

// Whether a member skill package is complete and usable, and how good it is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::member_skill {

// The validation report of one package folder: {"canonicalAllowedTools",
// "heuristicsCount", "invalidHeuristics", "invalidJson", "knowledgeEvidenceChars",
// "missingFiles", "toolPolicyValid", "valid"}. Never fails: missing, unreadable and
// malformed files are entries of the report. "valid" needs all ten files, parsing JSON
// files and heuristics lines, at least one heuristic and "resource" among the allowed
// tools.
Json validate_member_skill_dir(const std::filesystem::path& package_folder);

// Validates one folder of the advisor's package: a candidate (`use_candidate`: the
// target, else the advisor's recorded candidate), the saved version named by the
// target (the current package when the target is the current version), or the
// current package. {"advisorId", "packagePath", "skillName", "success", "target",
// "validation", "version"}. A target or candidate that is not one plain folder name
// is refused.
Result<Json> compile_member_skill_package(const AppState& state, std::string_view advisor_id,
                                          const std::optional<std::string>& target, bool use_candidate);

// Scores the current package out of 100 (pass mark 80): {"advisorId", "pass",
// "recommendation", "score", "skillName", "success", "threshold", "validation",
// "version"}.
Result<Json> evaluate_member_skill(const AppState& state, std::string_view advisor_id);

}  // namespace vantor::member_skill
