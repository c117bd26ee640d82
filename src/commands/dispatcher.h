#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands {

// An area's channel handler as the dispatcher calls it: NotMine for a name outside the
// area, else the served answer. The call carries its caller, so a handler can refuse
// what that caller may not do. Handlers that take no application handle, or a context
// of their own, are wrapped to this shape.
using AreaChannelHandler = ChannelOutcome (*)(const state::AppHandle& app, AppState& state,
                                              const ChannelCall& call);

struct AreaHandlerEntry {
  std::string_view area;  // the handler's name, for tests and diagnostics
  AreaChannelHandler handler;
};

// The area handlers in the order the dispatcher offers a channel to them. Where two
// areas could both take a name, the earlier one wins.
std::span<const AreaHandlerEntry> area_channel_handlers();

// Serves one channel call of the front end, the agent, the local listener or the
// program itself: the first area handler that claims `call.channel` answers, seeing the
// call's caller as it was set where the call was made; the handler's error text passes
// through unchanged. A channel no area claims fails with
// "Vantor host does not recognize channel `<channel>`.". Holds no lock and keeps no
// state; an exception of a handler is not caught here.
Result<Json> handle_channel(const state::AppHandle& app, ChannelCall call, AppState& state);
// The same, the answer's parts held as written text kept (for a caller that writes it).
Result<JsonAnswer> handle_channel_answer(const state::AppHandle& app, ChannelCall call, AppState& state);

// The same walk over the given areas instead of the program's own list.
Result<Json> dispatch_channel(std::span<const AreaHandlerEntry> areas, const state::AppHandle& app,
                              ChannelCall call, AppState& state);
Result<JsonAnswer> dispatch_channel_answer(std::span<const AreaHandlerEntry> areas, const state::AppHandle& app,
                                           ChannelCall call, AppState& state);

// The error of a channel no area claims, of kind unknown_channel (the page tells an
// older back end by the kind).
Error unknown_channel_error(std::string_view channel);

}  // namespace vantor::commands
