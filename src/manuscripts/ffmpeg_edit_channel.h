#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// ffmpeg edits of a video package.
namespace vantor::manuscripts {

// "manuscripts:ffmpeg-edit".
Result<Json> ffmpeg_edit(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
