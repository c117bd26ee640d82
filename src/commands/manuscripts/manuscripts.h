#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "manuscripts/operations.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "manuscripts:" channels of the front end, the in-app command line and the local
// listener: the manuscripts area's operations and the package attachments.
namespace vantor::commands::manuscripts {

// The fixed table of every "manuscripts:" channel: the area's operations in the order
// the front end lists them, then the attachments.
std::span<const vantor::manuscripts::ManuscriptsChannelEntry> manuscripts_channel_table();

// A name that does not begin with the exact bytes "manuscripts:" is not its own. Every
// other name is served: a table name runs its operation, any other name fails with the dispatcher's
// unknown-channel text, so no later area ever sees a "manuscripts:" name.
ChannelOutcome handle_manuscripts_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::manuscripts
