#pragma once

// The in-process way to the "manuscripts:" channels for code below the manuscripts
// handler: the editor tool and the video download worker (which adds a finished clip
// to its project). The manuscripts handler lives above the runtime, so start-up
// installs it here.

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

// Runs one "manuscripts:" channel in-process: nothing when the handler does not take
// the channel, else its value or error text.
using ManuscriptsChannelRunner = std::function<std::optional<Result<Json>>(
    const shell::AppHandle& app, AppState& state, std::string_view channel, Json payload)>;

// The error of every manuscripts channel call while no runner is installed.
inline constexpr std::string_view kManuscriptsChannelsNotAvailable = "manuscripts channels are not available";

// Installs the runner every manuscripts channel call uses from then on (an empty
// function removes it); returns the one installed before, so a test can put it back.
ManuscriptsChannelRunner install_manuscripts_channel_runner(ManuscriptsChannelRunner runner);

// Runs a "manuscripts:" channel through the installed runner; any other name, or one
// the runner does not take, fails with "Manuscript channel not handled: <channel>".
Result<Json> call_editor_manuscripts_channel(const shell::AppHandle& app, AppState& state,
                                             std::string_view channel, Json payload);

}  // namespace vantor::interactive_runtime
