#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The one channel handler of the knowledge, media, cover and animation-element
// libraries. It keeps no state and starts no work of its own: each channel's body runs
// to its end on the caller's thread.
namespace vantor::commands::library {

// True for exactly the 49 library channel names (whole name, case-sensitive, untrimmed).
// Allocation-free.
bool is_library_channel(std::string_view channel);

// NotMine for a name outside the library's table; else the channel's answer (a JSON
// value) or its error text. The payload is only read. The caller decides which local
// files the cover template channels copy in.
ChannelOutcome handle_library_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The same for a call the user makes (the page).
ChannelOutcome handle_library_channel(const state::AppHandle& app, AppState& state,
                                      std::string_view channel, const Json& payload);

}  // namespace vantor::commands::library
