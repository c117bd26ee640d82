#include "commands/manuscripts/editor_project_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_editor_project(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-editor-project");
}

Result<Json> save_editor_project(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-editor-project");
}

Result<Json> undo_editor_project(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:undo-editor-project");
}

Result<Json> redo_editor_project(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:redo-editor-project");
}

Result<Json> import_legacy_editor_project(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:import-legacy-editor-project");
}

}  // namespace vantor::commands::manuscripts
