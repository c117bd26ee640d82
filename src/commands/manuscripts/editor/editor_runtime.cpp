#include "commands/manuscripts/editor/editor_runtime.h"

namespace vantor::commands::manuscripts {

EditorRuntimeStateRecord empty_editor_runtime_state_record(std::string_view key) {
  EditorRuntimeStateRecord record;
  record.file_path = std::string(key);
  return record;
}
Result<Json> editor_runtime_state_value(AppState&, std::string_view) {
  return fail("editor runtime state is not available");
}
Result<std::optional<EditorRuntimeStateRecord>> editor_runtime_state_record(AppState&, std::string_view) {
  return fail("editor runtime state is not available");
}
Result<void> push_editor_project_undo_snapshot(AppState&, std::string_view, const Json&) {
  return fail("editor undo history is not available");
}
Result<Json> restore_editor_project_from_history(AppState&, std::string_view, const std::filesystem::path&,
                                                 std::string_view) {
  return fail("editor undo history is not available");
}

}  // namespace vantor::commands::manuscripts
