#pragma once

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
// "manuscripts:pick-export-path": the save dialog for a package's video export, starting
// in its "exports" folder; writes nothing at the chosen path.
Result<Json> pick_package_export_path(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:upgrade-to-package": {"sourcePath", "targetKind" (default "article")}.
Result<Json> upgrade_manuscript_to_package(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:get-package-state": the payload string is the package path.
Result<Json> get_package_state(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
