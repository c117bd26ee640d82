#pragma once

// The "memory:" channels: listing, adding, changing, archiving, deleting, searching and
// recalling long-term memories, their history, the maintenance status and run, and the
// memory index. The store work runs inside the store accessors; the memory files, the
// maintenance status and the index follow once the store lock is released.

#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::memory_channel {

// Serves one of the thirteen "memory:" channels; every other name, including other
// names that begin with "memory:", is not this handler's.
ChannelOutcome handle_memory_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                     const Json& payload);

}  // namespace vantor::commands::memory_channel
