#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The fire-and-forget chat channels: sending a message, starting a chat, answering a
// tool confirmation, cancelling a running turn and the front end's debug line. Callers
// do not wait for a value: outcomes reach the front end as events, the handler reports
// only success or an error text.
namespace vantor::commands::chat {

// A channel outside its set succeeds at once and does nothing.
Result<void> handle_send_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::chat
