#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// AI write proposals waiting for the user.
namespace vantor::manuscripts {

// "manuscripts:get-write-proposal".
Result<Json> get_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:accept-write-proposal".
Result<Json> accept_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:reject-write-proposal".
Result<Json> reject_write_proposal(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
