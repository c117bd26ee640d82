// src/kestrix_profile/quick_onboarding.h
//
// The quick onboarding form of a space: seven 0..100 sliders and three choices, saved
// step by step into the onboarding state and, once confirmed, turned into the style
// profile, the four profile documents and the writing-style skill. Soul.md, user.md,
// CreatorProfile.md and the skill are written by four agent turns, one after another,
// each in its own context session; a turn that fails is replaced by a fixed template
// and recorded in the style profile's "generationErrors", so completing never needs a
// working model. identity.md always comes from its template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

// The form's answers with their defaults: scores capped to 0..100 (a missing, negative,
// fractional or out-of-range value as the style profile reads it), choices trimmed and
// matched exactly, with their ids and Chinese labels.
struct QuickOnboardingAnswers {
  std::int64_t content_vs_commerce = 50;
  std::int64_t persona_vs_brand = 50;
  std::int64_t consistency_vs_virality = 50;
  std::int64_t authority_posture = 50;
  std::int64_t emotional_temperature = 50;
  std::int64_t sales_explicitness = 50;
  std::int64_t structure_value = 50;
  std::string primary_model_id;
  std::string primary_model_label;
  std::string role_position_id;
  std::string role_position_label;
  std::string opening_style_id;
  std::string opening_style_label;
};

QuickOnboardingAnswers read_quick_onboarding_answers(const Json& answers);

// "story" up to 40, "balanced" from 41 to 60, "framework" from 61.
std::string_view structure_preference_id(std::int64_t structure_value);

// The style profile of the answers, its "metadata" stamped with `now` and without the
// generation members (those are added once the agent turns have run).
Json build_quick_onboarding_style_profile(const QuickOnboardingAnswers& answers, std::string_view now);

// The fixed documents, stamped with `now` where they carry "UpdatedAt".
struct QuickOnboardingDocuments {
  std::string identity;
  std::string soul;
  std::string user;
  std::string creator_profile;
};
QuickOnboardingDocuments build_quick_onboarding_fallback_documents(const QuickOnboardingAnswers& answers,
                                                                  std::string_view now);

// Saves a half-filled form: the step (clamped to 0..9) and the answers (an empty object
// unless a non-empty object) become the draft of "uiFlow"; the state turns to the
// "screen-flow" flow, "startedAt" set once. Answers the state as saved (without the
// file's "updatedAt" stamp).
Result<Json> save_kestrix_mvp_onboarding_progress(AppState& state, std::int64_t step_index, const Json& answers);

// Completes the form: style profile, summary, the four documents, the skill file, then
// the onboarding state marked completed and BOOTSTRAP.md removed. Answers {"success",
// "summary", "styleProfile", "skill": {"name", "path"}, "onboardingState"}. Blocks for
// the four model calls; the profile lock is held only for the writes after them.
Result<Json> complete_kestrix_mvp_onboarding(const state::AppHandle& app, AppState& state, const Json& answers);

// A document handed to a later turn: its file name and final text.
using UpstreamProfileDocument = std::pair<std::string, std::string>;

// The internal prompt of one artifact ("soul", "user", "creator_profile" or
// "writing_style_skill"); fails with "unsupported onboarding artifact kind: <kind>".
Result<std::string> build_kestrix_initialization_prompt(std::string_view kind, const Json& answers,
                                                        const Json& style_profile, std::string_view skill_template,
                                                        const std::vector<UpstreamProfileDocument>& upstream);

// The model's reply to the artifact's prompt as it came, or the call's error: one call
// on the Kestrix model route, without tools or a chat session.
Result<std::string> generate_kestrix_initialization_artifact_via_agent(
    AppState& state, std::string_view kind, const Json& answers, const Json& style_profile,
    std::string_view skill_template, const std::vector<UpstreamProfileDocument>& upstream);

}  // namespace vantor::kestrix_profile
