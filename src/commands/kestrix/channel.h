#pragma once

#include <string_view>
#include <vector>

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// The 44 "kestrix:" channels, recognised by their exact name (no trimming, no case
// folding, no prefix match); every other name is not taken. The handler controls the
// runner (start, stop, status, the default-prompt run, configuration, task removal and
// switching, each change followed by a "kestrix:runner-status" event), serves the
// payload-only channels (learning candidates, the team-plan confirmation, the profile
// and onboarding calls) and hands the rest, with their payload, to the operation that
// does the work, passing its answer or error text back unchanged. The caller of the call
// goes to the task operations that weigh an intent's self-declared exemptions.
ChannelOutcome handle_kestrix_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The names it serves, sorted.
std::vector<std::string_view> kestrix_channel_names();

}  // namespace vantor::commands::kestrix
