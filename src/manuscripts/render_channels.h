#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/export_paths.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Video render of a package scene.
namespace vantor::manuscripts {

// "manuscripts:render-remotion-video": {filePath, renderMode ("full" or "motion-layer";
// any other text leaves the choice to the scene), resolutionPreset ("source" when none),
// outputPath (checked to be where exports go; a new file in the package's exports folder
// when none)}. Read once by the channel: a key it does not take, or a value of the
// wrong kind, is refused naming the field; texts are trimmed, a blank one counts as none.
struct SceneRenderRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> render_mode;
  std::optional<std::string> resolution_preset;
  std::optional<std::string> output_path;
};

// `reach` says where a given "outputPath" may lie (a caller held to the workspace does
// not reach the download folder).
Result<Json> render_remotion_video(const state::AppHandle& app, AppState& state, const SceneRenderRequest& request,
                                   ExportWriteReach reach);
// The channel, reading its payload into its request, and its form for a caller held to
// the workspace.
Result<Json> render_remotion_video(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> render_workspace_remotion_video(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
