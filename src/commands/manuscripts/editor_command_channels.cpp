#include "commands/manuscripts/editor_command_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> apply_editor_commands(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:apply-editor-commands");
}

Result<Json> generate_editor_commands(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:generate-editor-commands");
}

}  // namespace vantor::commands::manuscripts
