#include "manuscripts/editor_project_channels.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_save.h"
#include "manuscripts/editor/editor_ai_state.h"
#include "manuscripts/editor/editor_document.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEditorProjectFile = "editor.project.json";
constexpr std::string_view kEditorProjectChangedElsewhere = "这个视频工程在你打开后已在别处修改，本次保存没有写入";

// The package a call names: its "filePath" key as read and the folder it resolves to.
struct EditorPackage {
  std::string key;
  fs::path folder;
};

// The opening steps of every editor project channel: a key, resolved inside the
// manuscripts folder, naming an existing folder. A refusal comes back as the answer.
Result<std::variant<EditorPackage, Json>> open_editor_package(AppState& state, std::optional<std::string> key) {
  if (!key) return refusal("filePath is required");
  auto folder = helpers::resolve_manuscript_path(state, *key);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");
  return EditorPackage{std::move(*key), std::move(*folder)};
}

Result<Json> state_answer(const fs::path& folder, Json answer = Json::object()) {
  auto package_state = manuscript_package::get_manuscript_package_state(folder);
  if (!package_state) return fail(std::move(package_state.error()));
  answer["state"] = std::move(*package_state);
  answer["success"] = true;
  return answer;
}

std::optional<std::string> script_body(const Json& project) {
  const Json* body = json_member(json_member(&project, "script"), "body");
  if (!body || !body->is_string()) return std::nullopt;
  return body->get<std::string>();
}

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::SaveEditorProjectRequest, "SaveEditorProjectRequest",
    optional("filePath", &R::file_path), optional("project", &R::project),
    optional("baseVersion", &R::base_version));

VANTOR_RECORD(manuscripts::EditorProjectFileRequest, "EditorProjectFileRequest",
    optional("filePath", &R::file_path));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> get_editor_project(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = record_io::read_request<PackagePathRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return get_editor_project(state, *request);
}

Result<Json> get_editor_project(AppState& state, const PackagePathRequest& request) {
  auto opened = open_editor_package(state, request.file_path);
  if (!opened) return fail(std::move(opened.error()));
  if (auto* answer = std::get_if<Json>(&*opened)) return std::move(*answer);
  const auto& package = std::get<EditorPackage>(*opened);

  // Loading may create or repair the file. The version names the text the project came
  // from, never the file read again: a change another program makes meanwhile must meet
  // the editor's next save as a conflict, not pass as what the editor was shown.
  auto loaded = [&] {
    auto package_lock = lock_manuscript_package(package.folder);
    return manuscript_package::ensure_editor_project_file(package.folder);
  }();
  if (!loaded) return fail(std::move(loaded.error()));
  return state_answer(package.folder, Json{{"project", std::move(loaded->project)},
                                           {"version", manuscript_text_version(loaded->text)}});
}

Result<Json> save_editor_project(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<SaveEditorProjectRequest>(
      payload, [&](SaveEditorProjectRequest request) { return save_editor_project(state, std::move(request)); });
}

