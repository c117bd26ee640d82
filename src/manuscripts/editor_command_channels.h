#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Editor commands, applied or planned by the model.
namespace vantor::manuscripts {

// "manuscripts:apply-editor-commands": the "commands" (none is an empty list) applied to
// the editor project of the package "filePath", all or none.
struct ApplyEditorCommandsRequest {
  std::optional<std::string> file_path;
  std::optional<Json> commands;
};
Result<Json> apply_editor_commands(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> apply_editor_commands(AppState& state, const ApplyEditorCommandsRequest& request);

// "manuscripts:generate-editor-commands": the model plans commands for the user's
// "instructions", with the model choice "modelConfig"; nothing is applied.
struct GenerateEditorCommandsRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> instructions;
  std::optional<ai_model_manager::ModelOverrides> model_config;
};
Result<Json> generate_editor_commands(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> generate_editor_commands(AppState& state, const GenerateEditorCommandsRequest& request);

// One edit of a package's editor project: changes the project in place and gives
// nothing when it took, a refusal for the user, or an error text.
using EditorProjectChange = std::function<Result<std::optional<Json>>(Json& project)>;

// Reads the package's editor project under the package lock and makes the change; only
// when it took is the project as it was recorded as one undo step under `history_key`
// (the request's "filePath" text) and the changed project stored, answering
// {"state", "success": true}. A refused or failed change leaves file and history alone,
// so the redo steps survive a request that changed nothing.
Result<Json> change_editor_project_with_undo(AppState& state, std::string_view history_key,
                                             const std::filesystem::path& package_folder,
                                             const EditorProjectChange& change);

}  // namespace vantor::manuscripts
