// src/kestrix_profile/onboarding_state.h
//
// The onboarding state kept in "onboarding-state.json" of the profile folder: a free
// JSON object whose unknown keys are kept as they are.
#pragma once

#include <string>

#include "base/json.h"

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

}  // namespace vantor::kestrix_profile
