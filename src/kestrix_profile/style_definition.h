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

// Writes the interview's result: "identityMarkdown" (optional), then "soulMarkdown",
// "userMarkdown", "creatorProfileMarkdown" and "writingStyleSkillMarkdown" (required,
// "<key> is required" otherwise), "styleProfile", "summary" and "evidenceNotes"; marks
// the interview completed and removes BOOTSTRAP.md. Answers {"onboardingState",
// "skill": {"name", "path"}, "styleProfile", "success", "summary"}. Stops at the first
// failure; what was written before it stays.
Result<Json> complete_kestrix_style_definition_from_interview(AppState& state, const Json& payload);

}  // namespace vantor::kestrix_profile
