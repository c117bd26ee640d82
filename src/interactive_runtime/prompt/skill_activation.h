#pragma once

// Skills that a tool call activated during a round, and the message that tells the
// model in the next round that its context now holds them. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace vantor::interactive_runtime {

// One activated skill.
struct InteractiveSkillActivation {
  std::string name;                        // trimmed, never empty
  std::optional<std::string> description;  // the activating result's description
  bool persisted_to_session = false;       // false: active for the current turn only
};

// The skills a tool result activated. Only "workflow" activates skills, and only when
// the result's "activationTransition" (under "data" when the result has one) asks to
// "continueWithUpdatedContext". Names are trimmed, blank ones skipped, sorted ignoring
// ASCII case (stably) and de-duplicated ignoring ASCII case.
std::vector<InteractiveSkillActivation> interactive_skill_activations(std::string_view tool_name, const Json& result);

// The user message the turn appends after a round that activated skills: a
// "系统状态更新：" line naming the session and turn skills, and the rules for going on.
// Nothing for an empty list.
std::optional<std::string> interactive_skill_activation_continuation(
    const std::vector<InteractiveSkillActivation>& activations);

}  // namespace vantor::interactive_runtime
