#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The user's spaces: separate workspaces, one of them active. Switching the active
// space (or deleting it) moves the whole application to the new space's folder.
namespace vantor::commands::spaces {

// {"activeSpaceId": the active id, "spaces": every space in store order}; fails only with
// the store lock's text.
Result<Json> list_spaces(const AppState& state);

// The "spaces:" channels: list, create (closed), rename, delete and switch. Any other
// channel is not this handler's. Refusals are {"error", "success": false} answers;
// failures of the store, the folders or the writing-style skill are error texts.
ChannelOutcome handle_spaces_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                     const Json& payload);

}  // namespace vantor::commands::spaces
