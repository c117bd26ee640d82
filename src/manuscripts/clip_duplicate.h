#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Duplicating editor clips and replacing their media.
namespace vantor::manuscripts {

// "manuscripts:duplicate-editor-project-clip": a copy of the item "clipId" of the
// package "filePath", starting at "fromMs" (by default where the item ends), on
// "trackId" when given.
struct DuplicateEditorClipRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
  std::optional<std::int64_t> from_ms;
  std::optional<std::string> track_id;
};
Result<Json> duplicate_editor_project_clip(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> duplicate_editor_project_clip(AppState& state, const DuplicateEditorClipRequest& request);

// "manuscripts:replace-editor-project-clip-asset": the item "clipId" shows the media
// asset "assetId" instead.
struct ReplaceEditorClipAssetRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
  std::optional<std::string> asset_id;
};
Result<Json> replace_editor_project_clip_asset(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> replace_editor_project_clip_asset(AppState& state, const ReplaceEditorClipAssetRequest& request);

}  // namespace vantor::manuscripts
