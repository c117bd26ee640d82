// src/official_account/requests.h
//
// Requests the cloud-account commands make with the user's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

// Sends the request with the session in `settings` and answers the reply's body,
// whatever its status. An expiring session is refreshed first (when allowed); a reply
// that rejects the credential makes one forced refresh and one repeat. A second
// rejection marks the sign-in degraded, or clears the session and asks for a new
// sign-in when the error says so, and fails with the reply's message. A transport
// failure is its error text. `expected_generation` travels to every refresh and
// settings update, which refuse results of an account that changed meanwhile.
Result<Json> run_authenticated_official_request_inner(const state::AppHandle& app, AppState& state, Json& settings,
                                                      std::string_view method, std::string_view path,
                                                      const std::optional<Json>& body, bool allow_preflight_refresh,
                                                      std::optional<std::uint64_t> expected_generation);

// Throws the signed-in state out of a settings object: the session (its API key kept to
// unbind the official source), the official source binding, and the cached points,
// call records, WeChat login and models. Touches neither the store nor the runtime.
void clear_official_auth_state(Json& settings);

// Throws the signed-in state away for the whole application: the store's settings are
// cleared (unless the account changed since `generation`) and the sign-in runtime asks
// for a new sign-in.
void force_official_reauth(const state::AppHandle& app, AppState& state, std::uint64_t generation);

}  // namespace vantor::official_account
