/*
 * Decides for one round whether reasoning is switched off and whether a failed stream may fall
 * back, and writes the off switch into a request body. turn_policy only reads the profile's flags;
 * applying its answer to a body is a separate call.
 */
#include "provider_compat/provider_profile.h"

#include <array>

#include <nlohmann/json.hpp>

namespace vantor::provider_compat {

namespace {
constexpr std::array<std::string_view, 5> kThinkingOffModes = {"team", "wander", "kestrix", "chatroom",
                                                               "image-generation"};
}  // namespace

ProviderTurnPolicy ProviderProfile::turn_policy(std::string_view runtime_mode, ToolChoiceMode tool_choice) const {
  ProviderTurnPolicy policy;
  bool forced_off = false;
  for (std::string_view mode : kThinkingOffModes) {
    if (runtime_mode == mode) forced_off = true;
  }
  // A profile without thinking support reports disable_thinking as true too, whatever the tool
  // choice.
  if (forced_off || !supports_thinking) {
    policy.disable_thinking = true;
  } else {
    policy.disable_thinking = tool_choice == ToolChoiceMode::Required && thinking_off_for_required_tool_choice;
  }
  policy.stream_fallback = runtime_mode == "wander" ? false : stream_fallback;
  return policy;
}

void ProviderProfile::apply_disable_thinking_parameter(Json& body) const {
  // Assigning by key would turn a null into an object and throw on an array or a text.
  if (!body.is_object()) return;
  switch (disable_thinking_parameter) {
    case DisableThinkingParameter::none:
      return;
    case DisableThinkingParameter::enable_thinking_flag:
      body["enable_thinking"] = false;
      return;
    case DisableThinkingParameter::thinking_object:
      body["thinking"] = Json{{"type", "disabled"}};
      return;
  }
}

}  // namespace vantor::provider_compat
