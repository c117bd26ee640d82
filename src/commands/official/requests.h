// src/commands/official/requests.h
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

namespace vantor::commands::official {

// Sends the request with the session in `settings` and answers the reply's body,
// whatever its status. A transport failure is its error text; a reply that rejects the
// credential is an error with the reply's message. The token refresh before an
// expiring session and the one retry after a rejection are not made yet, so
// `allow_preflight_refresh` and `expected_generation` only travel with the call.
Result<Json> run_authenticated_official_request_inner(const shell::AppHandle& app, AppState& state, Json& settings,
                                                      std::string_view method, std::string_view path,
                                                      const std::optional<Json>& body, bool allow_preflight_refresh,
                                                      std::optional<std::uint64_t> expected_generation);

// Throws the signed-in state out of a settings object: the session (its API key kept to
// unbind the official source), the official source binding, and the cached points,
// call records, WeChat login and models. Touches neither the store nor the runtime.
void clear_official_auth_state(Json& settings);

}  // namespace vantor::commands::official
