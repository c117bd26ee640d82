#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

// The media edit and transcription commands run in the command layer above the
// workflow tool; the application hands them over at start-up. Until then the "media"
// namespace's edit and transcribe verbs fail with "<action> is not available".
namespace vantor::tools::app_cli {

// (application handle, state, chat session id or none, request payload)
using AppCliMediaCommand =
    std::function<Result<Json>(const state::AppHandle& app, AppState& state,
                               const std::optional<std::string>& session_id, const Json& payload)>;

struct AppCliMediaCommands {
  AppCliMediaCommand edit;
  AppCliMediaCommand transcribe;
};

void set_app_cli_media_commands(AppCliMediaCommands commands);

}  // namespace vantor::tools::app_cli
