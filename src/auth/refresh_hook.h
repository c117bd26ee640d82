// src/auth/refresh_hook.h
//
// Connects the transport's 401 path to the cloud sign-in: after an HTTP 401 the JSON
// runner asks for a fresh credential and repeats its request once with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::auth {

// The cloud account's refresh for a model or media request that got a 401: nothing
// when the request was not the cloud service's with its own credential, the fresh
// credential after a refresh, or an error text (re-authentication is then forced).
using OfficialAiAuthRefresh = std::function<Result<std::optional<std::string>>(
    const state::AppHandle& app, AppState& state, std::string_view url, const std::optional<std::string>& credential,
    std::string_view reason)>;

// Installs the refresh as the transport's hook. Until the application handle is set
// the hook answers "nothing" without calling `refresh`. `state` must outlive the hook.
void install_ai_auth_refresh_hook(AppState& state, OfficialAiAuthRefresh refresh);

}  // namespace vantor::auth
