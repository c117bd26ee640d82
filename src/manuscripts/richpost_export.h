#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Rich-post exports and the card preview.
namespace vantor::manuscripts {

// "manuscripts:pick-richpost-export-path".
Result<Json> pick_richpost_export_path(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-richpost-export-archive".
Result<Json> save_richpost_export_archive(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-richpost-export-image".
Result<Json> save_richpost_export_image(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-richpost-card-preview".
Result<Json> save_richpost_card_preview(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
