#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Clips, texts and subtitles placed at the editor playhead.
namespace vantor::manuscripts {

// "manuscripts:insert-package-clip-at-playhead".
Result<Json> insert_package_clip_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:insert-package-text-at-playhead".
Result<Json> insert_package_text_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:insert-package-subtitle-at-playhead".
Result<Json> insert_package_subtitle_at_playhead(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
