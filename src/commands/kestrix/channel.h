#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// The "kestrix:" channels. Serves the task control channels "kestrix:task-preview",
// "kestrix:task-create", "kestrix:task-confirm", "kestrix:task-update",
// "kestrix:task-cancel", "kestrix:task-list" and "kestrix:task-stats", passing the
// handlers' answers and error texts back unchanged; the caller of the call decides
// which self-declared exemptions of an intent count. Every other name is not taken.
ChannelOutcome handle_kestrix_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::kestrix
