#include "commands/manuscripts/editor_markers.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> add_editor_project_marker(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:add-editor-project-marker");
}

Result<Json> update_editor_project_marker(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-editor-project-marker");
}

Result<Json> delete_editor_project_marker(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:delete-editor-project-marker");
}

}  // namespace vantor::commands::manuscripts
