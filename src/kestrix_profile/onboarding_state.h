// src/kestrix_profile/onboarding_state.h
//
// The onboarding state kept in "onboarding-state.json" of the profile folder: a free
// JSON object whose unknown keys are kept as they are.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix_profile {

// {"answers":{}, "askedFirstQuestion":false, "flowMode":"style-definition-chat",
// "startedAt":null, "stepIndex":0, "uiFlow":<default ui flow>, "updatedAt":<now>,
// "version":2}.
Json default_onboarding_state_value();
// {"draft":{"answers":{},"stepIndex":0}, "summary":null, "version":"mvp-v1"}.
Json default_ui_flow_value();
// Onboarding is completed exactly when "completedAt" is a text that is not blank.
bool onboarding_completed(const Json& state);
// The file form: pretty JSON (two spaces, keys in byte order), no final line feed.
std::string onboarding_state_file_text(const Json& state);

// Ensures the profile files, then answers "onboarding-state.json" as parsed, whatever
// its JSON type; the default state when the file is missing, unreadable or not JSON
// (the file itself is left as it is).
Result<Json> load_kestrix_onboarding_state(const AppState& state);

// Replaces "onboarding-state.json" with the value in the file form; an object is
// stamped with a fresh "updatedAt" on the way (the caller's value is not changed).
// A flow that loads, changes and saves holds `lock_kestrix_profile` around all three.
Result<void> save_kestrix_onboarding_state(const AppState& state, const Json& onboarding_state);

// The trimmed text of state["answers"][key]; `fallback` when it is missing, not a text
// or blank.
std::string get_onboarding_answer(const Json& onboarding_state, std::string_view key, std::string_view fallback);

}  // namespace vantor::kestrix_profile
