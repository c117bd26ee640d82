#pragma once

// The in-process way to the "manuscripts:" operations for the editor tool and the video
// download worker (which adds a finished clip to its project). Both stand above this
// area and call it directly; a test may put a stand-in in the operations' place.

#include <functional>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}
namespace vantor::shell {
class AppHandle;
}

namespace vantor::interactive_runtime {

// Runs one "manuscripts:" channel in-process: nothing when it does not take the
// channel, else its value or error text.
using ManuscriptsChannelRunner = std::function<std::optional<Result<Json>>(
    const shell::AppHandle& app, AppState& state, std::string_view channel, Json payload)>;

// The error of every manuscripts channel call while the runner has been removed.
inline constexpr std::string_view kManuscriptsChannelsNotAvailable = "manuscripts channels are not available";

// The runner every call starts with: the area's operations, in the narrower forms of a
// caller held to the workspace.
ManuscriptsChannelRunner manuscripts_operations_runner();

// Puts `runner` in place of the one every call uses from then on (an empty function
// removes it); returns the one in place before, so a test can put it back.
ManuscriptsChannelRunner install_manuscripts_channel_runner(ManuscriptsChannelRunner runner);

// Runs a "manuscripts:" channel through the runner in place; any other name, or one the
// runner does not take, fails with "Manuscript channel not handled: <channel>".
Result<Json> call_editor_manuscripts_channel(const shell::AppHandle& app, AppState& state,
                                             std::string_view channel, Json payload);

}  // namespace vantor::interactive_runtime
