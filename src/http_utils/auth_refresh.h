// src/http_utils/auth_refresh.h
//
// Asking the cloud sign-in for a fresh credential after an HTTP 401. The sign-in
// runtime installs the hook once the application state exists; before that there is
// nothing to refresh and every request keeps its 401.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::http_utils {

// Nothing (not a cloud request, or no application state yet), a fresh credential, or
// the error text of a refresh that failed.
using AuthRefreshOutcome = std::optional<Result<std::string>>;
using AuthRefreshHook = std::function<AuthRefreshOutcome(
    std::string_view url, const std::optional<std::string>& bearer_token, std::string_view reason)>;

// Replaces the hook (null removes it).
void set_ai_auth_refresh_hook(AuthRefreshHook hook);

// Asks the installed hook; nothing without one.
AuthRefreshOutcome try_refresh_official_auth_for_ai_request(
    std::string_view url, const std::optional<std::string>& bearer_token, std::string_view reason);

}  // namespace vantor::http_utils
