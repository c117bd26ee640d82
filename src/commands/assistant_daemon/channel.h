// src/commands/assistant_daemon/channel.h
//
// The "assistant:" channels through which the front end reads and changes the daemon
// (status, settings, start, stop, the two steps of the Weixin sidecar login, the
// listener's secret and the hooks' tokens, which only the front end is given), and the
// background worker summary of "background-workers:get-pool-state".
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

ChannelOutcome handle_assistant_daemon_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// Merges a settings payload into the stored record (see "assistant:daemon-set-config"):
// the credential keys of the channel objects go to the credential store first. The
// status object after the merge.
Result<Json> set_assistant_daemon_config(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::assistant_daemon
