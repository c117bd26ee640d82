#pragma once

// Distilling an advisor into its member skill package, and removing the package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "member_skill/publish_result.h"
#include "store/advisor_records.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::member_skill {

// The member's language and how it was found.
struct MemberSkillLanguage {
  std::string language;
  std::string status;  // "user-specified", "auto-detected" or "fallback"
  double confidence = 0;
};

// The advisor's `knowledgeLanguage` when set (confidence 1.0); else "中文" or "English"
// by the share of CJK characters among CJK and Latin letters of its name, personality,
// system prompt and first three knowledge files (1,200 characters each; "中文" from a
// share of 0.25); "中文" as fallback (0.35) when there are neither.
MemberSkillLanguage detect_member_skill_language(const store::AdvisorRecord& advisor,
                                                 const std::optional<std::filesystem::path>& knowledge_dir);

// Distils the advisor into a new package version. It becomes the current package (and
// a saved version), unless the advisor already has an intact ready package of the same
// name, which keeps its place while the new one waits as a distillation candidate;
// with "memberSkillAutoRefresh" on, a candidate that validates is promoted at once.
// Records the outcome on the advisor and refreshes the skill catalogue.
Result<MemberSkillPublishResult> publish_member_skill_for_advisor(AppState& state, std::string_view advisor_id,
                                                                  std::string_view source_event);

// Deletes the package folder a member skill reference names (versions and candidates
// included) and refreshes the skill catalogue. A blank or absent reference does
// nothing; a missing folder is no error.
Result<void> remove_member_skill_package(AppState& state, const std::optional<std::string>& member_skill_ref);

// The trimmed member skill reference an advisor's sessions attach; nothing when
// "memberRuntimeOverlay" is off, the advisor is unknown or has no reference. The caller
// holds the store lock.
std::optional<std::string> advisor_member_skill_ref(const store::AppStore& store, std::string_view advisor_id);

}  // namespace vantor::member_skill
