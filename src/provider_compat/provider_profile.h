// src/provider_compat/provider_profile.h
//
// What an OpenAI-compatible endpoint accepts and needs, derived once from the resolved
// route so that the runtimes and the transport ask one value instead of testing URLs
// and model names themselves. Gemini and Anthropic routes get a profile too, with
// nothing to switch.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"

namespace vantor::provider_compat {

enum class ProviderFamily { openai_compatible, minimax, anthropic, gemini };

// How a request body switches reasoning off: not at all, "enable_thinking": false, or
// "thinking": {"type": "disabled"}.
enum class DisableThinkingParameter { none, enable_thinking_flag, thinking_object };

// The tool choice of one round.
enum class ToolChoiceMode { Auto, Required, None };

// What one round does about reasoning and a failed stream.
struct ProviderTurnPolicy {
  bool disable_thinking = false;
  bool stream_fallback = false;

  bool operator==(const ProviderTurnPolicy&) const = default;
};

struct ProviderProfile {
  std::string provider_key;  // "{protocol}:{endpoint}:{model}", see normalized_provider_key
  bool accepts_tool_choice_auto = true;
  bool accepts_tool_choice_required = true;
  bool accepts_tool_choice_none = true;
  bool supports_thinking = true;
  bool thinking_off_for_required_tool_choice = false;
  bool stream_fallback = true;
  DisableThinkingParameter disable_thinking_parameter = DisableThinkingParameter::none;
  ProviderFamily family = ProviderFamily::openai_compatible;

  // Reasoning may be asked for on a channel of its own ("reasoning_split").
  bool supports_reasoning_split() const { return family == ProviderFamily::minimax && supports_thinking; }

  // The round's policy. The modes "team", "wander", "kestrix", "chatroom" and
  // "image-generation" always switch thinking off; "wander" never falls back from a
  // failed stream.
  ProviderTurnPolicy turn_policy(std::string_view runtime_mode, ToolChoiceMode tool_choice) const;

  // Switches thinking off in `body` (an object) the way this provider understands;
  // replaces any value already there. Leaves a non-object alone.
  void apply_disable_thinking_parameter(Json& body) const;

  bool operator==(const ProviderProfile&) const = default;
};

}  // namespace vantor::provider_compat
