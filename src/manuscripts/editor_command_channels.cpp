#include "manuscripts/editor_command_channels.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_ai_commands.h"
#include "manuscripts/editor/editor_commands.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

// Its own namespace: this file shares a compile batch with the other channel files.
namespace command_channels {
namespace {

// The package folder of a request's "filePath": a refusal for the user when the path is
// missing or names no folder, an error text when it cannot be resolved.
struct PackageFolder {
  std::optional<fs::path> folder;
  std::optional<Json> refused;
};

Result<PackageFolder> package_folder_of(AppState& state, const std::optional<std::string>& file_path) {
  if (!file_path) return PackageFolder{std::nullopt, refusal("filePath is required")};
  auto folder = helpers::resolve_manuscript_path(state, *file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return PackageFolder{std::nullopt, refusal("Not a manuscript package")};
  return PackageFolder{std::move(*folder), std::nullopt};
}

// Writes `project` as the package's `editor.project.json`. The caller holds the package
// lock.
Result<void> store_editor_project(const fs::path& package_folder, const Json& project) {
  return helpers::write_json_value(package_folder / "editor.project.json", project);
}

// The package state as the channels that changed the project answer it.
Result<Json> answer_package_state(const fs::path& package_folder) {
  auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"state", std::move(*package_state)}, {"success", true}};
}

}  // namespace
}  // namespace command_channels

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::ApplyEditorCommandsRequest, "ApplyEditorCommandsRequest",
    optional("filePath", &R::file_path), optional("commands", &R::commands));

VANTOR_RECORD(manuscripts::GenerateEditorCommandsRequest, "GenerateEditorCommandsRequest",
    optional("filePath", &R::file_path), optional("instructions", &R::instructions),
    optional("modelConfig", &R::model_config));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> change_editor_project_with_undo(AppState& state, std::string_view history_key,
                                             const fs::path& package_folder, const EditorProjectChange& change) {
  const auto hold = lock_manuscript_package(package_folder);
  auto project = manuscript_package::ensure_editor_project(package_folder);
  if (!project) return fail(std::move(project.error()));
  Json changed = *project;
  auto outcome = change(changed);
  if (!outcome) return fail(std::move(outcome.error()));
  if (*outcome) return std::move(**outcome);
  if (auto written = command_channels::store_editor_project(package_folder, changed); !written) {
    return fail(std::move(written.error()));
  }
  // The undo step is recorded once the file holds the change: a refused write leaves the
  // history as it was, its redo steps too.
  if (auto recorded = push_editor_project_undo_snapshot(state, history_key, *project); !recorded) {
    return fail(std::move(recorded.error()));
  }
  return command_channels::answer_package_state(package_folder);
}

Result<Json> apply_editor_commands(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<ApplyEditorCommandsRequest>(
      payload, [&](const ApplyEditorCommandsRequest& request) { return apply_editor_commands(state, request); });
}

Result<Json> apply_editor_commands(AppState& state, const ApplyEditorCommandsRequest& request) {
  const Json& commands = request.commands ? *request.commands : Json::array();
  auto package = command_channels::package_folder_of(state, request.file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refused) return std::move(*package->refused);

  const auto hold = lock_manuscript_package(*package->folder);
  auto project = manuscript_package::ensure_editor_project(*package->folder);
  if (!project) return fail(std::move(project.error()));
  // The list is applied to a copy in memory and stored only when every command took,
  // so the file holds either the whole list or none of it.
  if (auto applied = manuscripts::apply_editor_commands(*project, commands); !applied) {
    return fail(std::move(applied.error()));
  }
  if (auto written = command_channels::store_editor_project(*package->folder, *project); !written) {
    return fail(std::move(written.error()));
  }
  return command_channels::answer_package_state(*package->folder);
}

Result<Json> generate_editor_commands(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<GenerateEditorCommandsRequest>(
      payload, [&](const GenerateEditorCommandsRequest& request) { return generate_editor_commands(state, request); });
}

Result<Json> generate_editor_commands(AppState& state, const GenerateEditorCommandsRequest& request) {
  auto package = command_channels::package_folder_of(state, request.file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refused) return std::move(*package->refused);

  Result<Json> project = [&] {
    const auto hold = lock_manuscript_package(*package->folder);
    return manuscript_package::ensure_editor_project(*package->folder);
  }();
  if (!project) return fail(std::move(project.error()));

  // The model call runs without the package lock: it only reads the copy taken above.
  auto planned = generate_editor_commands_for_project(state, *project, request.instructions.value_or(""),
                                                     request.model_config.value_or(ai_model_manager::ModelOverrides{}));
  if (!planned) return fail(std::move(planned.error()));
  Json commands = Json::array();
  for (Json& command : planned->commands) commands.push_back(std::move(command));
  return Json{{"brief", std::move(planned->brief)}, {"commands", std::move(commands)}, {"success", true}};
}

}  // namespace vantor::manuscripts
