#pragma once

#include <string_view>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::skills {

// Whether a member feature flag is on in the store's settings. The keys tried are the
// flag name and, for the four member flags, its two snake_case names
// ("memberRuntimeOverlay": "member_runtime_overlay", "member_runtime_overlay_enabled");
// first at the top of the settings, then inside "memberSkillFlags", "featureFlags" and
// "features". The first boolean found decides; `default_value` when there is none.
bool member_feature_flag_enabled_for_store(const store::AppStore& store, std::string_view flag_name,
                                           bool default_value);

// Puts a member skill into a session's metadata: "memberSkillRef" becomes the trimmed
// reference, which is also requested in the session skill state (source
// "contextDefault", reason "advisor-member-skill"). A blank reference changes nothing.
void attach_member_skill_metadata(Json& metadata, std::string_view reference);

// Removes the member-skill keys ("memberSkillRef", "memberSkillName", "activeSkills",
// "skillNames", "skills", "sessionSkillState") from a metadata object; anything else is
// left as it is.
void detach_member_skill_metadata(Json& metadata);

}  // namespace vantor::skills
