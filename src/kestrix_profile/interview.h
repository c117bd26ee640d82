// src/kestrix_profile/interview.h
//
// The scripted first-run interview of a space: five fixed questions answered one chat
// message at a time, then the answers (or defaults) written into identity.md, user.md,
// Soul.md and CreatorProfile.md, BOOTSTRAP.md removed and the onboarding state marked
// completed. No model is called.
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

// A turn the interview answered itself.
struct OnboardingTurnReply {
  std::string response_text;  // shown as the assistant's answer
  bool completed = false;     // this turn finished the onboarding
};

// One user message. Nothing when onboarding is already completed (the caller goes on
// as if there were no interview); otherwise the reply to show. The whole turn runs
// under the space's profile lock.
Result<std::optional<OnboardingTurnReply>> handle_kestrix_onboarding_turn(const AppState& state,
                                                                           std::string_view message);

// Writes the four documents from the state's answers (defaults for missing ones),
// removes BOOTSTRAP.md, sets "stepIndex" 5 and "completedAt" in `onboarding_state` and
// saves it. The caller holds the profile lock.
Result<void> finalize_kestrix_onboarding(const AppState& state, Json& onboarding_state);

}  // namespace vantor::kestrix_profile