Result<Json> save_editor_project(AppState& state, SaveEditorProjectRequest request) {
  auto opened = open_editor_package(state, request.file_path);
  if (!opened) return fail(std::move(opened.error()));
  if (auto* answer = std::get_if<Json>(&*opened)) return std::move(*answer);
  const auto& package = std::get<EditorPackage>(*opened);
  // Anything but an object would leave a document in the file that no editor could open.
  if (!request.project || !request.project->is_object()) return refusal(kEditorProjectNotAnObject);
  Json project = std::move(*request.project);

  auto package_lock = lock_manuscript_package(package.folder);
  // A caller naming the version its project replaces never overwrites a change made
  // since (another window's save, a marker, an undo); the package lock keeps the check
  // and the write one step. A project no longer there is written as new.
  if (const auto& base = request.base_version) {
    const fs::path file = package.folder / kEditorProjectFile;
    std::error_code error;
    if (fs::exists(file, error)) {
      std::string stored = manuscript_text_at(file);
      if (manuscript_text_version(stored) != *base) {
        return text_conflict_answer(std::move(stored), kEditorProjectChangedElsewhere);
      }
    }
  }
  auto current = manuscript_package::ensure_editor_project(package.folder);
  if (!current) return fail(std::move(current.error()));

  const std::optional<std::string> body = script_body(project);
  if (body) {
    const std::optional<std::string> current_body = script_body(*current);
    if (current_body && *current_body == *body) {
      if (auto ensured = ensure_editor_project_ai_state(project); !ensured) return fail(std::move(ensured.error()));
    } else if (auto marked = mark_editor_project_script_pending(project, *body, "user"); !marked) {
      return fail(std::move(marked.error()));
    }
  }
  if (auto hydrated = manuscript_package::hydrate_editor_project_motion_from_remotion(project, package.folder);
      !hydrated) {
    return fail(std::move(hydrated.error()));
  }
  // The version answered names the text written here, never the file read back: a
  // change another program makes right after this write must meet the caller's next save
  // as a conflict, not be handed over as the caller's own.
  const std::string project_text = dump_pretty(project);
  if (auto written = helpers::replace_text_file_whole(package.folder / kEditorProjectFile, project_text); !written) {
    return fail(std::move(written.error()));
  }
  std::string version = manuscript_text_version(project_text);
  // The undo step is recorded once the file holds the project: a refused save leaves the
  // history as it was, its redo steps too.
  if (project != *current) {
    if (auto pushed = push_editor_project_undo_snapshot(state, package.key, *current); !pushed) {
      return fail(std::move(pushed.error()));
    }
  }
  if (body) {
    const Json manifest = helpers::read_json_value_or(package.folder / "manifest.json", Json::object());
    const fs::path entry = helpers::package_entry_path(package.folder, manifest);
    if (auto written = replace_manuscript_file(entry, *body); !written) return fail(std::move(written.error()));
  }
  package_lock.unlock();
  return state_answer(package.folder, Json{{"version", std::move(version)}});
}

Result<Json> restore_editor_project(AppState& state, const EditorProjectFileRequest& request, std::string_view action) {
  auto opened = open_editor_package(state, request.file_path);
  if (!opened) return fail(std::move(opened.error()));
  if (auto* answer = std::get_if<Json>(&*opened)) return std::move(*answer);
  const auto& package = std::get<EditorPackage>(*opened);
  return restore_editor_project_from_history(state, package.key, package.folder, action);
}

Result<Json> undo_editor_project(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<EditorProjectFileRequest>(
      payload, [&](const EditorProjectFileRequest& request) { return restore_editor_project(state, request, "undo"); });
}

Result<Json> redo_editor_project(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<EditorProjectFileRequest>(
      payload, [&](const EditorProjectFileRequest& request) { return restore_editor_project(state, request, "redo"); });
}

Result<Json> import_legacy_editor_project(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<EditorProjectFileRequest>(
      payload, [&](const EditorProjectFileRequest& request) { return import_legacy_editor_project(state, request); });
}

Result<Json> import_legacy_editor_project(AppState& state, const EditorProjectFileRequest& request) {
  auto opened = open_editor_package(state, request.file_path);
  if (!opened) return fail(std::move(opened.error()));
  if (auto* answer = std::get_if<Json>(&*opened)) return std::move(*answer);
  const auto& package = std::get<EditorPackage>(*opened);

  std::string fallback_name = manuscript_package::package_folder_name(package.folder);
  if (fallback_name.empty()) fallback_name = "Untitled";
  {
    auto package_lock = lock_manuscript_package(package.folder);
    auto project = manuscript_package::build_editor_project_from_legacy(package.folder, fallback_name);
    if (!project) return fail(std::move(project.error()));
    if (auto written = helpers::write_json_value(package.folder / kEditorProjectFile, *project); !written) {
      return fail(std::move(written.error()));
    }
  }
  return state_answer(package.folder);
}

}  // namespace vantor::manuscripts
