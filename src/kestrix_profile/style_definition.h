// src/kestrix_profile/style_definition.h
//
// The style-definition interview held in chat: its bookkeeping in the onboarding state
// ("styleDefinitionSkill", flow "style-definition-chat") and the write of what it
// produced — the profile documents, the style profile and the writing-style skill.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

// True when the state's "styleDefinitionSkill" is an object whose "activatedAt", or
// else "completedAt", is a non-blank text. The state's own "completedAt" is not asked.
bool kestrix_style_definition_already_handled(const Json& onboarding_state);

// Records that an interview began: "styleDefinitionSkill" {"skillName", "status":
// "interviewing", "source", "sessionId" (null without one), "activatedAt"}, the
// top-level "completedAt" removed, "uiFlow" given a fresh draft. Without `restart` an
// interview already handled leaves the state as loaded and writes nothing. Answers the
// state as saved (without the file's "updatedAt" stamp).
Result<Json> mark_kestrix_style_definition_started(AppState& state, const std::optional<std::string>& session_id,
                                                   std::string_view source, bool restart);

// The interview's result, as "kestrix:profile:complete-style-definition" sends it. The
// Markdown texts are without their code fences and trimmed.
struct KestrixStyleDefinitionResult {
  std::optional<std::string> identity_markdown;
  std::string soul_markdown;
  std::string user_markdown;
  std::string creator_profile_markdown;
  std::string writing_style_skill_markdown;
  Json style_profile = Json::object();  // "styleProfile", an object
  std::optional<Json> summary;          // any value (null included), shown as it is
  std::optional<Json> evidence_notes;   // any value (null included), kept as it is
};

// Reads it once from the channel payload: "identityMarkdown" (optional), "soulMarkdown",
// "userMarkdown", "creatorProfileMarkdown" and "writingStyleSkillMarkdown" (texts;
// "<key> is required" when missing or empty), "styleProfile" (an object), "summary" and
// "evidenceNotes" (any value; given as null, that null is kept). Any other key, or a
// value of the wrong kind, is refused naming the field.
Result<KestrixStyleDefinitionResult> read_kestrix_style_definition_result(const Json& payload);

// Writes the interview's result: identity.md (when given), Soul.md, user.md,
// CreatorProfile.md, the style profile and the writing-style skill; marks the interview
// completed and removes BOOTSTRAP.md. Answers {"onboardingState", "skill": {"name",
// "path"}, "styleProfile", "success", "summary"}. A skill without its title or
// frontmatter is refused before anything is written; a later failure stops there, and
// what was written before it stays.
Result<Json> complete_kestrix_style_definition_from_interview(AppState& state,
                                                              const KestrixStyleDefinitionResult& result);

}  // namespace vantor::kestrix_profile
