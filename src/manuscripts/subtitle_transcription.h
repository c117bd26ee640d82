#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Subtitles transcribed from a package clip.
namespace vantor::manuscripts {

// "manuscripts:transcribe-package-subtitles".
Result<Json> transcribe_package_subtitles(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
