// src/official_account/ai_auth_refresh.h
//
// What the model and media transports get after a cloud request was answered with
// HTTP 401: a fresh credential for one repeat, nothing when the request was not the
// cloud service's own, or an error text. Installed as the transports' hook with
// `auth::install_ai_auth_refresh_hook`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

// Nothing unless the URL lies under the cloud base URL (same scheme, host and port, and
// a path below the base path at a "/" boundary) and the credential was the signed-in one (with a cloud AI key: empty, that key or the access
// token; without one: the session has an access token). Otherwise the session is
// refreshed once and the credential for the repeat is answered: the access token for
// "/ai/video-retalk/" URLs (the API key when there is none), else the API key.
Result<std::optional<std::string>> refresh_official_auth_for_ai_request(const state::AppHandle& app,
                                                                       AppState& state, std::string_view url,
                                                                       const std::optional<std::string>& credential,
                                                                       std::string_view reason);

// The locked refresh of the cloud session. Runs under `official_auth_refresh_lock` from
// the read of the session to the settings update, so concurrent callers never send the
// same refresh token twice: a caller that waited sees the session the first one stored
// and, without `force`, returns it without a network call. Answers the session now in
// force; a result for an account that changed since `expected_generation` is dropped.
Result<Json> refresh_official_auth_session_with_lock(const state::AppHandle& app, AppState& state, Json& settings,
                                                     bool force, std::string_view reason,
                                                     std::optional<std::uint64_t> expected_generation);

}  // namespace vantor::official_account
