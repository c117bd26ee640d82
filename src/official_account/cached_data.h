// src/official_account/cached_data.h
//
// The cloud account data cached in the settings (profile, models, price list) and
// their refresh: on demand, in the background one at a time, and the price list at
// start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

inline constexpr const char* kOfficialNotSignedIn = "官方账号未登录";
inline constexpr const char* kPointsUnrecognised = "官方积分接口返回了无法识别的数据结构";
inline constexpr const char* kPricingUnrecognised = "官方价格表接口返回了无法识别的数据结构";

// GET "/users/me/points" with the session, unwrapped and normalised to the points
// snapshot; "官方积分接口返回了无法识别的数据结构" when the answer holds no points.
Result<Json> fetch_remote_official_points(const state::AppHandle& app, AppState& state, Json& settings,
                                         std::optional<std::uint64_t> expected_generation);

// GET "/models" with the session; the cached model list when the request fails or
// lists nothing. Nothing is stored.
std::vector<Json> fetch_official_models_with_recovery(const state::AppHandle& app, AppState& state, Json& settings,
                                                      std::optional<std::uint64_t> expected_generation);

// Whether the cached points are due again: never without a session token; always when
// none are cached or they do not normalise; else when their "refreshedAtMs" is not
// positive or at least 60 s old.
bool official_points_need_silent_refresh(const Json& settings);

// Refreshes the cached account data (profile, points, models, call records) from the
// cloud service on a copy of the settings and applies it (source
// "official-background-refresh", generation-checked); answers
// {"models","points","records","refreshedAt","stale","user"}, "stale" true when no
// fetch delivered anything. "官方账号未登录" without a session token.
Result<Json> refresh_official_cached_data(const state::AppHandle& app, AppState& state);

// Claims `state.official_refresh_running` and runs one refresh on the blocking pool,
// clearing the flag at its end; false (nothing started) while one runs or when the
// handle carries no application state. Never waits for the refresh.
bool trigger_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app);
// The same with the state given; the state must outlive the refresh.
bool trigger_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app, AppState& state);

// Hands one background refresh to the blocking pool; the task clears
// `official_refresh_running` as its last step, whatever the outcome. A refresh error
// other than "官方账号未登录" is printed as "[Vantor official refresh] <error>".
void spawn_official_cached_data_refresh(std::shared_ptr<const state::AppHandle> app, AppState& state);

// The public GET "/models/pricing": an unwrapped answer whose "groups" is a non-empty
// array is stored whole in "vantor_official_pricing_json" and applied (source
// "official-pricing-startup-refresh", data {"pricing": answer}); anything else fails
// with "官方价格表接口返回了无法识别的数据结构" and keeps the stored price list.
Result<Json> refresh_official_pricing_cache(const state::AppHandle& app, AppState& state);

}  // namespace vantor::official_account
