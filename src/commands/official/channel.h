// src/commands/official/channel.h
//
// The channel handler of the cloud account: "vantor-auth:" and "official:" names and
// the older "auth:" names. It declines every other name so the router goes on.
#pragma once

#include <string_view>

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::official {

// The current name of an older one ("auth:logout", "auth:login-sms",
// "auth:refresh-now", "auth:login-wechat-poll", "auth:login-wechat-start"); any other
// name unchanged.
std::string_view current_official_channel_name(std::string_view channel);

// Whether the (renamed) name is one of the handler's 35 channels; exact bytes.
bool is_official_channel(std::string_view channel);

// "auth:get-state" is answered at once with the auth snapshot (the empty snapshot when
// the runtime cannot be read); the other names run their arm with the auth generation
// read just before.
ChannelOutcome handle_official_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::official
