#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory editor state of each package, with its undo and redo history. Keyed by
// the "filePath" text of the channels; never written to disk.
namespace vantor::commands::manuscripts {

// A fresh record for `key`.
EditorRuntimeStateRecord empty_editor_runtime_state_record(std::string_view key);
// The record's JSON form, or the default object when the package has none (nothing is
// created).
Result<Json> editor_runtime_state_value(AppState& state, std::string_view key);
// A copy of the package's record, or none.
Result<std::optional<EditorRuntimeStateRecord>> editor_runtime_state_record(AppState& state, std::string_view key);
// Records `snapshot` (the project before the caller's edit) as one undo step.
Result<void> push_editor_project_undo_snapshot(AppState& state, std::string_view key, const Json& snapshot);
// "undo" or "redo": writes the taken project and answers {"state", "success": true}, or
// {"error": "Nothing to undo"/"Nothing to redo", "success": false}.
Result<Json> restore_editor_project_from_history(AppState& state, std::string_view key,
                                                 const std::filesystem::path& package_folder, std::string_view action);

}  // namespace vantor::commands::manuscripts
