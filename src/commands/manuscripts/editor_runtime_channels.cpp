#include "commands/manuscripts/editor_runtime_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> get_editor_runtime_state(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-editor-runtime-state");
}

Result<Json> update_editor_runtime_state(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-editor-runtime-state");
}

}  // namespace vantor::commands::manuscripts
