#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Post bindings and platform variants of post packages.
namespace vantor::manuscripts {

// "manuscripts:get-post-bindings".
Result<Json> get_post_bindings(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-post-bindings".
Result<Json> update_post_bindings(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:read-post-variant".
Result<Json> read_post_variant(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-post-variant".
Result<Json> save_post_variant(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
