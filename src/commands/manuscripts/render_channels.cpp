/*
 * Answers the video render channel through `channel_not_available`; it does not call the renderer
 * in the `scene` namespace.
 */
#include "commands/manuscripts/render_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> render_remotion_video(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:render-remotion-video");
}

}  // namespace vantor::commands::manuscripts
