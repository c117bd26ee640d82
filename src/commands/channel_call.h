#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor::commands {

// Who made a channel call. The entry point that receives the call sets it: the shells'
// commands say front_end, the in-app command executor says agent, the local HTTP
// listener says local_listener, and code of the program itself says internal. Nothing in
// a payload can set or change it.
enum class ChannelCaller { front_end, agent, local_listener, internal };

// The refusal of an action that only the user may take (deciding approvals and review
// dockets, approving escalations, adding or starting a local program, widening the
// agent's own file roots) when the agent asks for it.
inline constexpr const char* kNeedsTheUser = "this action needs the user's approval in the app";

// Settings keys that choose which outside service receives the user's data, which only
// the user changes; the list lives with the other user-only decisions
// (commands/user_only_calls.h).
bool is_user_only_provider_settings_key(std::string_view key);

// One channel call as the dispatcher and every area handler see it. The caller must be
// named where the call is made; there is no default.
struct ChannelCall {
  ChannelCall(std::string channel_name, Json call_payload, ChannelCaller call_caller)
      : channel(std::move(channel_name)), payload(std::move(call_payload)), caller(call_caller) {}

  std::string channel;
  Json payload;  // JSON null when the call carried none
  ChannelCaller caller;
};

}  // namespace vantor::commands
