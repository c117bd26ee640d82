#pragma once

// What the chat send needs of the Kestrix onboarding state: whether the
// style-definition interview was already handled, and recording that it started in a
// session. The state lives in "onboarding-state.json" of the Kestrix profile folder.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "kestrix_profile/onboarding_state.h"  // load_kestrix_onboarding_state

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

// True when the state's "styleDefinitionSkill" says the interview was completed
// ("completedAt") or its skill activated ("activatedAt").
bool kestrix_style_definition_already_handled(const Json& onboarding_state);

// Records that the style-definition interview started in the session (unless already
// handled): "styleDefinitionSkill" {"activatedAt", "sessionId", "skillName", "source",
// "status": "interviewing", "extra"?}; writes the file and answers the new state.
Result<Json> mark_kestrix_style_definition_started(const AppState& state, std::string_view session_id,
                                                   std::string_view source, const std::optional<Json>& extra);

}  // namespace vantor::kestrix_profile
