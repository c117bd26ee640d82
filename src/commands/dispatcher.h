#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands {

// An area's channel handler as the dispatcher calls it: NotMine for a name outside the
// area, else the served answer. Handlers that take no application handle, or a context
// of their own, are wrapped to this shape.
using AreaChannelHandler = ChannelOutcome (*)(const shell::AppHandle& app, AppState& state,
                                              std::string_view channel, const Json& payload);

struct AreaHandlerEntry {
  std::string_view area;  // the handler's name, for tests and diagnostics
  AreaChannelHandler handler;
};

// The area handlers in the order the dispatcher offers a channel to them. Where two
// areas could both take a name, the earlier one wins.
std::span<const AreaHandlerEntry> area_channel_handlers();

// Serves one channel call of the front end, the local listener or the brainstorm path:
// the first area handler that claims `channel` answers; the handler's error text passes
// through unchanged. A channel no area claims fails with
// "Vantor host does not recognize channel `<channel>`.". Holds no lock and keeps no
// state; an exception of a handler is not caught here.
Result<Json> handle_channel(const shell::AppHandle& app, std::string_view channel, Json payload,
                            AppState& state);

// The text of a channel no area claims.
std::string unknown_channel_error(std::string_view channel);

}  // namespace vantor::commands
