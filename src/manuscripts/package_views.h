#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Channels of the manuscripts view that are neither tree edits nor package edits: the
// view's layout document, the video export path dialog, the upgrade of a Markdown
// manuscript to a package and the package state.
namespace vantor::manuscripts {

// "manuscripts:get-layout": the stored layout document, {} before the first save; a
// stored file that does not parse is an error, never replaced by a default.
Result<Json> get_manuscript_layout(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-layout": stores the whole payload as `manuscript-layouts.json` in
// the workspace folder.
Result<Json> save_manuscript_layout(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:pick-export-path": the save dialog for the video export of the package
// "filePath" (none is the manuscripts folder itself), starting in its "exports" folder
// and proposing a name for the "resolutionPreset" (default "1080p") and "renderMode"
// ("motion-layer" exports a .mov); writes nothing at the chosen path.
struct PickExportPathRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> resolution_preset;
  std::optional<std::string> render_mode;
};
Result<Json> pick_package_export_path(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> pick_package_export_path(AppState& state, const PickExportPathRequest& request);

// "manuscripts:upgrade-to-package": {"sourcePath", "targetKind" (default "article")}.
struct UpgradeToPackageRequest {
  std::optional<std::string> source_path;
  std::optional<std::string> target_kind;
};
Result<Json> upgrade_manuscript_to_package(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> upgrade_manuscript_to_package(AppState& state, const UpgradeToPackageRequest& request);

// "manuscripts:get-package-state": the payload is the package path itself (trimmed);
// anything but a text that is not blank names none.
struct PackageStateRequest {
  std::optional<std::string> file_path;
};
Result<Json> get_package_state(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> get_package_state(AppState& state, const PackageStateRequest& request);

}  // namespace vantor::manuscripts
