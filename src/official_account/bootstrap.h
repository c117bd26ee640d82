// src/official_account/bootstrap.h
//
// Bringing the front end's view of the cloud account up to date in one step: at
// start-up ("app-setup") and on the bootstrap and get-session channels.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

// Without a session token: the account keys are cleared through one settings update
// and the answer is {"loggedIn":false,"reason","session":null,"success":true}. With
// one: the cached account data is refreshed (falling back to the cached copies, marked
// "stale" with the "error", when that fails) and the answer adds "data" and
// "authState". Fails only before anything changed, or when the refresh fails while
// neither a stored session nor a signed-in runtime exists.
Result<Json> bootstrap_official_auth_session(const state::AppHandle& app, AppState& state, std::string_view reason);

// Makes the official model source match the cached model list: the list is written
// back (as "[]" when missing or unreadable) and, when not empty, synced into the source.
void seed_official_models_from_cache(Json& settings);

}  // namespace vantor::official_account
