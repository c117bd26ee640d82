#include "manuscripts/script_channels.h"

#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/request_reading.h"
#include "manuscripts/editor/editor_ai_state.h"
#include "manuscripts/package_script.h"
#include "runtime/approval_runtime.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace {

// The channels naming the package alone: {filePath}.
struct ScriptPackagePathRequest {
  std::optional<std::string> file_path;
};

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::ScriptPackagePathRequest, "ScriptPackagePathRequest",
    optional("filePath", &R::file_path));

VANTOR_RECORD(manuscripts::PackageScriptUpdateRequest, "PackageScriptUpdateRequest",
    optional("filePath", &R::file_path), defaulted("content", &R::content), optional("source", &R::source));

}  // namespace vantor

namespace vantor::manuscripts {

namespace {

namespace approvals = ::vantor::runtime::approval_runtime;

Json read_package_manifest(const std::filesystem::path& folder) {
  return helpers::read_json_value_or(folder / "manifest.json", Json::object());
}

// The script state of the package: the manifest's for a video package, the editor
// project's (created when missing) for any other.
Result<Json> script_state_of(const ScriptChannelPackage& package) {
  const auto package_lock = lock_manuscript_package(package.folder);
  if (package.kind == "video") {
    return package_video_script_state_value(package.folder, package.name, read_package_manifest(package.folder));
  }
  auto project = manuscript_package::ensure_editor_project(package.folder);
  if (!project) return fail(std::move(project.error()));
  return package_script_state_value(*project);
}

// Confirms the approval stored in the package and writes it back; gives the approval
// and the script state as they now stand.
Result<std::pair<Json, Json>> confirm_stored_script(const ScriptChannelPackage& package) {
  const auto package_lock = lock_manuscript_package(package.folder);
  if (package.kind == "video") {
    Json manifest = read_package_manifest(package.folder);
    auto approval = confirm_manifest_video_script(manifest);
    if (!approval) return fail(std::move(approval.error()));
    if (auto written = helpers::write_json_value(package.folder / "manifest.json", manifest); !written) {
      return fail(std::move(written.error()));
    }
    return std::make_pair(std::move(*approval), package_video_script_state_value(package.folder, package.name, manifest));
  }
  auto project = manuscript_package::ensure_editor_project(package.folder);
  if (!project) return fail(std::move(project.error()));
  auto approval = confirm_editor_project_script(*project);
  if (!approval) return fail(std::move(approval.error()));
  if (auto written = helpers::write_json_value(package.folder / "editor.project.json", *project); !written) {
    return fail(std::move(written.error()));
  }
  return std::make_pair(std::move(*approval), package_script_state_value(*project));
}

}  // namespace

Result<ScriptChannelPackage> open_script_channel_package(AppState& state, std::string_view file_path) {
  ScriptChannelPackage package;
  if (file_path.empty()) {
    package.refusal = refusal("filePath is required");
    return package;
  }
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!std::filesystem::is_directory(*folder, error)) {
    package.refusal = refusal("Not a manuscript package");
    return package;
  }
  package.folder = std::move(*folder);
  package.name = manuscript_package::package_folder_name(package.folder);
  if (package.name.empty()) package.name = "Untitled";
  // Under the lock: a manifest being rewritten must not read as "no kind".
  const auto package_lock = lock_manuscript_package(package.folder);
  package.kind = helpers::get_package_kind_from_manifest(package.folder);
  return package;
}

Result<Json> get_package_script_state(AppState& state, std::string_view file_path) {
  auto package = open_script_channel_package(state, file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  auto script = script_state_of(*package);
  if (!script) return fail(std::move(script.error()));
  return Json{{"script", std::move(*script)}, {"success", true}};
}

Result<Json> update_package_script(AppState& state, const PackageScriptUpdateRequest& request) {
  const std::string file_path = text_or(request.file_path);
  auto package = open_script_channel_package(state, file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  const std::string content = text_or(request.content.value);
  const std::string source = text_or(request.source, "ai");
  auto persisted = persist_package_script_body(state, package->folder, package->name, content, std::nullopt, source);
  if (!persisted) return fail(std::move(persisted.error()));

  ::vantor::event_contracts::RuntimeApprovalDetails details{
      "edit", "稿件脚本待确认",
      fmt::format("稿件包 {} 的脚本已更新，需确认后再视为可执行脚本。", file_path),
      std::string("会影响后续剪辑、渲染或执行步骤。")};
  auto record = approvals::RuntimeApprovalRecord::pending(fmt::format("manuscript-script:{}", file_path),
                                                          "manuscript_script", file_path,
                                                          "manuscripts.package_script", std::move(details))
                    .with_metadata(Json{{"filePath", file_path}, {"source", source}});
  if (auto filed = approvals::request_runtime_approval(state, std::move(record)); !filed) {
    return fail(std::move(filed.error()));
  }
  return Json{{"script", std::move(persisted->script)}, {"state", std::move(persisted->state)}, {"success", true}};
}

Result<Json> confirm_package_script(AppState& state, std::string_view file_path) {
  auto package = open_script_channel_package(state, file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  auto confirmed = confirm_stored_script(*package);
  if (!confirmed) return fail(std::move(confirmed.error()));
  if (auto resolved = approvals::resolve_runtime_approval_by_source_key(state, file_path, true); !resolved) {
    return fail(std::move(resolved.error()));
  }
  auto package_state = [&] {
    const auto package_lock = lock_manuscript_package(package->folder);
    return manuscript_package::get_manuscript_package_state(package->folder);
  }();
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"approval", std::move(confirmed->first)},
              {"script", std::move(confirmed->second)},
              {"state", std::move(*package_state)},
              {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> get_package_script_state(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<ScriptPackagePathRequest>(
      payload, [&](const auto& request) { return get_package_script_state(state, text_or(request.file_path)); });
}

Result<Json> update_package_script(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<PackageScriptUpdateRequest>(payload,
                                                  [&](const auto& request) { return update_package_script(state, request); });
}

Result<Json> confirm_package_script(const state::AppHandle&, AppState& state, const Json& payload) {
  // The confirmation resolves the approval filed under the path text, so the text is
  // taken exactly as sent, not trimmed.
  if (payload.is_array()) {
    if (payload.size() != 1 || !payload[0].is_string()) return fail(record_io::request_not_an_object());
    return confirm_package_script(state, payload[0].get_ref<const std::string&>());
  }
  return with_request<ScriptPackagePathRequest>(
      payload, [&](const auto& request) { return confirm_package_script(state, request.file_path.value_or("")); });
}

}  // namespace vantor::manuscripts
