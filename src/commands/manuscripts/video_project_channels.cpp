#include "commands/manuscripts/video_project_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_video_project_state(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-video-project-state");
}

Result<Json> save_video_project_brief(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-video-project-brief");
}

}  // namespace vantor::commands::manuscripts
