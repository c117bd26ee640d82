#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::skills {

// Whether the session's member skill is active, for the "memberSkillActivation"
// checkpoint: {"activeSkillNames", "advisorId", "fallbackReason", "memberSkillRef",
// "memberSkillStatus", "memberSkillVersion", "sessionId"}. The reference in force is the
// metadata's "memberSkillRef", else the advisor's own; "fallbackReason" is
// "member_skill_ref_missing" without one, null when an active skill has its name
// (ASCII case ignored), else "member_skill_not_active". Nothing for an unknown session,
// null metadata, or metadata naming neither an advisor nor a member skill. The caller
// holds the store lock.
std::optional<Json> member_skill_activation_checkpoint_payload(const store::AppStore& store, std::string_view session_id);

}  // namespace vantor::skills
