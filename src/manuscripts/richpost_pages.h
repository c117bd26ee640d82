#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Rich-post page plans and page rendering.
namespace vantor::manuscripts {

// "manuscripts:generate-richpost-page-plan".
Result<Json> generate_richpost_page_plan(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:apply-richpost-page-plan".
Result<Json> apply_richpost_page_plan(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:render-richpost-pages".
Result<Json> render_richpost_pages(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
