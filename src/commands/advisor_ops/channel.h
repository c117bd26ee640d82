#pragma once

#include <string_view>
#include <vector>

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::advisor_ops {

// The "advisors:" and "members:" channels: each of its 35 names (matched exactly) runs
// one operation; every other name is not mine.
ChannelOutcome handle_advisor_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The names it serves, sorted.
std::vector<std::string_view> advisor_channel_names();

}  // namespace vantor::commands::advisor_ops
