#pragma once

// The in-process way to the "manuscripts:" operations for the editor tool and the video
// download worker (which adds a finished clip to its project). Both stand above this
// area and call its operations directly, in the narrower forms of a caller held to the
// workspace.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::manuscripts {

// Runs the operation of a "manuscripts:" channel; any other name, or one this area has no
// operation for, fails with "Manuscript channel not handled: <channel>".
Result<Json> call_editor_manuscripts_channel(const state::AppHandle& app, AppState& state,
                                             std::string_view channel, Json payload);

}  // namespace vantor::manuscripts
