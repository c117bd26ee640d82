#include "manuscripts/package_views.h"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/desktop_io.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/markdown_upgrade.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/export_paths.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"
#include "workspace/app_shared.h"
#include "workspace/local_files.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAPackage = "Not a manuscript package";

}  // namespace

bool read_request_value(const Json& value, PackageStateRequest& out, std::string_view, std::string&) {
  out.file_path = payload_value_as_string(value);
  return true;
}

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::PickExportPathRequest, "PickExportPathRequest",
    optional("filePath", &R::file_path), optional("resolutionPreset", &R::resolution_preset),
    optional("renderMode", &R::render_mode));

VANTOR_RECORD(manuscripts::UpgradeToPackageRequest, "UpgradeToPackageRequest",
    optional("sourcePath", &R::source_path), optional("targetKind", &R::target_kind));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> get_manuscript_layout(const state::AppHandle&, AppState& state, const Json&) {
  auto path = workspace::manuscript_layouts_path(state);
  if (!path) return fail(std::move(path.error()));
  std::error_code error;
  if (!fs::exists(*path, error)) return Json::object();
  auto text = workspace::read_file_bytes(*path);
  if (!text) return fail(last_os_error());
  return parse_json(*text);
}

Result<Json> save_manuscript_layout(const state::AppHandle&, AppState& state, const Json& payload) {
  auto path = workspace::manuscript_layouts_path(state);
  if (!path) return fail(std::move(path.error()));
  if (auto written = helpers::write_json_value(*path, payload); !written) return fail(std::move(written.error()));
  return Json{{"success", true}};
}

Result<Json> pick_package_export_path(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<PickExportPathRequest>(
      payload, [&](const PickExportPathRequest& request) { return pick_package_export_path(state, request); });
}

Result<Json> pick_package_export_path(AppState& state, const PickExportPathRequest& request) {
  auto folder = helpers::resolve_manuscript_path(state, request.file_path.value_or(""));
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal(kNotAPackage);
  const std::string preset = request.resolution_preset.value_or("1080p");
  const bool motion_layer = request.render_mode == "motion-layer";

  const fs::path exports = *folder / "exports";
  fs::create_directories(exports, error);
  if (error) return fail(os_error(error));

  std::string base = folder->lexically_normal().filename().string();
  if (base.empty()) base = folder->lexically_normal().parent_path().filename().string();
  base = base.empty() || !is_valid_utf8(base) ? std::string("vantor-video") : helpers::slug_from_relative_path(base);
  const std::string extension = motion_layer ? "mov" : "mp4";
  const std::string proposed =
      preset == "source" ? fmt::format("{}.{}", base, extension) : fmt::format("{}-{}.{}", base, preset, extension);

  auto chosen = pick_save_file_native("选择导出位置", proposed, exports.string());
  if (!chosen) return fail(std::move(chosen.error()));
  if (!*chosen) return Json{{"canceled", true}, {"success", true}};
  const fs::path picked = ensure_export_extension(fs::path(**chosen), extension);
  remember_picked_export_path(picked);
  return Json{{"canceled", false}, {"path", picked.string()}, {"success", true}};
}

Result<Json> upgrade_manuscript_to_package(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<UpgradeToPackageRequest>(
      payload, [&](const UpgradeToPackageRequest& request) { return upgrade_manuscript_to_package(state, request); });
}

Result<Json> upgrade_manuscript_to_package(AppState& state, const UpgradeToPackageRequest& request) {
  auto created = manuscript_package::upgrade_markdown_manuscript_to_package(state, request.source_path.value_or(""),
                                                                            request.target_kind.value_or("article"));
  if (!created) return fail(std::move(created.error()));
  return Json{{"newPath", *created}, {"success", true}};
}

Result<Json> get_package_state(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = record_io::read_request<PackageStateRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return get_package_state(state, *request);
}

Result<Json> get_package_state(AppState& state, const PackageStateRequest& request) {
  if (!request.file_path) return refusal("filePath is required");
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));
  if (!helpers::is_manuscript_package_path(*folder)) return refusal(kNotAPackage);
  auto package_state = manuscript_package::get_manuscript_package_state(*folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"state", std::move(*package_state)}, {"success", true}};
}

}  // namespace vantor::manuscripts
