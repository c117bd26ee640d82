#include "commands/manuscripts/clip_duplicate.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> duplicate_editor_project_clip(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:duplicate-editor-project-clip");
}

Result<Json> replace_editor_project_clip_asset(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:replace-editor-project-clip-asset");
}

}  // namespace vantor::commands::manuscripts
